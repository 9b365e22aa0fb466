// The Bluetooth LE central on BlueZ, over D-Bus with sdbus-c++: the shared object kelo_bluez.so,
// which the program opens beside its executable at the first adapter lookup (ble.cpp). It uses only
// headers of ours, and exports one function, the factory named by BLUEZ_ENTRY.
//
// One bus connection serves everything: its event loop runs on a thread of its own, method calls from
// any thread wait for their replies through it, and two match rules registered before the loop starts
// (PropertiesChanged and InterfacesRemoved from org.bluez) feed the adapters' event streams (a device
// whose Connected turns false, or whose object goes away) and the peripherals' notification streams
// (a characteristic's Value).
#include "kelo_sys/ble.h"

#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

namespace kelo_sys::ble {

namespace {

constexpr const char* BLUEZ = "org.bluez";
constexpr const char* OBJECT_MANAGER = "org.freedesktop.DBus.ObjectManager";
constexpr const char* PROPERTIES = "org.freedesktop.DBus.Properties";
constexpr const char* ADAPTER1 = "org.bluez.Adapter1";
constexpr const char* DEVICE1 = "org.bluez.Device1";
constexpr const char* CHARACTERISTIC1 = "org.bluez.GattCharacteristic1";

// Microseconds, the unit callMethod takes its timeout in: 30 s for one reply. The two constants
// below are in nanoseconds, so the units must not be mixed.
constexpr uint64_t CALL_TIMEOUT_US = 30'000'000;
// discover_services states this limit as "20 s" in its error text; change both together.
constexpr uint64_t RESOLVE_TIMEOUT_NS = 20'000'000'000;
constexpr uint64_t RESOLVE_POLL_NS = 50'000'000;

using PropMap = std::map<std::string, sdbus::Variant>;
using ManagedObjects = std::map<sdbus::ObjectPath, std::map<std::string, PropMap>>;

// Gives "message (name)", or the bare D-Bus error name when the error carries no message, so the
// text is not left blank in front of the name.
std::string error_text(const sdbus::Error& e) {
  return e.getMessage().empty() ? e.getName() : e.getMessage() + " (" + e.getName() + ")";
}

// The bus names of a service that is not there (no bluetoothd running).
bool service_absent(const sdbus::Error& e) {
  return e.getName() == "org.freedesktop.DBus.Error.ServiceUnknown" ||
         e.getName() == "org.freedesktop.DBus.Error.NameHasNoOwner";
}

// A bus that cannot be reached at all: no socket, or nobody listening on it.
bool bus_absent(const sdbus::Error& e) {
  return e.getName() == "org.freedesktop.DBus.Error.FileNotFound" ||
         e.getName() == "org.freedesktop.DBus.Error.NoServer" || e.getName() == "System.Error.ENOENT" ||
         e.getName() == "System.Error.ECONNREFUSED" || e.getName() == "System.Error.ENOTDIR";
}

// The digit's value from 0 to 15, or -1 for any other character, which parse_address tests for
// before it combines two digits.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "AA:BB:CC:DD:EE:FF" (or with "_" as in object paths).
std::optional<Address> parse_address(std::string_view text) {
  // Six pairs of digits and five separators make 17 characters. This check also keeps every index
  // below in range: the last pair is read at 15 and 16.
  if (text.size() != 17) return std::nullopt;
  Address a{};
  for (size_t i = 0; i < 6; ++i) {
    const int hi = hex_digit(text[i * 3]), lo = hex_digit(text[i * 3 + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The last pair has no separator after it. Each separator is tested on its own, so a mix of
    // ':' and '_' passes.
    if (i < 5 && text[i * 3 + 2] != ':' && text[i * 3 + 2] != '_') return std::nullopt;
    // For "A5", hi is 10 and lo is 5, which gives 10 * 16 + 5 = 165.
    a[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return a;
}

// The device object's path: "<adapter>/dev_AA_BB_CC_DD_EE_FF".
std::string device_path(const std::string& adapter, const Address& a) {
  // The text takes 22 characters ("/dev_", twelve digits, five underscores) and a terminating
  // zero, so 32 bytes are enough.
  char buf[32];
  // The digits are upper case because D-Bus object paths are compared exactly and BlueZ names its
  // device objects that way.
  std::snprintf(buf, sizeof buf, "/dev_%02X_%02X_%02X_%02X_%02X_%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
  return adapter + buf;
}

// The device part of an object path under an adapter, or none.
std::optional<std::string> device_of(const std::string& path) {
  const size_t at = path.find("/dev_");
  if (at == std::string::npos) return std::nullopt;
  // The search starts after the slash of "/dev_", so it finds the slash that ends the device part.
  // "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF/service000a/char000b" is cut before "/service000a"; a
  // path that ends at the device gives npos and is returned whole.
  const size_t end = path.find('/', at + 1);
  return path.substr(0, end);
}

// Takes a device's own path only: all that follows "/dev_" must parse as an address, so the path
// of a service or characteristic below the device gives none.
std::optional<Address> address_of_device(const std::string& device) {
  const size_t at = device.rfind("/dev_");
  if (at == std::string::npos) return std::nullopt;
  return parse_address(std::string_view(device).substr(at + 5));
}

// Reads one property as a T. A missing key and a value of another D-Bus type both give none; the
// type is tested first because get would throw on a mismatch. Callers can thus treat what BlueZ
// leaves out and what it sends in another form alike.
template <class T>
std::optional<T> prop(const PropMap& m, const char* key) {
  const auto it = m.find(key);
  if (it == m.end() || !it->second.template containsValueOfType<T>()) return std::nullopt;
  return it->second.template get<T>();
}

class Bus;

// What a peripheral's notification stream needs: the characteristics' paths and the channel.
struct NoteSink {
  // Guards `paths`, which discover_services fills on the caller's thread while the bus's event
  // loop thread looks paths up.
  std::mutex mutex;
  // Keyed by the characteristic's object path, the same string as Characteristic::handle. A value
  // that arrives for a path not in here is dropped.
  std::map<std::string, Uuid> paths;
  std::shared_ptr<Channel<Notification>> channel;
};

// Shares one connection among the central, its adapters and its peripherals, each of which holds
// the Bus by shared_ptr. Calls go out on the caller's thread and throw sdbus::Error on failure,
// which the callers turn into a Status or Result. Signals come in on the event loop thread, are
// matched by object path against the registered watchers and end as a push into a channel. The
// watchers are held weakly, so a stream nobody keeps any more drops out by itself.
class Bus : public std::enable_shared_from_this<Bus> {
 public:
  explicit Bus(std::unique_ptr<sdbus::IConnection> c) : connection_(std::move(c)) {
    root_ = sdbus::createProxy(*connection_, BLUEZ, "/");
    properties_slot_ = connection_->addMatch(
        "type='signal',sender='org.bluez',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged'",
        [this](sdbus::Message& m) { on_properties(m); });
    removed_slot_ = connection_->addMatch(
        "type='signal',sender='org.bluez',interface='org.freedesktop.DBus.ObjectManager',member='InterfacesRemoved'",
        [this](sdbus::Message& m) { on_removed(m); });
    connection_->enterEventLoopAsync();
  }
  // Stops the loop before any member goes. The signal handlers use mutex_, events_ and notes_,
  // which are destroyed before the match slots, so a handler still running then would touch dead
  // members.
  ~Bus() { connection_->leaveEventLoop(); }

  ManagedObjects objects() {
    auto call = root_->createMethodCall(OBJECT_MANAGER, "GetManagedObjects");
    auto reply = root_->callMethod(call, CALL_TIMEOUT_US);
    ManagedObjects out;
    reply >> out;
    return out;
  }

  // Calls a method without arguments on one object; the reply is discarded.
  void call(const std::string& path, const char* iface, const char* method) {
    auto proxy = sdbus::createProxy(*connection_, BLUEZ, path);
    auto call = proxy->createMethodCall(iface, method);
    proxy->callMethod(call, CALL_TIMEOUT_US);
  }
  template <class A, class B>
  void call(const std::string& path, const char* iface, const char* method, const A& a, const B& b) {
    auto proxy = sdbus::createProxy(*connection_, BLUEZ, path);
    auto call = proxy->createMethodCall(iface, method);
    call << a << b;
    proxy->callMethod(call, CALL_TIMEOUT_US);
  }
  template <class A>
  void call(const std::string& path, const char* iface, const char* method, const A& a) {
    auto proxy = sdbus::createProxy(*connection_, BLUEZ, path);
    auto call = proxy->createMethodCall(iface, method);
    call << a;
    proxy->callMethod(call, CALL_TIMEOUT_US);
  }

  PropMap all_properties(const std::string& path, const char* iface) {
    auto proxy = sdbus::createProxy(*connection_, BLUEZ, path);
    auto call = proxy->createMethodCall(PROPERTIES, "GetAll");
    call << std::string(iface);
    auto reply = proxy->callMethod(call, CALL_TIMEOUT_US);
    PropMap out;
    reply >> out;
    return out;
  }

  // `adapter` is the adapter's object path. The caller must keep the channel alive, since only a
  // weak reference is stored here.
  void watch_events(const std::string& adapter, std::weak_ptr<Channel<AdapterEvent>> ch) {
    std::lock_guard lock(mutex_);
    events_.push_back({adapter, std::move(ch)});
  }
  void watch_notes(const std::string& device, std::weak_ptr<NoteSink> sink) {
    std::lock_guard lock(mutex_);
    notes_.push_back({device, std::move(sink)});
  }

 private:
  // Tells the streams of the device's adapter that it is gone. Both a Connected that turns false
  // and a removed device object lead here, so one device can be reported twice, and a removed
  // device is reported whether or not it was connected.
  void disconnected(const std::string& device) {
    const std::optional<Address> a = address_of_device(device);
    if (!a) return;
    std::vector<std::shared_ptr<Channel<AdapterEvent>>> to;
    {
      std::lock_guard lock(mutex_);
      // Dropped streams are cleared out here, at the next disconnection, as nothing unregisters
      // them.
      std::erase_if(events_, [](const auto& e) { return e.second.expired(); });
      // The added "/" keeps adapters with a common prefix apart: a device under ".../hci10" does
      // not start with ".../hci1/".
      for (const auto& [adapter, w] : events_)
        if (device.starts_with(adapter + "/"))
          if (auto ch = w.lock()) to.push_back(ch);
    }
    // Pushed after the lock is released, because a push also wakes the consumer and should not
    // hold up threads that register watchers.
    for (const auto& ch : to) ch->push({AdapterEvent::Kind::DeviceDisconnected, *a});
  }

  void on_properties(sdbus::Message& m) {
    try {
      const std::string path = m.getPath();
      std::string iface;
      PropMap changed;
      m >> iface >> changed;
      if (iface == DEVICE1) {
        // `changed` holds only the properties that changed, so a missing Connected means no news
        // of it, not a disconnection.
        if (const auto c = prop<bool>(changed, "Connected"); c && !*c) disconnected(path);
        return;
      }
      if (iface != CHARACTERISTIC1) return;
      const auto value = prop<std::vector<uint8_t>>(changed, "Value");
      const std::optional<std::string> device = device_of(path);
      if (!value || !device) return;
      // The sinks are collected as shared_ptrs under the bus's lock and used after it is released.
      // Each stays alive until its push is done, and the two mutexes are never held together here.
      std::vector<std::shared_ptr<NoteSink>> sinks;
      {
        std::lock_guard lock(mutex_);
        std::erase_if(notes_, [](const auto& e) { return e.second.expired(); });
        for (const auto& [d, w] : notes_)
          if (d == *device)
            if (auto s = w.lock()) sinks.push_back(s);
      }
      for (const auto& s : sinks) {
        std::shared_ptr<Channel<Notification>> ch;
        Uuid uuid;
        {
          std::lock_guard lock(s->mutex);
          const auto it = s->paths.find(path);
          // Happens when this peripheral object has not run discover_services, or the
          // characteristic was not among those found.
          if (it == s->paths.end()) continue;
          uuid = it->second;
          ch = s->channel;
        }
        ch->push({uuid, *value});
      }
    } catch (const sdbus::Error&) {
      // A malformed signal is not ours to report.
    }
  }

  void on_removed(sdbus::Message& m) {
    try {
      sdbus::ObjectPath path;
      std::vector<std::string> ifaces;
      m >> path >> ifaces;
      // Only the loss of the Device1 interface counts; services and characteristics that are
      // removed are ignored.
      if (std::find(ifaces.begin(), ifaces.end(), DEVICE1) != ifaces.end()) disconnected(path);
    } catch (const sdbus::Error&) {
    }
  }

  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<sdbus::IProxy> root_;
  sdbus::Slot properties_slot_, removed_slot_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::weak_ptr<Channel<AdapterEvent>>>> events_;
  std::vector<std::pair<std::string, std::weak_ptr<NoteSink>>> notes_;
};

// Builds the value from whatever BlueZ supplies: a missing name or RSSI stays empty, and a UUID
// that does not parse or manufacturer data that is not a byte array is left out without failing
// the rest.
Properties properties_of(const Address& address, const PropMap& p) {
  Properties out;
  out.address = address;
  out.local_name = prop<std::string>(p, "Name");
  out.rssi = prop<int16_t>(p, "RSSI");
  if (const auto uuids = prop<std::vector<std::string>>(p, "UUIDs"))
    for (const std::string& s : *uuids)
      if (const auto u = Uuid::parse(s)) out.services.push_back(*u);
  if (const auto it = p.find("ManufacturerData");
      it != p.end() && it->second.containsValueOfType<std::map<uint16_t, sdbus::Variant>>())
    for (const auto& [company, v] : it->second.get<std::map<uint16_t, sdbus::Variant>>())
      if (v.containsValueOfType<std::vector<uint8_t>>()) out.manufacturer_data[company] = v.get<std::vector<uint8_t>>();
  return out;
}

// Runs bus calls and turns a thrown sdbus::Error into a failed Status, so that D-Bus exceptions do
// not leave the interface. Other exceptions pass through.
template <class F>
kelo::Status guarded(F&& f) {
  try {
    f();
  } catch (const sdbus::Error& e) {
    return kelo::unexpected(error_text(e));
  }
  return {};
}

class BluezPeripheral final : public Peripheral {
 public:
  BluezPeripheral(std::shared_ptr<Bus> bus, std::string path, Address a)
      : bus_(std::move(bus)), path_(std::move(path)), address_(a) {}

  Address address() const override { return address_; }

  kelo::Result<std::optional<Properties>> properties() override {
    try {
      return std::optional<Properties>(properties_of(address_, bus_->all_properties(path_, DEVICE1)));
    } catch (const sdbus::Error& e) {
      return kelo::unexpected(error_text(e));
    }
  }

  kelo::Status connect() override {
    return guarded([&] { bus_->call(path_, DEVICE1, "Connect"); });
  }

  // BlueZ discovers the services itself once connected; this waits until it says it has.
  kelo::Status discover_services() override {
    try {
      // `waited` adds up the sleeps only, not the time the calls take. With 50 ms steps the limit
      // is reached after 400 sleeps, and the properties are still read once more before giving up.
      for (uint64_t waited = 0;; waited += RESOLVE_POLL_NS) {
        const PropMap p = bus_->all_properties(path_, DEVICE1);
        // Tested before Connected, so a device that reports its services as resolved ends the wait
        // at once.
        if (prop<bool>(p, "ServicesResolved").value_or(false)) break;
        if (!prop<bool>(p, "Connected").value_or(false))
          return kelo::unexpected("disconnected while resolving services");
        if (waited >= RESOLVE_TIMEOUT_NS) return kelo::unexpected("services not resolved within 20 s");
        std::this_thread::sleep_for(std::chrono::nanoseconds(RESOLVE_POLL_NS));
      }
      // Cleared before the objects are fetched: if that call fails, the list is left empty rather
      // than holding the previous discovery's entries.
      chars_.clear();
      for (const auto& [path, ifaces] : bus_->objects()) {
        const std::string p = path;
        // The "/" limits the match to objects below this device.
        if (!p.starts_with(path_ + "/")) continue;
        const auto it = ifaces.find(CHARACTERISTIC1);
        if (it == ifaces.end()) continue;
        if (const auto s = prop<std::string>(it->second, "UUID"))
          if (const auto u = Uuid::parse(*s)) chars_.push_back({*u, p});
      }
    } catch (const sdbus::Error& e) {
      return kelo::unexpected(error_text(e));
    }
    std::lock_guard lock(sink_->mutex);
    // From here on on_properties can give values for these paths their UUID; before it, they are
    // dropped. Discovery therefore has to come before subscribing.
    for (const Characteristic& c : chars_) sink_->paths[c.handle] = c.uuid;
    return {};
  }

  std::vector<Characteristic> characteristics() override { return chars_; }

  kelo::Status subscribe(const Characteristic& c) override {
    // The watch is registered before StartNotify, so that a value sent right after the
    // subscription is not missed.
    ensure_watch();
    return guarded([&] { bus_->call(c.handle, CHARACTERISTIC1, "StartNotify"); });
  }

  kelo::Status write_without_response(const Characteristic& c, std::span<const uint8_t> bytes) override {
    return guarded([&] {
      // BlueZ's "command" type is the GATT write without response. The call still waits for
      // BlueZ's own D-Bus reply, so a refused write is reported.
      const std::map<std::string, sdbus::Variant> options{{"type", sdbus::Variant(std::string("command"))}};
      bus_->call(c.handle, CHARACTERISTIC1, "WriteValue", std::vector<uint8_t>(bytes.begin(), bytes.end()), options);
    });
  }

  kelo::Result<std::shared_ptr<Channel<Notification>>> notifications() override {
    ensure_watch();
    return sink_->channel;
  }

  // A device object without a Connected property counts as not connected; a failed call is an
  // error, not a false.
  kelo::Result<bool> is_connected() override {
    try {
      return prop<bool>(bus_->all_properties(path_, DEVICE1), "Connected").value_or(false);
    } catch (const sdbus::Error& e) {
      return kelo::unexpected(error_text(e));
    }
  }

  kelo::Status disconnect() override {
    return guarded([&] { bus_->call(path_, DEVICE1, "Disconnect"); });
  }

 private:
  void ensure_watch() {
    // Registers the sink once only: a second entry in the bus's list would deliver each value
    // twice.
    if (watching_) return;
    watching_ = true;
    bus_->watch_notes(path_, sink_);
  }

  std::shared_ptr<Bus> bus_;
  std::string path_;
  Address address_;
  std::vector<Characteristic> chars_;
  std::shared_ptr<NoteSink> sink_ = [] {
    auto s = std::make_shared<NoteSink>();
    s->channel = std::make_shared<Channel<Notification>>();
    return s;
  }();
  bool watching_ = false;
};

class BluezAdapter final : public Adapter {
 public:
  BluezAdapter(std::shared_ptr<Bus> bus, std::string path) : bus_(std::move(bus)), path_(std::move(path)) {}

  // Each call makes a new, independent stream that starts with the next disconnection. The
  // returned pointer is the only owner, so dropping it ends the stream.
  kelo::Result<std::shared_ptr<Channel<AdapterEvent>>> events() override {
    auto ch = std::make_shared<Channel<AdapterEvent>>();
    bus_->watch_events(path_, ch);
    return ch;
  }

  kelo::Status start_scan() override {
    // If the filter is refused, the exception skips StartDiscovery and the scan does not start.
    return guarded([&] {
      // An empty filter: every transport, no service named.
      bus_->call(path_, ADAPTER1, "SetDiscoveryFilter", std::map<std::string, sdbus::Variant>{});
      bus_->call(path_, ADAPTER1, "StartDiscovery");
    });
  }

  kelo::Status stop_scan() override {
    return guarded([&] { bus_->call(path_, ADAPTER1, "StopDiscovery"); });
  }

  kelo::Result<std::vector<std::shared_ptr<Peripheral>>> peripherals() override {
    std::vector<std::shared_ptr<Peripheral>> out;
    try {
      // The objects come in a std::map keyed by path, which gives the list its stable order.
      for (const auto& [path, ifaces] : bus_->objects()) {
        const auto it = ifaces.find(DEVICE1);
        if (it == ifaces.end()) continue;
        // The object list covers all adapters, so devices of the others are passed over; one
        // without an Adapter property compares as an empty path and is skipped too.
        if (prop<sdbus::ObjectPath>(it->second, "Adapter").value_or(sdbus::ObjectPath()) != path_) continue;
        const std::optional<Address> a = parse_address(prop<std::string>(it->second, "Address").value_or(""));
        if (a) out.push_back(std::make_shared<BluezPeripheral>(bus_, path, *a));
      }
    } catch (const sdbus::Error& e) {
      return kelo::unexpected(error_text(e));
    }
    return out;
  }

  // Builds the path from the address and reads the properties just to learn whether the object
  // exists.
  kelo::Result<std::shared_ptr<Peripheral>> find_peripheral(const Address& address) override {
    const std::string path = device_path(path_, address);
    try {
      (void)bus_->all_properties(path, DEVICE1);
    } catch (const sdbus::Error& e) {
      // These names are taken to mean that there is no such device: the result is a success that
      // holds a null pointer, which callers must test for. Any other error is a failure.
      if (e.getName() == "org.freedesktop.DBus.Error.UnknownObject" ||
          e.getName() == "org.freedesktop.DBus.Error.UnknownMethod" ||
          e.getName() == "org.freedesktop.DBus.Error.InvalidArgs")
        return std::shared_ptr<Peripheral>();
      return kelo::unexpected(error_text(e));
    }
    return std::shared_ptr<Peripheral>(std::make_shared<BluezPeripheral>(bus_, path, address));
  }

 private:
  std::shared_ptr<Bus> bus_;
  std::string path_;
};

class BluezCentral final : public BleCentral {
 public:
  explicit BluezCentral(std::string address) : address_(std::move(address)) {}

  kelo::Result<std::vector<std::shared_ptr<Adapter>>> adapters() override {
    std::vector<std::shared_ptr<Adapter>> out;
    try {
      // Held through the object query as well, so simultaneous first calls create a single
      // connection.
      std::lock_guard lock(mutex_);
      // A connection that fails to open leaves bus_ null, so the next call tries again. Once made
      // it is kept, even when BlueZ is absent, and a later call finds the adapters if the service
      // has started since.
      if (!bus_) {
        std::unique_ptr<sdbus::IConnection> c = address_.empty()
                                                    ? sdbus::createSystemBusConnection()
                                                    : sdbus::createSessionBusConnectionWithAddress(address_);
        bus_ = std::make_shared<Bus>(std::move(c));
      }
      for (const auto& [path, ifaces] : bus_->objects())
        if (ifaces.contains(ADAPTER1)) out.push_back(std::make_shared<BluezAdapter>(bus_, path));
    } catch (const sdbus::Error& e) {
      if (service_absent(e) || bus_absent(e)) return out;
      return kelo::unexpected(error_text(e));
    }
    return out;
  }

 private:
  std::string address_;
  std::mutex mutex_;
  std::shared_ptr<Bus> bus_;
};

}  // namespace

}  // namespace kelo_sys::ble

// Unmangled and exported so that the program can look it up by name. The caller owns the returned
// object, which ble.cpp puts into a shared_ptr. `bus_address` must not be null, as it becomes a
// std::string; nothing is connected until adapters() is called.
extern "C" __attribute__((visibility("default"))) kelo_sys::ble::BleCentral* kelo_bluez_central(
    const char* bus_address) {
  return new kelo_sys::ble::BluezCentral(bus_address);
}
