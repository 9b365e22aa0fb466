// "kelo-ble": adapter lookup, scan passes, one connection thread per pad.
#include "kelo_base/debug_fmt.h"
#include "zephlyn/ble/ble.h"
#include "zephlyn/ble/internal.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

namespace zephlyn::ble {

namespace {

constexpr uint64_t MS = 1'000'000;
constexpr uint64_t LOOKUP_RETRY_NS = 10'000 * MS;
constexpr uint64_t PASS_ON_NS = 3'000 * MS;
constexpr uint64_t PASS_OFF_NS = 500 * MS;
constexpr size_t MAX_WAITING = 64;
constexpr size_t MAX_FAILED = 64;

}  // namespace

// ---- LivePads ---------------------------------------------------------------------------------------

bool LivePads::contains(const Address& a) {
  std::lock_guard lock(mutex_);
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.address == a; });
}

// Entries without a thread don't count, so a pad whose thread could not start doesn't block others
// of its kind.
bool LivePads::kind_busy(PadKind kind) {
  std::lock_guard lock(mutex_);
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.thread && e.kind == kind; });
}

void LivePads::add(const Address& a, PadKind kind) {
  std::lock_guard lock(mutex_);
  entries_.push_back({a, kind, true});
}

// The entry stays, so contains() still makes discovery skip this address, while kind_busy() lets
// another pad of the kind through.
void LivePads::mark_without_thread(const Address& a) {
  std::lock_guard lock(mutex_);
  for (Entry& e : entries_)
    if (e.address == a) e.thread = false;
}

// Ends a pad's entry and updates its failure record: Served clears the record, Failed replaces it
// with a newer number, and SwitchedOff leaves it alone because that end says nothing about the
// pad.
void LivePads::remove(const Address& a, PadEnd end) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const Entry& e) { return e.address == a; });
  if (end == PadEnd::SwitchedOff) return;
  std::erase_if(failed_, [&](const auto& f) { return f.first == a; });
  if (end == PadEnd::Failed) {
    // Numbers only grow and are added at the back, so the front entry is the oldest failure.
    if (failed_.size() >= MAX_FAILED) failed_.erase(failed_.begin());  // bounded, whatever is in range
    failed_.emplace_back(a, ++failures_);
  }
}

// Returns 0 for a pad with no recorded failure, which pass_on sorts ahead of the failed ones. A
// higher number means a more recent failure.
uint64_t LivePads::failure(const Address& a) {
  std::lock_guard lock(mutex_);
  for (const auto& [address, n] : failed_)
    if (address == a) return n;
  return 0;
}

std::vector<Address> LivePads::addresses() {
  std::lock_guard lock(mutex_);
  std::vector<Address> out;
  for (const Entry& e : entries_) out.push_back(e.address);
  return out;
}

bool LivePads::empty() {
  std::lock_guard lock(mutex_);
  return entries_.empty();
}

// ---- the loop -------------------------------------------------------------------------------------

Discovery::Discovery(BleCentral& central, PadSpawner spawn) : central_(central), spawn_(std::move(spawn)) {}

// Does one round and returns how long to park: 10 s after a failed adapter lookup, 3 s between
// passes while on, 0.5 s while off with pads still live, and no value to sleep until unparked.
std::optional<uint64_t> Discovery::step() {
  if (!have_adapters_) {
    if (!BLE_ENABLED.load()) return std::nullopt;
    kelo::Result<std::vector<std::shared_ptr<Adapter>>> found = central_.adapters();
    if (!found || found->empty()) {
      line(found ? std::string("[ble] no Bluetooth adapter")
                 : fmt::format("[ble] no Bluetooth adapter: {}", found.error()));
      BLE_ADAPTER_STATUS.store(2);
      return LOOKUP_RETRY_NS;
    }
    adapters_ = std::move(*found);
    // The lookup succeeds once and is not repeated. From here on scanning_ runs parallel to
    // adapters_, index for index, and live_ exists; the passes below need both.
    have_adapters_ = true;
    BLE_ADAPTER_STATUS.store(1);
    scanning_.assign(adapters_.size(), false);
    live_ = std::make_shared<LivePads>();
  }
  const bool on = BLE_ENABLED.load();
  if (on) {
    pass_on();
    return PASS_ON_NS;
  }
  for (size_t i = 0; i < adapters_.size(); ++i) pass_off(i);
  // Pads may still be winding down or connecting, so pass_off runs again every 500 ms until their
  // threads have removed them.
  if (!live_->empty()) return PASS_OFF_NS;
  return std::nullopt;
}

void Discovery::list_pads(size_t i, std::vector<Candidate>& out) {
  Adapter& adapter = *adapters_[i];
  // A failed start leaves the flag false, so the next pass tries again. The device list is still
  // read in this pass.
  if (!scanning_[i]) {
    if (kelo::Status st = adapter.start_scan()) scanning_[i] = true;
    else line(fmt::format("[ble] scan: {}", st.error()));
  }
  kelo::Result<std::vector<std::shared_ptr<Peripheral>>> list = adapter.peripherals();
  if (!list) {
    line(fmt::format("[ble] scan: {}", list.error()));
    return;
  }
  for (const std::shared_ptr<Peripheral>& p : *list) {
    if (live_->contains(p->address())) continue;
    kelo::Result<std::optional<Properties>> props = p->properties();
    // A device whose properties can't be read yet is skipped silently and looked at again on the
    // next pass.
    if (!props || !*props) continue;
    const std::optional<PadKind> kind = from_advert(**props);
    if (!kind) continue;
    std::string name = (*props)->local_name ? *(*props)->local_name : std::string(default_name(*kind));
    out.push_back({i, p, *kind, std::move(name)});
  }
}

void Discovery::pass_on() {
  std::vector<Candidate> pads;
  for (size_t i = 0; i < adapters_.size(); ++i) list_pads(i, pads);
  // Listing order, except that a pad whose last thread failed goes behind the others.
  std::vector<uint64_t> failure;
  // Read once before sorting, because pad threads can change the records meanwhile and the
  // comparison must stay consistent.
  for (const Candidate& c : pads) failure.push_back(live_->failure(c.pad->address()));
  std::vector<size_t> order(pads.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  // Failure numbers 7, 0, 3, 0 give the order 1, 3, 2, 0: pads without a failure first in listing
  // order, then the oldest failure. A pad that keeps failing so can't hold its kind's slot against
  // the others.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return failure[a] < failure[b]; });
  for (const size_t k : order) {
    const Candidate& c = pads[k];
    const Address address = c.pad->address();
    if (!BLE_ENABLED.load()) return;
    if (live_->contains(address)) continue;  // listed by an earlier adapter too
    // One connection thread per kind at a time: a pad that only claims to be one cannot make the
    // program start threads without bound. The next one waits for the slot to be free.
    if (live_->kind_busy(c.kind)) {
      // The list exists to log each waiting pad once rather than on every pass. It doesn't set who
      // connects next.
      if (std::find(waiting_.begin(), waiting_.end(), address) == waiting_.end()) {
        if (waiting_.size() >= MAX_WAITING) waiting_.erase(waiting_.begin());  // bounded, whatever is in range
        waiting_.push_back(address);
        line(fmt::format("[ble] {} ({}) waits: a {} pad is connected already", kelo::dbg(c.name), kind_text(c.kind),
                         kind_text(c.kind)));
      }
      continue;
    }
    std::erase(waiting_, address);
    // Added before the thread starts, because the thread removes its own entry at the end. Added
    // afterwards, a thread that ended quickly would leave a stale entry behind. It also makes the
    // kind busy for the rest of this pass.
    live_->add(address, c.kind);
    line(fmt::format("[ble] connecting to {} ({})", kelo::dbg(c.name), kind_text(c.kind)));
    if (kelo::Status st = spawn_(adapters_[c.adapter], c.pad, c.kind, live_); !st) {
      line(fmt::format("[ble] could not start pad thread: {}", st.error()));
      live_->mark_without_thread(address);
    }
  }
}

void Discovery::pass_off(size_t i) {
  Adapter& adapter = *adapters_[i];
  if (scanning_[i]) {
    if (kelo::Status st = adapter.stop_scan(); !st) line(fmt::format("[ble] stop scan: {}", st.error()));
    // Cleared even if the stop failed, so the stop is not repeated on each off pass and the next
    // on pass starts the scan anew.
    scanning_[i] = false;
  }
  // Each adapter is asked for every live address, since the list doesn't say which adapter a pad
  // belongs to. addresses() returns a copy, so pad threads can remove their entries while this
  // loop disconnects.
  for (const Address& a : live_->addresses()) {
    kelo::Result<std::shared_ptr<Peripheral>> p = adapter.find_peripheral(a);
    if (p && *p) (void)(*p)->disconnect();
  }
}

[[noreturn]] void thread_main() {
  // Held here for the whole endless loop, as Discovery is only given a reference.
  const std::shared_ptr<BleCentral> central = backend().central();
  Discovery discovery(*central, spawn_pad_thread);
  for (;;) discovery_parker().park(discovery.step());
}

kelo::Status spawn_pad_thread(std::shared_ptr<Adapter> adapter, std::shared_ptr<Peripheral> peripheral, PadKind kind,
                              LivePadsRef live_pads) {
  // The thread keeps this plain pointer, so the backend's clock must outlive every pad thread. The
  // adapter, pad and live list are shared and moved in.
  Clock* clock = backend().clock;
  return backend().start_thread("kelo-pad", [adapter = std::move(adapter), peripheral = std::move(peripheral), kind,
                                             live_pads = std::move(live_pads), clock]() mutable {
    pad_thread(std::move(adapter), std::move(peripheral), kind, std::move(live_pads), *clock);
  });
}

}  // namespace zephlyn::ble
