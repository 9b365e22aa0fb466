/*
 * Asks the game thread to stop by raising EXITING, then polls until it has parked or the time is
 * up.
 */
#include "zephlyn/link/exit.h"

#include "kelo_sys/clock.h"

namespace zephlyn::link {

bool park_game(const ExitClock& clock) {
  const auto now = [&] { return clock.now_ns ? clock.now_ns() : kelo_sys::monotonic_ns(); };
  EXITING.store(true);
  const uint64_t start = now();
  for (;;) {
    // Tested before the deadline, so a park during the last sleep still counts.
    if (GAME_PARKED.load()) return true;
    if (now() - start >= PARK_WAIT_NS) return false;
    if (clock.sleep_ns) clock.sleep_ns(PARK_POLL_NS);
    else kelo_sys::sleep_ns(PARK_POLL_NS);
  }
}

}  // namespace zephlyn::link
