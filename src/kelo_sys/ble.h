// Bluetooth LE central: the operations the program needs from the system's Bluetooth stack, as one
// interface with its value types. `bluez_central` talks to BlueZ over D-Bus; tests use an in-memory
// implementation of the same interface.
//
// Every operation runs to completion on the calling thread and returns a value or the stack's error
// text. Streams (an adapter's device events, a peripheral's notifications) are `Channel`s that the
// stack fills from its own thread; a consumer attaches one `Waker` to several channels to wait for
// whichever delivers first.
#pragma once

#include "kelo_base/expected.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelo_sys::ble {

// A Bluetooth device address, most significant byte first (as printed: AA:BB:CC:DD:EE:FF).
using Address = std::array<uint8_t, 6>;

// A 128-bit UUID, bytes in text order.
struct Uuid {
  std::array<uint8_t, 16> bytes{};

  // The hyphenated form (8-4-4-4-12 hexadecimal digits, either case); none for anything else.
  static std::optional<Uuid> parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    Uuid u;
    size_t k = 0;
    for (size_t i = 0; i < 36;) {
      if (i == 8 || i == 13 || i == 18 || i == 23) {
        if (text[i] != '-') return std::nullopt;
        ++i;
        continue;
      }
      const int hi = hex_digit(text[i]), lo = hex_digit(text[i + 1]);
      if (hi < 0 || lo < 0) return std::nullopt;
      u.bytes[k++] = static_cast<uint8_t>(hi << 4 | lo);
      i += 2;
    }
    return u;
  }
  // The hyphenated lower-case form.
  std::string text() const {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < 16; ++i) {
      if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
      out += DIGITS[bytes[i] >> 4];
      out += DIGITS[bytes[i] & 15];
    }
    return out;
  }
  auto operator<=>(const Uuid&) const = default;

 private:
  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
};

// What a peripheral advertises.
struct Properties {
  Address address{};
  std::optional<std::string> local_name;
  std::optional<int16_t> rssi;
  std::vector<Uuid> services;
  std::map<uint16_t, std::vector<uint8_t>> manufacturer_data;  // company identifier -> bytes
};

// A GATT characteristic of a connected peripheral: its UUID and the stack's own handle for it.
struct Characteristic {
  Uuid uuid;
  std::string handle;
};

struct Notification {
  Uuid uuid;  // the characteristic's
  std::vector<uint8_t> value;
};

// An adapter's device event; only disconnections are reported.
struct AdapterEvent {
  enum class Kind : uint8_t { DeviceDisconnected };
  Kind kind = Kind::DeviceDisconnected;
  Address address{};
};

// Wakes one waiting thread. A wake that comes before the wait is not lost.
class Waker {
 public:
  void wake() {
    {
      std::lock_guard lock(mutex_);
      woken_ = true;
    }
    cv_.notify_all();
  }
  // Waits until woken (consuming the wake).
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return woken_; });
    woken_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool woken_ = false;
};

// A stream of items filled by one side and drained by the other, safe across threads.
template <class T>
class Channel {
 public:
  enum class State { Item, Empty, Ended };

  void push(T item) {
    std::shared_ptr<Waker> w;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      items_.push_back(std::move(item));
      w = waker_;
    }
    if (w) w->wake();
  }
  // No item follows; the consumer sees Ended once the queued items are taken.
  void close() {
    std::shared_ptr<Waker> w;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      w = waker_;
    }
    if (w) w->wake();
  }
  // Takes the next item into `out` when there is one.
  State poll(T& out) {
    std::function<void(const T&)> hook;
    {
      std::lock_guard lock(mutex_);
      if (items_.empty()) return closed_ ? State::Ended : State::Empty;
      out = std::move(items_.front());
      items_.pop_front();
      hook = on_take_;
    }
    if (hook) hook(out);
    return State::Item;
  }
  // The waker told of every later push and of the close; it is woken at once when items wait.
  void attach(std::shared_ptr<Waker> waker) {
    bool ready;
    {
      std::lock_guard lock(mutex_);
      waker_ = waker;
      ready = !items_.empty() || closed_;
    }
    if (ready && waker) waker->wake();
  }
  // Called with each item as it is taken (outside the channel's lock).
  void on_take(std::function<void(const T&)> hook) {
    std::lock_guard lock(mutex_);
    on_take_ = std::move(hook);
  }

 private:
  std::mutex mutex_;
  std::deque<T> items_;
  bool closed_ = false;
  std::shared_ptr<Waker> waker_;
  std::function<void(const T&)> on_take_;
};

class Peripheral {
 public:
  virtual ~Peripheral() = default;
  virtual Address address() const = 0;
  // The advertised properties; none while the stack has none for it yet.
  virtual kelo::Result<std::optional<Properties>> properties() = 0;
  virtual kelo::Status connect() = 0;
  virtual kelo::Status discover_services() = 0;
  // The characteristics found by the last discovery.
  virtual std::vector<Characteristic> characteristics() = 0;
  virtual kelo::Status subscribe(const Characteristic& c) = 0;
  virtual kelo::Status write_without_response(const Characteristic& c, std::span<const uint8_t> bytes) = 0;
  // The notifications of every subscribed characteristic.
  virtual kelo::Result<std::shared_ptr<Channel<Notification>>> notifications() = 0;
  virtual kelo::Result<bool> is_connected() = 0;
  virtual kelo::Status disconnect() = 0;
};

class Adapter {
 public:
  virtual ~Adapter() = default;
  virtual kelo::Result<std::shared_ptr<Channel<AdapterEvent>>> events() = 0;
  // Starts scanning with a filter that names no services.
  virtual kelo::Status start_scan() = 0;
  virtual kelo::Status stop_scan() = 0;
  // Every peripheral the adapter knows, in a stable order.
  virtual kelo::Result<std::vector<std::shared_ptr<Peripheral>>> peripherals() = 0;
  // The peripheral with that address, or none.
  virtual kelo::Result<std::shared_ptr<Peripheral>> find_peripheral(const Address& address) = 0;
};

class BleCentral {
 public:
  virtual ~BleCentral() = default;
  // The system's adapters; an empty list when the system has no Bluetooth stack running.
  virtual kelo::Result<std::vector<std::shared_ptr<Adapter>>> adapters() = 0;
};

// BlueZ on the system bus, or on the bus at `bus_address` when it is not empty. A system without a
// bus or without BlueZ on it lists no adapter. Connects on first use.
//
// The BlueZ backend is a shared object of the program's own (the only code that needs sdbus-c++),
// installed beside the executable and opened at the first adapter lookup: without it, or without the
// libraries it needs, adapters() fails with "the Bluetooth support could not be loaded: " and the
// system's text, which names the missing file.
std::shared_ptr<BleCentral> bluez_central(std::string bus_address = {});

inline constexpr const char* BLUEZ_MODULE = "kelo_bluez.so";
// Its one export: a new central on the bus at `bus_address` (the system bus when empty).
inline constexpr const char* BLUEZ_ENTRY = "kelo_bluez_central";
using BluezEntry = BleCentral* (*)(const char* bus_address);

}  // namespace kelo_sys::ble
