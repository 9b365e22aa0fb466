// The input thread "kelo-input": it owns the gamepad library for the whole run, turns its connect,
// disconnect and press events into console lines, toasts and pad-family updates, answers the menu's
// captures, polls the gamepads and the Switch 2 state every 4 ms, toggles the menu from the settings
// pad button, asks the window to pause when the last controller has gone, says when split-screen
// starts with player 1 left without a controller, and republishes the controller ports whenever
// something changed.
//
// Locks: the registry lock (poll cycle, the player-2 check of a disconnect) and, inside it, only the
// PAD_CAPTURE slot lock. The Switch 2 queries run before the registry lock is taken.
#pragma once

#include "kelo_base/expected.h"
#include "zephlyn/input/gamepad.h"
#include "zephlyn/link/events.h"
#include "zephlyn/settings/settings.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zephlyn::input {

inline constexpr const char* INPUT_THREAD_NAME = "kelo-input";
// Sleep after each poll cycle.
inline constexpr uint64_t POLL_SLEEP_NS = 4'000'000;
// Connections and disconnections this soon after the start get no toast.
inline constexpr uint64_t QUIET_START_NS = 2'000'000'000;
// The window is asked to pause this long after the last gamepad left.
inline constexpr uint64_t AUTO_PAUSE_DELAY_NS = 1'500'000'000;

// Where the thread's events for the window go; an empty sink drops them (no window).
using EventSink = std::function<void(link::AppEvent)>;
// A sink sending through the loop's proxy; a send that fails because the loop has ended is ignored.
EventSink send_through(link::EventProxy proxy);

// The thread's clock; empty members mean the monotonic clock and real sleeps.
struct InputClock {
  std::function<uint64_t()> now_ns;
  std::function<void(uint64_t ns)> sleep_ns;
};

// What the thread reads of the Switch 2 controllers; an empty member reads as no pad: state 0, no
// menu button, nothing connected.
struct SwitchPads {
  std::function<PadState()> pad_state;
  std::function<bool()> menu_button_held;
  std::function<bool()> any_connected;
};

// Opens the gamepad library on the thread.
using GamepadOpener = std::function<kelo::Expected<std::unique_ptr<GamepadBackend>, GamepadInitError>()>;

struct InputThreadStart {
  GamepadOpener open;
  EventSink events;
  InputClock clock;
  SwitchPads switch_pads;
  settings::LineSink out = settings::stderr_line;  // the thread's console lines
};

class GamepadThread {
 public:
  // The start of the thread: opens the library and prints the ready line and the pads present.
  // Without a library (an error other than "unsupported", printed) there is no thread.
  static std::unique_ptr<GamepadThread> start(InputThreadStart start);

  // One turn of the loop: every pending event, then one poll cycle and its sleep.
  void turn();
  [[noreturn]] void run();

  GamepadBackend& backend() { return *backend_; }

 private:
  GamepadThread(InputThreadStart start, std::unique_ptr<GamepadBackend> backend);

  uint64_t now() const;
  void send(link::AppEvent event) const;
  bool quiet_start() const { return now() - start_ns_ <= QUIET_START_NS; }
  void on_press(uint64_t id, uint16_t code);
  void on_connect(uint64_t id);
  void on_disconnect(uint64_t id);
  void poll();

  InputThreadStart start_;
  std::unique_ptr<GamepadBackend> backend_;
  uint64_t start_ns_ = 0;
  uint16_t settings_button_ = PAD_SELECT;
  bool menu_held_ = false;
  std::optional<uint64_t> all_lost_deadline_;
  bool split_seen_ = false;            // at the last poll, split-screen ran in a game on the screen
  std::vector<GamepadEntry> entries_;  // the last poll's entries, reused
};

// The thread's body: start, then turns forever; returns only when the library failed.
void thread_main(InputThreadStart start);
// Starts "kelo-input", detached. A failure prints "[input] could not start input thread: {}" and the
// program goes on without gamepads.
void spawn_thread(InputThreadStart start);

}  // namespace zephlyn::input
