// A test build of the program whose Bluetooth central is the in-memory one: one adapter that knows a
// Switch 2 Pro controller (no local name, the product in its manufacturer data) whose first input
// report holds A and whose stream then stays open.
//
// The gamepad thread is what brings the Switch 2 state to the controller ports; this program stands in
// for that part of it with a thread that republishes `zephlyn::ble::pad_state` every 4 ms whenever it
// changed. Starting "kelo-ble" waits (up to 5 s) until the pad's state has been published, so the
// game runs with the pad connected from its first retrace on.
#include "kelo_base/panic.h"
#include "zephlyn/app/startup.h"
#include "zephlyn/ble/ble.h"
#include "zephlyn/ble/fake.h"
#include "zephlyn/input/publish.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace {

namespace zb = zephlyn::ble;
namespace zi = zephlyn::input;

std::atomic<bool> g_published{false};

void publish_ble_state() {
  for (;;) {
    const zi::PadState s = zb::pad_state();
    {
      std::lock_guard lock(zi::registry_lock());
      zi::PadRegistry& reg = zi::registry();
      if (reg.ble != s) {
        reg.ble = s;
        zi::publish(reg);
      }
    }
    if (s.buttons & zi::BTN_A) g_published = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
}

}  // namespace

int main(int argc, char** argv) {
  kelo::install_terminate_handler();
  auto central = std::make_shared<zb::fake::FakeCentral>();
  kelo_sys::ble::Properties props;
  props.address = {0x98, 0xB6, 0xE9, 0x00, 0x00, 0x01};
  props.manufacturer_data[0x0553] = {0x01, 0x00, 0x03, 0x7E, 0x05, 0x69, 0x20};
  auto pad = std::make_shared<zb::fake::FakePeripheral>(props);
  pad->with(zb::gatt_uuids().input).with(zb::gatt_uuids().command).with(zb::gatt_uuids().response);
  std::vector<uint8_t> report(16);
  report[4] = 0x08;                                                            // A
  report[11] = 0x08, report[12] = 0x80, report[14] = 0x08, report[15] = 0x80;  // sticks centred
  pad->notes->push({zb::gatt_uuids().input, report});
  central->add_adapter()->add(pad);

  zb::set_backend({[central] { return central; }, nullptr,
                   [](const std::string& name, std::function<void()> body) -> kelo::Status {
                     kelo::Status st = zb::start_system_thread(name, std::move(body));
                     // Until the publisher has seen the pad's A (a minute at most, for a loaded machine).
                     const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
                     if (st && name == "kelo-ble")
                       while (!g_published && std::chrono::steady_clock::now() < end)
                         std::this_thread::sleep_for(std::chrono::milliseconds(1));
                     return st;
                   }});
  std::thread(publish_ble_state).detach();

  std::optional<std::string> arg;
  if (argc > 1) arg = std::string(argv[1]);
  zephlyn::app::main(arg);
  return 0;
}
