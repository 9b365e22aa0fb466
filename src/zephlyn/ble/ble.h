// Switch 2 controllers over Bluetooth LE at run time: the on/off switch and its start-up, the slot
// table the connections write and the gamepad thread reads, the discovery thread "kelo-ble", one
// "kelo-pad" thread per pad, and the KELO_BLE_LIST device listing.
//
// Lock order: the slot lock and each `LivePads` lock are leaf locks, held only for a copy, a test or a
// small update, never while another lock is taken or a Bluetooth operation runs.
#pragma once

#include "kelo_sys/ble.h"
#include "zephlyn/ble/protocol.h"
#include "zephlyn/input/pad_state.h"
#include "zephlyn/opts.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephlyn::ble {

using kelo_sys::ble::Adapter;
using kelo_sys::ble::BleCentral;
using kelo_sys::ble::Peripheral;

// Set once by `start`; while clear, switching on does nothing.
inline std::atomic<bool> BLE_STARTED{false};
// The Switch 2 controllers are switched on.
inline std::atomic<bool> BLE_ENABLED{false};
// 0 no adapter lookup finished yet, 1 an adapter was found, 2 none was found or the lookup failed
// (also when the discovery thread could not be started).
inline std::atomic<uint8_t> BLE_ADAPTER_STATUS{0};

// ---- time and threads, injectable --------------------------------------------------------------

class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint64_t now_ns() = 0;
  virtual void sleep_ns(uint64_t ns) = 0;
};
// CLOCK_MONOTONIC and a real sleep.
Clock& system_clock();

// Starts a detached thread with that name running body; the system's error text on failure.
using ThreadStarter = std::function<kelo::Status(const std::string& name, std::function<void()> body)>;
kelo::Status start_system_thread(const std::string& name, std::function<void()> body);

// Where the Bluetooth side takes its central, clock and threads from. The program uses BlueZ, the
// system clock and real threads; tests put in their own before the first use.
struct Backend {
  std::function<std::shared_ptr<BleCentral>()> central;
  Clock* clock = nullptr;
  ThreadStarter start_thread;
};
void set_backend(Backend backend);
const Backend& backend();

// ---- slots --------------------------------------------------------------------------------------

// Replaces a kind's slot under the slot lock; a connected slot is dropped while switched off.
void store_slot(PadKind kind, const BleSlot& slot);
// A copy of the three slots.
Slots slots();
// All connected slots as one N64 state; 0 while switched off.
input::PadState pad_state();
// A connected pad holds a menu button; false while switched off.
bool menu_button_held();
// Some pad is connected; false while switched off.
bool any_connected();

// ---- the switch ---------------------------------------------------------------------------------

// Arms Bluetooth at start-up: sets BLE_STARTED, then switches on or off from KELO_BLE, else
// [input.ble] enabled (off when unset).
void start();
// Switches the controllers on or off; the first switch-on starts the discovery thread.
void set_enabled(bool on);
// "KELO_NO_INPUT" while Bluetooth was never armed, "KELO_BLE" while that variable decides, else none.
std::optional<std::string_view> forced_by();
// KELO_BLE, read once per process: "1", "on", "yes", "true" / "0", "no", "off", "false" (trimmed, lower
// case); anything else warns once and is unset.
opts::Flag env_ble();
// Starts "kelo-ble" (once per process).
void spawn_thread();

// ---- discovery ----------------------------------------------------------------------------------

// How a pad's connection thread ended: a report reached its slot, none did while the pads were on,
// or the pads were switched off first.
enum class PadEnd : uint8_t { Served, Failed, SwitchedOff };

// The pads that have a connection thread, shared by the discovery thread and the pad threads, and
// the pads whose last thread failed, which wait behind the other pads of their kind.
class LivePads {
 public:
  bool contains(const Address& a);
  // A pad of this kind has a running connection thread.
  bool kind_busy(PadKind kind);
  void add(const Address& a, PadKind kind);
  // The entry stays (the pad is not tried again) but no longer holds its kind.
  void mark_without_thread(const Address& a);
  // The pad's thread has ended: its entries leave the list. A failed pad is noted as the latest
  // failure; a served one is no longer noted; a switch-off leaves the note as it was.
  void remove(const Address& a, PadEnd end = PadEnd::Served);
  // A pad's place in its kind's turn: 0 while it has no failure noted, else the number of its
  // failure, counted over all pads (so the pad that failed longest ago comes first).
  uint64_t failure(const Address& a);
  std::vector<Address> addresses();
  bool empty();

 private:
  struct Entry {
    Address address;
    PadKind kind;
    bool thread;
  };
  std::mutex mutex_;
  std::vector<Entry> entries_;
  std::vector<std::pair<Address, uint64_t>> failed_;  // oldest first, bounded
  uint64_t failures_ = 0;
};
using LivePadsRef = std::shared_ptr<LivePads>;

using PadSpawner =
    std::function<kelo::Status(std::shared_ptr<Adapter>, std::shared_ptr<Peripheral>, PadKind, LivePadsRef)>;

// The discovery loop, one step at a time: each step runs until the loop has to wait and returns how
// long (none: until woken). A pass with the pads on lists the pads of every adapter first, then
// starts connections in that order, except that pads whose last connection thread failed come after
// the others of their kind (the earliest failure first), so that one pad that never answers cannot
// keep its kind's only connection from the others.
class Discovery {
 public:
  Discovery(BleCentral& central, PadSpawner spawn);
  std::optional<uint64_t> step();
  const LivePadsRef& live_pads() const { return live_; }

 private:
  struct Candidate {
    size_t adapter;
    std::shared_ptr<Peripheral> pad;
    PadKind kind;
    std::string name;
  };
  void list_pads(size_t i, std::vector<Candidate>& out);
  void pass_on();
  void pass_off(size_t i);

  BleCentral& central_;
  PadSpawner spawn_;
  bool have_adapters_ = false;
  std::vector<std::shared_ptr<Adapter>> adapters_;
  std::vector<bool> scanning_;
  LivePadsRef live_;
  std::vector<Address> waiting_;  // pads told that their kind is taken
};

// The body of "kelo-ble"; never returns.
[[noreturn]] void thread_main();
// Starts "kelo-pad" for one pad through the backend's thread starter.
kelo::Status spawn_pad_thread(std::shared_ptr<Adapter> adapter, std::shared_ptr<Peripheral> peripheral, PadKind kind,
                              LivePadsRef live_pads);

// ---- one pad ------------------------------------------------------------------------------------

// One connection's life, from connecting to the end of its report stream; `reported`, when given, is
// set once a report reaches the pad's slot.
kelo::Status connection(Adapter& adapter, Peripheral& peripheral, PadKind kind, Clock& clock, bool* reported = nullptr);
// The body of "kelo-pad": connections with retries, then the pad leaves `live_pads`, as failed when
// no report reached its slot while the pads were on.
void pad_thread(std::shared_ptr<Adapter> adapter, std::shared_ptr<Peripheral> peripheral, PadKind kind,
                LivePadsRef live_pads, Clock& clock);

// ---- the listing --------------------------------------------------------------------------------

// The KELO_BLE_LIST scan over `central`, printing on stderr; returns the exit code.
int list_devices_with(BleCentral& central, Clock& clock);
// The KELO_BLE_LIST mode of start-up: scans, prints and ends the process.
[[noreturn]] void list_devices();

}  // namespace zephlyn::ble
