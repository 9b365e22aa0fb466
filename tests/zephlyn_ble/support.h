// What the Bluetooth tests share: a clock that moves only when told, pads made from an advert, and
// input reports.
#pragma once

#include "zephlyn/ble/ble.h"
#include "zephlyn/ble/fake.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace ble_test {

using namespace zephlyn::ble;
using namespace zephlyn::ble::fake;

constexpr uint64_t MS = 1'000'000;

class ManualClock final : public Clock {
 public:
  uint64_t now_ns() override { return now.load(); }
  void sleep_ns(uint64_t ns) override {
    sleeps.push_back(ns);
    now += ns;
  }
  std::atomic<uint64_t> now{0};
  std::vector<uint64_t> sleeps;
};

inline Address addr(uint8_t last) { return {0x98, 0xB6, 0xE9, 0x00, 0x00, last}; }

// A pad advertising with that name (or none) and the product's manufacturer data.
inline std::shared_ptr<FakePeripheral> pad(uint8_t last, std::optional<std::string> name, uint16_t product = 0) {
  Properties p;
  p.address = addr(last);
  p.local_name = std::move(name);
  p.rssi = -60;
  if (product) p.manufacturer_data[0x0553] = {0x01, 0x00, 0x03, 0x7E, 0x05, uint8_t(product), uint8_t(product >> 8)};
  return std::make_shared<FakePeripheral>(p);
}

// A pad offering the three characteristics (those named by the flags).
inline std::shared_ptr<FakePeripheral> full_pad(uint8_t last, std::optional<std::string> name, bool command = true,
                                                bool response = true) {
  auto p = pad(last, std::move(name), 0x2069);
  p->with(gatt_uuids().input);
  if (command) p->with(gatt_uuids().command);
  if (response) p->with(gatt_uuids().response);
  return p;
}

inline std::vector<uint8_t> report(uint32_t buttons, int lx = 2048, int ly = 2048, size_t size = 16) {
  std::vector<uint8_t> r(size);
  const int rx = 2048, ry = 2048;
  uint8_t full[16] = {};
  full[4] = uint8_t(buttons), full[5] = uint8_t(buttons >> 8), full[6] = uint8_t(buttons >> 16),
  full[7] = uint8_t(buttons >> 24);
  full[10] = uint8_t(lx), full[11] = uint8_t((lx >> 8) | (ly & 0xF) << 4), full[12] = uint8_t(ly >> 4);
  full[13] = uint8_t(rx), full[14] = uint8_t((rx >> 8) | (ry & 0xF) << 4), full[15] = uint8_t(ry >> 4);
  for (size_t i = 0; i < size && i < 16; ++i) r[i] = full[i];
  return r;
}

inline kelo_sys::ble::Notification input_note(std::vector<uint8_t> bytes) {
  return {gatt_uuids().input, std::move(bytes)};
}
inline kelo_sys::ble::Notification response_note(std::vector<uint8_t> bytes) {
  return {gatt_uuids().response, std::move(bytes)};
}

// The lines of a captured stderr text.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(text.substr(start, nl - start));
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

}  // namespace ble_test
