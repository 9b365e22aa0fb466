/*
 * Plays the Bluetooth side in memory: a central hands out adapters, which list peripherals and
 * pass on their disconnects as events. Scripted error texts are checked in the operations and
 * returned as failures, while counters and lists under each object's mutex record the calls made.
 * Peripherals and adapters point at each other, with the link back to the adapter weak so that
 * they don't keep one another alive. Callbacks, pushes and closes happen after the lock is
 * released. The scripted public fields are read largely without a lock, so they should be set
 * before other threads use the object.
 */
#include "zephlyn/ble/fake.h"

namespace zephlyn::ble::fake {

namespace {

kelo::Status fail_if(const std::optional<std::string>& error) {
  if (error) return kelo::unexpected(*error);
  return {};
}

}  // namespace

FakePeripheral::FakePeripheral(Properties p) : props(std::move(p)) {}

FakePeripheral& FakePeripheral::with(const Uuid& uuid) {
  // The second field is numbered by position: char0 for the first one added, char1 for the next.
  chars.push_back({uuid, "char" + std::to_string(chars.size())});
  return *this;
}

std::vector<Write> FakePeripheral::writes() {
  std::lock_guard lock(mutex_);
  return writes_;
}

std::vector<Uuid> FakePeripheral::subscriptions() {
  std::lock_guard lock(mutex_);
  return subscriptions_;
}

int FakePeripheral::connects() {
  std::lock_guard lock(mutex_);
  return connects_;
}

int FakePeripheral::disconnects() {
  std::lock_guard lock(mutex_);
  return disconnects_;
}

Address FakePeripheral::address() const { return props.address; }

kelo::Result<std::optional<Properties>> FakePeripheral::properties() {
  if (properties_error) return kelo::unexpected(*properties_error);
  // Success with no value, which callers must tell apart from the error above.
  if (no_properties) return std::optional<Properties>();
  return std::optional<Properties>(props);
}

kelo::Status FakePeripheral::connect() {
  std::lock_guard lock(mutex_);
  // Counted before the scripted error is checked, so failed attempts show up in connects() as
  // well.
  ++connects_;
  if (connect_error) return kelo::unexpected(*connect_error);
  connected_ = true;
  return {};
}

kelo::Status FakePeripheral::discover_services() { return fail_if(discover_error); }

std::vector<Characteristic> FakePeripheral::characteristics() { return chars; }

kelo::Status FakePeripheral::subscribe(const Characteristic& c) {
  // A failed subscribe is not recorded, unlike a failed write.
  if (subscribe_error) return kelo::unexpected(*subscribe_error);
  std::lock_guard lock(mutex_);
  subscriptions_.push_back(c.uuid);
  return {};
}

kelo::Status FakePeripheral::write_without_response(const Characteristic& c, std::span<const uint8_t> bytes) {
  const Write w{c.uuid, std::vector<uint8_t>(bytes.begin(), bytes.end())};
  {
    std::lock_guard lock(mutex_);
    writes_.push_back(w);
  }
  // Runs without the lock, so the callback may call writes() on this object; the mutex is not
  // recursive. It also runs before the scripted error is returned, so it sees failing writes too.
  if (on_write) on_write(w);
  return fail_if(write_error);
}

kelo::Result<std::shared_ptr<Channel<Notification>>> FakePeripheral::notifications() {
  if (notifications_error) return kelo::unexpected(*notifications_error);
  return notes;
}

kelo::Result<bool> FakePeripheral::is_connected() {
  if (connected_error) return kelo::unexpected(*connected_error);
  std::lock_guard lock(mutex_);
  // With connected_after_setup false, connect() succeeds but the link then reads as down, as if
  // lost during setup.
  return connected_ && connected_after_setup;
}

kelo::Status FakePeripheral::disconnect() {
  std::vector<std::weak_ptr<FakeAdapter>> adapters;
  bool was;
  {
    std::lock_guard lock(mutex_);
    ++disconnects_;
    // Every call is counted, but only one that ends a live connection sends the event. A repeated
    // disconnect stays silent.
    was = connected_;
    connected_ = false;
    adapters = adapters_;
  }
  if (was)
    for (const std::weak_ptr<FakeAdapter>& w : adapters)
      if (std::shared_ptr<FakeAdapter> a = w.lock()) a->device_disconnected(props.address);
  return {};
}

// Takes the two locks one after the other, never together. The adapter must be owned by a
// shared_ptr, as add_adapter() makes it, or weak_from_this() gives an empty pointer and
// disconnects don't reach it.
void FakeAdapter::add(const std::shared_ptr<FakePeripheral>& p) {
  {
    std::lock_guard lock(p->mutex_);
    p->adapters_.push_back(weak_from_this());
  }
  std::lock_guard lock(mutex_);
  peripherals_.push_back(p);
}

void FakeAdapter::device_disconnected(const Address& a) {
  std::vector<std::shared_ptr<Channel<AdapterEvent>>> live;
  {
    std::lock_guard lock(mutex_);
    // Streams are held weakly, so one that its reader has dropped is skipped here.
    for (const auto& w : streams_)
      if (auto s = w.lock()) live.push_back(s);
  }
  for (const auto& s : live) s->push({AdapterEvent::Kind::DeviceDisconnected, a});
}

void FakeAdapter::end_events() {
  std::vector<std::shared_ptr<Channel<AdapterEvent>>> live;
  {
    std::lock_guard lock(mutex_);
    // Set under the same lock as the copy of the streams: a stream handed out at the same moment
    // is either in the copy or sees the flag in events(), so none stays open.
    events_ended_ = true;
    for (const auto& w : streams_)
      if (auto s = w.lock()) live.push_back(s);
  }
  for (const auto& s : live) s->close();
}

bool FakeAdapter::scanning() {
  std::lock_guard lock(mutex_);
  return scanning_;
}

int FakeAdapter::scan_starts() {
  std::lock_guard lock(mutex_);
  return scan_starts_;
}

kelo::Result<std::shared_ptr<Channel<AdapterEvent>>> FakeAdapter::events() {
  if (events_error) return kelo::unexpected(*events_error);
  auto s = std::make_shared<Channel<AdapterEvent>>();
  std::lock_guard lock(mutex_);
  if (events_ended_) s->close();
  streams_.push_back(s);
  return s;
}

kelo::Status FakeAdapter::start_scan() {
  std::lock_guard lock(mutex_);
  // Failed starts count too, but leave scanning_ as it was.
  ++scan_starts_;
  if (scan_error) return kelo::unexpected(*scan_error);
  scanning_ = true;
  return {};
}

kelo::Status FakeAdapter::stop_scan() {
  std::lock_guard lock(mutex_);
  // The scan counts as stopped even when an error is scripted.
  scanning_ = false;
  return fail_if(stop_error);
}

kelo::Result<std::vector<std::shared_ptr<Peripheral>>> FakeAdapter::peripherals() {
  if (list_error) return kelo::unexpected(*list_error);
  std::lock_guard lock(mutex_);
  return std::vector<std::shared_ptr<Peripheral>>(peripherals_.begin(), peripherals_.end());
}

kelo::Result<std::shared_ptr<Peripheral>> FakeAdapter::find_peripheral(const Address& address) {
  std::lock_guard lock(mutex_);
  for (const auto& p : peripherals_)
    if (p->address() == address) return std::shared_ptr<Peripheral>(p);
  // An unknown address is a success holding null, so callers have to check both the result and the
  // pointer.
  return std::shared_ptr<Peripheral>();
}

std::shared_ptr<FakeAdapter> FakeCentral::add_adapter() {
  list.push_back(std::make_shared<FakeAdapter>());
  return list.back();
}

kelo::Result<std::vector<std::shared_ptr<Adapter>>> FakeCentral::adapters() {
  if (adapters_error) return kelo::unexpected(*adapters_error);
  return std::vector<std::shared_ptr<Adapter>>(list.begin(), list.end());
}

}  // namespace zephlyn::ble::fake
