// Monotonic clock, sleeping and scheduling priority of the calling thread.
#pragma once

#include <cstdint>

namespace kelo_sys {

// Nanoseconds of CLOCK_MONOTONIC.
uint64_t monotonic_ns();
// Sleeps for ns nanoseconds (restarted across signals until the whole time has passed).
void sleep_ns(uint64_t ns);
// Raises the scheduling priority of the process (its main thread's nice value), then of the calling
// thread above it. Returns false when the first step fails; the second is then not attempted.
bool raise_process_priority();
bool raise_thread_priority();

}  // namespace kelo_sys
