// The orderly exit as the threads see it: the process-wide exit flags and the main thread's wait for
// the game thread to park.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace zephlyn::link {

// Process-wide exit flags: set once, never cleared. The window sets EXITING; the game thread sets
// GAME_PARKED once it parks for good.
inline std::atomic<bool> EXITING{false};
inline std::atomic<bool> GAME_PARKED{false};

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

}  // namespace zephlyn::link
