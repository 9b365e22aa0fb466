// The game thread of windowed runs: its start, and its body, which plays the game through the host
// run, reports the end of the run to the main thread and then parks for good.
#pragma once

#include "kelo_base/expected.h"
#include "zephlyn/hle/hle.h"
#include "zephlyn/link/events.h"
#include "zephlyn/link/mailbox.h"
#include "zephlyn/link/pacing.h"

#include <memory>
#include <optional>

namespace zephlyn::hle {

// What the window hands to the game thread when it starts it.
struct GameStart {
  link::EventProxy frame_proxy;  // for the frame sink's FrameReady
  link::EventProxy stop_proxy;   // for GameStopped
  std::optional<link::PresentPacing> pacing;
  std::shared_ptr<link::FrameMailbox> mailbox;
  std::shared_ptr<link::PacingSlot> slot;
};

// The stop event for how a run ended: the retrace limit is a clean end (code 0, no report); a
// deadlock is code 1 with the console OS's state report as it is now.
link::AppEvent::GameStopped stop_event(StopReason reason);

// The body of "kelo-game": runs the host with the window's frame sink and pacing, sends GameStopped
// (dropped when the loop is gone), sets GAME_PARKED and parks forever.
[[noreturn]] void game_thread(GameStart start);

inline constexpr const char* GAME_THREAD_NAME = "kelo-game";
// Whether the calling thread is the game thread.
bool on_game_thread();

// Starts the detached thread "kelo-game" running game_thread with start; the error is the system's
// text when the thread cannot be created.
kelo::Status spawn_game_thread(GameStart start);
// As the window starts the game: spawns the thread, or prints "error: could not start the game
// thread: {}" and ends the process with code 1.
void start_game_thread(GameStart start);

}  // namespace zephlyn::hle
