// The game thread of windowed runs: it plays the game through the host run, reports the end of the
// run to the main thread and then parks for good.
#pragma once

#include "zephlyn/hle/hle.h"
#include "zephlyn/link/events.h"
#include "zephlyn/link/mailbox.h"

#include <memory>
#include <optional>

namespace zephlyn::hle {

// What the window hands to the game thread when it starts it.
struct GameStart {
  window::EventProxy frame_proxy;  // for the frame sink's FrameReady
  window::EventProxy stop_proxy;   // for GameStopped
  std::optional<window::PresentPacing> pacing;
  std::shared_ptr<window::FrameMailbox> mailbox;
  std::shared_ptr<window::PacingSlot> slot;
};

// The stop event for how a run ended: the retrace limit is a clean end (code 0, no report); a
// deadlock is code 1 with the console OS's state report as it is now.
window::AppEvent::GameStopped stop_event(StopReason reason);

// The body of "kelo-game": runs the host with the window's frame sink and pacing, sends GameStopped
// (dropped when the loop is gone), sets GAME_PARKED and parks forever.
[[noreturn]] void game_thread(GameStart start);

}  // namespace zephlyn::hle
