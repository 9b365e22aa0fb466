// Starting the game thread, and the part of the orderly exit that waits for it to park.
#pragma once

#include "kelo_base/expected.h"
#include "zephlyn/hle/thread.h"

#include <cstdint>
#include <functional>

namespace zephlyn::window {

inline constexpr const char* GAME_THREAD_NAME = "kelo-game";

// Starts the detached thread "kelo-game" running hle::game_thread with start; the error is the
// system's text when the thread cannot be created.
kelo::Status spawn_game_thread(hle::GameStart start);
// As the window starts the game: spawns the thread, or prints "error: could not start the game
// thread: {}" and ends the process with code 1.
void start_game_thread(hle::GameStart start);

// The clock of the exit's wait; empty members mean the monotonic clock and a real sleep.
struct ExitClock {
  std::function<uint64_t()> now_ns;
  std::function<void(uint64_t ns)> sleep_ns;
};
inline constexpr uint64_t PARK_WAIT_NS = 1'000'000'000;
inline constexpr uint64_t PARK_POLL_NS = 2'000'000;

// Sets EXITING, then waits in 2 ms sleeps for at most one second until GAME_PARKED is set. True when
// the game thread parked (or had parked already), false when the wait ran out.
bool park_game(const ExitClock& clock = {});

}  // namespace zephlyn::window
