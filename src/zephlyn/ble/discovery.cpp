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

}  // namespace

// ---- LivePads ---------------------------------------------------------------------------------------

bool LivePads::contains(const Address& a) {
  std::lock_guard lock(mutex_);
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.address == a; });
}

bool LivePads::kind_busy(PadKind kind) {
  std::lock_guard lock(mutex_);
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.thread && e.kind == kind; });
}

void LivePads::add(const Address& a, PadKind kind) {
  std::lock_guard lock(mutex_);
  entries_.push_back({a, kind, true});
}

void LivePads::mark_without_thread(const Address& a) {
  std::lock_guard lock(mutex_);
  for (Entry& e : entries_)
    if (e.address == a) e.thread = false;
}

void LivePads::remove(const Address& a) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const Entry& e) { return e.address == a; });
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
    have_adapters_ = true;
    BLE_ADAPTER_STATUS.store(1);
    scanning_.assign(adapters_.size(), false);
    live_ = std::make_shared<LivePads>();
  }
  const bool on = BLE_ENABLED.load();
  for (size_t i = 0; i < adapters_.size(); ++i) {
    if (on) pass_on(i);
    else pass_off(i);
  }
  if (on) return PASS_ON_NS;
  if (!live_->empty()) return PASS_OFF_NS;
  return std::nullopt;
}

void Discovery::pass_on(size_t i) {
  Adapter& adapter = *adapters_[i];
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
    const Address address = p->address();
    if (live_->contains(address)) continue;
    kelo::Result<std::optional<Properties>> props = p->properties();
    if (!props || !*props) continue;
    const std::optional<PadKind> kind = from_advert(**props);
    if (!kind) continue;
    const std::string name = (*props)->local_name ? *(*props)->local_name : std::string(default_name(*kind));
    if (!BLE_ENABLED.load()) return;
    // One connection thread per kind at a time: a pad that only claims to be one cannot make the
    // program start threads without bound. The next one waits for the slot to be free.
    if (live_->kind_busy(*kind)) {
      if (std::find(waiting_.begin(), waiting_.end(), address) == waiting_.end()) {
        if (waiting_.size() >= MAX_WAITING) waiting_.erase(waiting_.begin());  // bounded, whatever is in range
        waiting_.push_back(address);
        line(fmt::format("[ble] {} ({}) waits: a {} pad is connected already", kelo::dbg(name), kind_text(*kind),
                         kind_text(*kind)));
      }
      continue;
    }
    std::erase(waiting_, address);
    live_->add(address, *kind);
    line(fmt::format("[ble] connecting to {} ({})", kelo::dbg(name), kind_text(*kind)));
    if (kelo::Status st = spawn_(adapters_[i], p, *kind, live_); !st) {
      line(fmt::format("[ble] could not start pad thread: {}", st.error()));
      live_->mark_without_thread(address);
    }
  }
}

void Discovery::pass_off(size_t i) {
  Adapter& adapter = *adapters_[i];
  if (scanning_[i]) {
    if (kelo::Status st = adapter.stop_scan(); !st) line(fmt::format("[ble] stop scan: {}", st.error()));
    scanning_[i] = false;
  }
  for (const Address& a : live_->addresses()) {
    kelo::Result<std::shared_ptr<Peripheral>> p = adapter.find_peripheral(a);
    if (p && *p) (void)(*p)->disconnect();
  }
}

[[noreturn]] void thread_main() {
  const std::shared_ptr<BleCentral> central = backend().central();
  Discovery discovery(*central, spawn_pad_thread);
  for (;;) discovery_parker().park(discovery.step());
}

kelo::Status spawn_pad_thread(std::shared_ptr<Adapter> adapter, std::shared_ptr<Peripheral> peripheral, PadKind kind,
                              LivePadsRef live_pads) {
  Clock* clock = backend().clock;
  return backend().start_thread("kelo-pad", [adapter = std::move(adapter), peripheral = std::move(peripheral), kind,
                                             live_pads = std::move(live_pads), clock]() mutable {
    pad_thread(std::move(adapter), std::move(peripheral), kind, std::move(live_pads), *clock);
  });
}

}  // namespace zephlyn::ble
