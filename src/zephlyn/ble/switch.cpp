// The switch, the slot table, the backend and the start of the discovery thread.
#include "kelo_base/debug_fmt.h"
#include "kelo_sys/clock.h"
#include "kelo_sys/thread.h"
#include "zephlyn/ble/ble.h"
#include "zephlyn/ble/internal.h"
#include "zephlyn/env.h"
#include "zephlyn/input/split.h"
#include "zephlyn/settings/store.h"

#include <fmt/format.h>

#include <cstdio>
#include <system_error>
#include <thread>

namespace zephlyn::ble {

namespace {

class SystemClock final : public Clock {
 public:
  uint64_t now_ns() override { return kelo_sys::monotonic_ns(); }
  void sleep_ns(uint64_t ns) override { kelo_sys::sleep_ns(ns); }
};

std::mutex& slot_lock() {
  static std::mutex m;
  return m;
}
Slots& slot_table() {
  static Slots s;
  return s;
}

Backend& backend_cell() {
  static Backend b{[] { return kelo_sys::ble::bluez_central(); }, &system_clock(), start_system_thread};
  return b;
}

// The discovery thread's handle: 0 unset, 1 running, 2 none (its start failed).
std::once_flag g_thread_once;
std::atomic<int> g_thread_state{0};

}  // namespace

Clock& system_clock() {
  static SystemClock c;
  return c;
}

kelo::Status start_system_thread(const std::string& name, std::function<void()> body) {
  kelo::Result<std::thread> t = kelo_sys::start_thread(name, std::move(body));
  if (!t) return kelo::unexpected(t.error());
  t->detach();
  return {};
}

void set_backend(Backend b) {
  Backend& cell = backend_cell();
  if (b.central) cell.central = std::move(b.central);
  if (b.clock) cell.clock = b.clock;
  if (b.start_thread) cell.start_thread = std::move(b.start_thread);
}

const Backend& backend() { return backend_cell(); }

Parker& discovery_parker() {
  static Parker p;
  return p;
}

void store_slot(PadKind kind, const BleSlot& slot) {
  // The switch is read under the slot lock: the switch-off clears the slots under it after clearing
  // the switch, so a report stored as the pads go off either comes before the clear or is dropped.
  std::lock_guard lock(slot_lock());
  if (slot.connected && !BLE_ENABLED.load()) return;
  slot_table()[static_cast<size_t>(kind)] = slot;
}

Slots slots() {
  std::lock_guard lock(slot_lock());
  return slot_table();
}

input::PadState pad_state() {
  if (!BLE_ENABLED.load()) return {};
  std::lock_guard lock(slot_lock());
  return combine(slot_table());
}

bool menu_button_held() {
  if (!BLE_ENABLED.load()) return false;
  std::lock_guard lock(slot_lock());
  return menu_held(slot_table());
}

bool any_connected() {
  if (!BLE_ENABLED.load()) return false;
  std::lock_guard lock(slot_lock());
  for (const BleSlot& s : slot_table())
    if (s.connected) return true;
  return false;
}

opts::Flag env_ble() {
  static const opts::Flag flag = [] {
    const std::optional<std::string> v = env::text("KELO_BLE");
    if (!v) return opts::Flag::Unset;
    const std::string_view t = opts::trim(*v);
    if (const std::optional<bool> b = input::flag_word(t)) return *b ? opts::Flag::On : opts::Flag::Off;
    line(fmt::format("[ble] KELO_BLE={} not understood (use 1 or 0); ignoring", kelo::dbg(t)));
    return opts::Flag::Unset;
  }();
  return flag;
}

void start() {
  BLE_STARTED.store(true);
  switch (env_ble()) {
    case opts::Flag::On: set_enabled(true); return;
    case opts::Flag::Off: set_enabled(false); return;
    case opts::Flag::Unset: break;
  }
  set_enabled(settings::SETTINGS->ble_enabled.value_or(false));
}

void set_enabled(bool on) {
  if (!BLE_STARTED.load()) return;
  BLE_ENABLED.store(on);
  if (on) {
    spawn_thread();
  } else {
    std::lock_guard lock(slot_lock());
    for (BleSlot& s : slot_table()) s.connected = 0;
  }
  if (g_thread_state.load() == 1) discovery_parker().unpark();
}

void spawn_thread() {
  // Later callers wait until the first one has stored the outcome.
  std::call_once(g_thread_once, [] {
    if (kelo::Status st = backend().start_thread("kelo-ble", [] { thread_main(); }); !st) {
      line(fmt::format("[ble] could not start thread: {}", st.error()));
      g_thread_state.store(2);
      // Without the thread no lookup ever ends: say so, rather than "starting" for ever.
      BLE_ADAPTER_STATUS.store(2);
      return;
    }
    g_thread_state.store(1);
  });
}

std::optional<std::string_view> forced_by() {
  if (!BLE_STARTED.load()) return "KELO_NO_INPUT";
  if (env_ble() != opts::Flag::Unset) return "KELO_BLE";
  return std::nullopt;
}

}  // namespace zephlyn::ble
