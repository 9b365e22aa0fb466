// Monotonic clock, sleeping and scheduling priorities.
#pragma once

#include <cstdint>

namespace kelo_sys {

// Nanoseconds of CLOCK_MONOTONIC.
uint64_t monotonic_ns();
// Sleeps for ns nanoseconds (restarted across signals until the whole time has passed).
void sleep_ns(uint64_t ns);
// Raises the scheduling priority of the process, then of the calling thread above it. Linux keeps one
// nice value per thread, so the process's is given to each of its threads, and threads started later
// take it (take_process_priority). Returns false when the first step fails; the second is then not
// attempted.
bool raise_process_priority();
bool raise_thread_priority();
// Gives the calling thread the process's raised priority; nothing before a raise.
void take_process_priority();

}  // namespace kelo_sys
