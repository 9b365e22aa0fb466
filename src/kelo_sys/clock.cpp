/*
 * Reads the monotonic clock, sleeps against it and sets nice values thread by thread.
 * raise_process_priority publishes its target in g_process_nice, then walks the threads that
 * already exist; take_process_priority applies the published value to its caller.
 * raise_thread_priority changes the calling thread alone and leaves the shared value as it is.
 */
#include "kelo_sys/clock.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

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
  // An absolute deadline keeps restarts after a signal from lengthening the sleep: 5.9 s plus 200
  // ms gives 6 s and 100'000'000 ns.
  uint64_t end = static_cast<uint64_t>(now.tv_sec) * 1'000'000'000ull + static_cast<uint64_t>(now.tv_nsec) + ns;
  timespec until{static_cast<time_t>(end / 1'000'000'000ull), static_cast<long>(end % 1'000'000'000ull)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

namespace {

constexpr int PROCESS_NICE = -5;
constexpr int THREAD_NICE = -10;
// Outside the nice range (-20 to 19), so no real value matches it.
constexpr int NOT_RAISED = 1 << 30;
// The process's nice value once raised; threads started afterwards take it.
std::atomic<int> g_process_nice{NOT_RAISED};

}  // namespace

bool raise_process_priority() {
  // Published first, so that a thread started during the walk takes it itself.
  g_process_nice.store(PROCESS_NICE);
  DIR* tasks = opendir("/proc/self/task");
  bool ok = tasks != nullptr;
  if (!tasks) ok = setpriority(PRIO_PROCESS, static_cast<id_t>(getpid()), PROCESS_NICE) == 0;
  while (tasks) {
    const dirent* e = readdir(tasks);
    if (!e) break;
    char* end = nullptr;
    const long tid = std::strtol(e->d_name, &end, 10);
    // Skips "." and "..", which aren't thread ids.
    if (end == e->d_name || *end != '\0') continue;
    // -1 is also a valid nice value, so only errno tells a failure.
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (errno != 0 || now <= PROCESS_NICE) continue;  // ended meanwhile, or already above
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), PROCESS_NICE) != 0 && errno != ESRCH) ok = false;
  }
  if (tasks) closedir(tasks);
  // Threads already raised keep their new value; only later ones are spared.
  if (!ok) g_process_nice.store(NOT_RAISED);
  return ok;
}

void take_process_priority() {
  const int nice = g_process_nice.load();
  if (nice != NOT_RAISED) setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), nice);
}

bool raise_thread_priority() {
  auto tid = static_cast<id_t>(syscall(SYS_gettid));
  return setpriority(PRIO_PROCESS, tid, THREAD_NICE) == 0;
}

}  // namespace kelo_sys
