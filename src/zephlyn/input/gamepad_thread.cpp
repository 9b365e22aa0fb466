/*
 * Drives gamepad input from a single loop: start() opens the backend and notes the pads already
 * present, then run() repeats turn(), which drains the backend's events before it polls. The event
 * handlers answer captures, update the pad family and set the auto-pause deadline that poll()
 * later acts on. poll() turns the device state into port entries and puts them in the shared
 * registry under its lock. The menu, split-screen and deadline members carry state between turns
 * without a lock, so turn() must stay on one thread.
 */
#include "zephlyn/input/gamepad_thread.h"

#include "kelo_base/printable.h"
#include "kelo_platform/os/os.h"
#include "kelo_sys/clock.h"
#include "kelo_sys/thread.h"
#include "zephlyn/input/capture.h"
#include "zephlyn/input/flags.h"
#include "zephlyn/input/gamepad_fake.h"
#include "zephlyn/input/publish.h"
#include "zephlyn/input/split.h"
#include "zephlyn/input/splitscreen.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <thread>

namespace zephlyn::input {
namespace {

using link::AppEvent;

PadInfo info(const GamepadState& pad) { return {pad.name, pad.vendor}; }

}  // namespace

EventSink send_through(link::EventProxy proxy) {
  // What a send hands back (the loop has ended) is dropped.
  return [proxy = std::move(proxy)](const link::AppEvent& e) { (void)proxy.send(e); };
}

GamepadThread::GamepadThread(InputThreadStart start, std::unique_ptr<GamepadBackend> backend)
    : start_(std::move(start)), backend_(std::move(backend)) {}

uint64_t GamepadThread::now() const { return start_.clock.now_ns ? start_.clock.now_ns() : kelo_sys::monotonic_ns(); }

void GamepadThread::send(link::AppEvent event) const {
  if (start_.events) start_.events(std::move(event));
}

std::unique_ptr<GamepadThread> GamepadThread::start(InputThreadStart start) {
  const settings::LineSink out = start.out;
  kelo::Expected<std::unique_ptr<GamepadBackend>, GamepadInitError> opened = start.open();
  std::unique_ptr<GamepadBackend> backend;
  if (opened) {
    backend = std::move(*opened);
  } else if (opened.error().unsupported) {
    // The loop still runs in this case, because poll() also serves the Switch 2 callbacks and the
    // split-screen toast, which need no gamepad library.
    out("[input] gamepads not supported on this platform");
    backend = std::make_unique<FakeGamepads>(opened.error().library);  // never reports a pad
  } else {
    out(fmt::format("[input] gamepad init failed: {}; keyboard only", opened.error().text));
    return nullptr;
  }
  const std::vector<ConnectedPad> pads = connected_pads(*backend);
  out(fmt::format("[input] {} ready: {} gamepad(s)", backend->name(), pads.size()));
  for (const ConnectedPad& p : pads)
    out(fmt::format("[input] gamepad: {} ({})", kelo::printable(p.pad->name), mapping_source_text(p.pad->source)));
  // Of several pads found at the start, the first in the backend's list is the one reported to the
  // family tracking.
  if (!pads.empty()) family_on_connect(pads.front().id, info(*pads.front().pad));
  std::unique_ptr<GamepadThread> t(new GamepadThread(std::move(start), std::move(backend)));
  // Read after the library has opened, so that a slow opening does not use up the quiet start.
  t->start_ns_ = t->now();
  // Read once: the loop keeps using this copy for the menu toggle and for the capture filter in
  // on_press().
  t->settings_button_ = settings_pad_button();
  return t;
}

void GamepadThread::turn() {
  // Events go before the poll, so a reconnect waiting in the queue clears the auto-pause deadline
  // before poll() can act on it.
  while (std::optional<GamepadEvent> e = backend_->next_event()) {
    switch (e->kind) {
      case GamepadEvent::Kind::ButtonPressed: on_press(e->id, e->button); break;
      case GamepadEvent::Kind::Connected: on_connect(e->id); break;
      case GamepadEvent::Kind::Disconnected: on_disconnect(e->id); break;
    }
  }
  poll();
  if (start_.clock.sleep_ns) start_.clock.sleep_ns(POLL_SLEEP_NS);
  else kelo_sys::sleep_ns(POLL_SLEEP_NS);
}

void GamepadThread::run() {
  for (;;) turn();
}

// A waiting capture takes the press first, the player-2 pad capture ahead of the key capture, and
// the press then leaves the pad family alone. Unknown, Mode and the settings button cannot answer
// a capture; they go on to the family update like a press with no capture waiting.
void GamepadThread::on_press(uint64_t id, uint16_t code) {
  const GamepadState& pad = backend_->pad(id);
  const bool capturing = PAD_CAPTURE.waiting() || KEY_CAPTURE.waiting();
  if (capturing && code != PAD_UNKNOWN && code != PAD_MODE && code != settings_button_) {
    if (PAD_CAPTURE.waiting()) {
      const std::vector<ConnectedPad> same = pads_named_like(*backend_, pad);
      // The ordinal tells pads with the same name apart and counts from 1: the second of two such
      // pads is at offset 1 and gets 2. A pad missing from the list gets 1.
      const auto it = std::find_if(same.begin(), same.end(), [&](const ConnectedPad& p) { return p.id == id; });
      const uint64_t ordinal = it == same.end() ? 1 : static_cast<uint64_t>(it - same.begin()) + 1;
      PAD_CAPTURE.answer(PlayerTwoInput::gamepad(pad_label(pad.name, ordinal)));
    } else {
      KEY_CAPTURE.answer(code);
    }
    return;
  }
  family_on_button(id, info(pad));
}

void GamepadThread::on_connect(uint64_t id) {
  const GamepadState& pad = backend_->pad(id);
  start_.out(fmt::format("[input] connected: {} ({})", kelo::printable(pad.name), mapping_source_text(pad.source)));
  family_on_connect(id, info(pad));
  // A pad that arrives before the deadline cancels the pause, during the quiet start as well.
  all_lost_deadline_.reset();
  if (!quiet_start()) send(link::AppEvent::Toast{fmt::format("Controller connected: {}", kelo::printable(pad.name))});
}

void GamepadThread::on_disconnect(uint64_t id) {
  start_.out(fmt::format("[input] disconnected: gamepad {}", id));
  const std::vector<ConnectedPad> pads = connected_pads(*backend_);
  std::optional<std::pair<uint64_t, PadInfo>> first;
  if (!pads.empty()) first.emplace(pads.front().id, info(*pads.front().pad));
  family_on_disconnect(id, first);
  // Returning here skips more than the toast: a last pad lost during the quiet start sets no
  // auto-pause deadline either.
  if (quiet_start()) return;
  bool player2 = false;
  {
    std::lock_guard lock(registry_lock());
    // Player 2 is named only when the lost pad was the sole one assigned to that player. With pads
    // 3 and 5 both on player 2, losing 3 sets both flags and gives the general text.
    bool this_one = false, other = false;
    for (const AssignmentEntry& e : registry().assignment)
      if (e.player2) (e.id == id ? this_one : other) = true;
    player2 = this_one && !other;
  }
  send(link::AppEvent::Toast{player2 ? "Player 2's controller disconnected" : "Controller disconnected"});
  if (pads.empty()) all_lost_deadline_ = now() + AUTO_PAUSE_DELAY_NS;
}

void GamepadThread::poll() {
  const std::vector<ConnectedPad> pads = connected_pads(*backend_);
  {
    const BindingMapRef map = gamepad_map();  // the current map, released right after use
    poll_gamepads(pads, *map, entries_);
  }
  const PadState ui = ui_state_from_gamepads(pads);

  const SwitchPads& sw = start_.switch_pads;
  // Comparing with the last poll gives one toggle per press, however long the button is held.
  // Without focus the held state is cleared and no toggle is sent.
  if (WINDOW_FOCUSED.load()) {
    const bool held = std::any_of(pads.begin(), pads.end(),
                                  [&](const ConnectedPad& p) { return p.pad->is_pressed(settings_button_); }) ||
                      (sw.menu_button_held && sw.menu_button_held());
    if (held && !menu_held_) send(link::AppEvent::ToggleMenu{});
    menu_held_ = held;
  } else {
    menu_held_ = false;
  }
  const PadState ble = sw.pad_state ? sw.pad_state() : PadState{};
  const bool switch_connected = sw.any_connected && sw.any_connected();
  // The deadline is cleared whether or not a pause follows, so one loss asks for at most one
  // pause. A Switch 2 controller that is connected at this moment prevents it.
  if (all_lost_deadline_ && now() >= *all_lost_deadline_) {
    all_lost_deadline_.reset();
    if (pads.empty() && !switch_connected) send(link::AppEvent::AutoPause{});
  }
  // Split-screen that starts with player 2 on the keyboard and no controller for player 1 is said
  // once as it starts: when the game turns it on, or when the game's first frames are on the screen
  // for a split-screen the start asked for (after a first run's build, say, which a toast would not
  // outlast).
  const std::optional<PlayerTwoInput> p2 = active_p2_input();
  // split_seen_ follows both edges, so ending split-screen and starting it again can bring the
  // toast again.
  if (const bool split = p2 && kelo_platform::os::PRESENTED.load() > 0; split != split_seen_) {
    split_seen_ = split;
    if (split && player_one_without_controller(*p2, !pads.empty(), switch_connected))
      send(link::AppEvent::Toast{split_started_without_controller()});
  }

  // Held to the end of the poll, so that the comparison, the update and publish() see one
  // consistent registry.
  std::lock_guard lock(registry_lock());
  PadRegistry& reg = registry();
  // Keeps only the buttons that are down now and were up in the registry's state: 0b0110 against
  // 0b0100 leaves 0b0010. A button held since before the capture therefore does not answer it.
  if (PAD_CAPTURE.waiting() && (ble.buttons & ~reg.ble.buttons) != 0) {
    // The new Switch 2 state reaches the registry in the next cycle.
    PAD_CAPTURE.answer(PlayerTwoInput::ble());
    return;
  }
  if (same_pads(reg.pads, entries_) && reg.ble == ble && reg.gamepad_ui == ui) return;
  // Copied rather than moved, so entries_ keeps its storage for the next poll.
  reg.pads = entries_;
  reg.ble = ble;
  reg.gamepad_ui = ui;
  publish(reg);
}

void thread_main(InputThreadStart start) {
  std::unique_ptr<GamepadThread> t = GamepadThread::start(std::move(start));
  if (t) t->run();
}

void spawn_thread(InputThreadStart start) {
  // Copied first, because start has been moved into the thread's closure by the time the handler
  // below needs a place to print.
  const settings::LineSink out = start.out;
  try {
    std::thread t([start = std::move(start)]() mutable {
      kelo_sys::set_current_thread_name(INPUT_THREAD_NAME);
      thread_main(std::move(start));
    });
    t.detach();  // runs until the process ends
  } catch (const std::system_error& e) {
    out(fmt::format("[input] could not start input thread: {}", e.what()));
  }
}

}  // namespace zephlyn::input
