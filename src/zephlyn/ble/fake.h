// An in-memory Bluetooth LE central for tests: scripted adapters, peripherals with their adverts and
// characteristics, notifications pushed by the test, failures named per operation, and a record of
// what the program did (writes, connects, disconnects, scans).
#pragma once

#include "kelo_sys/ble.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zephlyn::ble::fake {

using namespace kelo_sys::ble;

struct Write {
  Uuid uuid;
  std::vector<uint8_t> bytes;
};

class FakeAdapter;

class FakePeripheral final : public Peripheral {
 public:
  explicit FakePeripheral(Properties props);

  // What the test scripts. An error text makes that operation fail, every time.
  Properties props;
  bool no_properties = false;
  std::optional<std::string> properties_error, connect_error, discover_error, subscribe_error, write_error,
      notifications_error, connected_error;
  bool connected_after_setup = true;
  std::vector<Characteristic> chars;
  const std::shared_ptr<Channel<Notification>> notes = std::make_shared<Channel<Notification>>();

  // Called (outside the fake's lock) with every write as it is made.
  std::function<void(const Write&)> on_write;

  // Adds a characteristic with that UUID.
  FakePeripheral& with(const Uuid& uuid);

  // What the program did.
  std::vector<Write> writes();
  std::vector<Uuid> subscriptions();
  int connects();
  int disconnects();

  Address address() const override;
  kelo::Result<std::optional<Properties>> properties() override;
  kelo::Status connect() override;
  kelo::Status discover_services() override;
  std::vector<Characteristic> characteristics() override;
  kelo::Status subscribe(const Characteristic& c) override;
  kelo::Status write_without_response(const Characteristic& c, std::span<const uint8_t> bytes) override;
  kelo::Result<std::shared_ptr<Channel<Notification>>> notifications() override;
  kelo::Result<bool> is_connected() override;
  kelo::Status disconnect() override;

 private:
  friend class FakeAdapter;
  std::mutex mutex_;
  std::vector<Write> writes_;
  std::vector<Uuid> subscriptions_;
  int connects_ = 0, disconnects_ = 0;
  bool connected_ = false;
  std::vector<std::weak_ptr<FakeAdapter>> adapters_;
};

class FakeAdapter final : public Adapter, public std::enable_shared_from_this<FakeAdapter> {
 public:
  std::optional<std::string> events_error, scan_error, stop_error, list_error;

  // Makes the peripheral known to this adapter (a pad may be known to several).
  void add(const std::shared_ptr<FakePeripheral>& p);
  // Sends a device-disconnected event for the address to every event stream handed out.
  void device_disconnected(const Address& a);
  // Ends every event stream handed out, and those handed out later.
  void end_events();
  bool scanning();
  int scan_starts();

  kelo::Result<std::shared_ptr<Channel<AdapterEvent>>> events() override;
  kelo::Status start_scan() override;
  kelo::Status stop_scan() override;
  kelo::Result<std::vector<std::shared_ptr<Peripheral>>> peripherals() override;
  kelo::Result<std::shared_ptr<Peripheral>> find_peripheral(const Address& address) override;

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<FakePeripheral>> peripherals_;
  std::vector<std::weak_ptr<Channel<AdapterEvent>>> streams_;
  bool scanning_ = false;
  bool events_ended_ = false;
  int scan_starts_ = 0;
};

class FakeCentral final : public BleCentral {
 public:
  std::optional<std::string> adapters_error;
  std::vector<std::shared_ptr<FakeAdapter>> list;

  std::shared_ptr<FakeAdapter> add_adapter();
  kelo::Result<std::vector<std::shared_ptr<Adapter>>> adapters() override;
};

}  // namespace zephlyn::ble::fake
