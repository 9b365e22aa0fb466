#include "kelo_sys/clock.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace kelo_sys {

uint64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<uint64_t>(ts.tv_nsec);
}

void sleep_ns(uint64_t ns) {
  if (ns == 0) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t end = static_cast<uint64_t>(now.tv_sec) * 1'000'000'000ull + static_cast<uint64_t>(now.tv_nsec) + ns;
  timespec until{static_cast<time_t>(end / 1'000'000'000ull), static_cast<long>(end % 1'000'000'000ull)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

// Linux keeps one nice value per thread: the process's "class" is its main thread's value, and the
// game thread goes one step further.
bool raise_process_priority() { return setpriority(PRIO_PROCESS, static_cast<id_t>(getpid()), -5) == 0; }

bool raise_thread_priority() {
  auto tid = static_cast<id_t>(syscall(SYS_gettid));
  return setpriority(PRIO_PROCESS, tid, -10) == 0;
}

}  // namespace kelo_sys
