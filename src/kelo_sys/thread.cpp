/*
 * Runs each new thread's body behind a short setup on that same thread, and reads CPU times from
 * /proc/self/task, whose entry names are the ids that current_thread_id returns.
 */
#include "kelo_sys/thread.h"

#include <dirent.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <system_error>

#include "kelo_base/panic.h"
#include "kelo_sys/clock.h"
#include "kelo_sys/signals.h"

namespace kelo_sys {

void set_current_thread_name(const std::string& name) {
  // Linux refuses a longer name with ERANGE instead of cutting it, so at most 15 bytes plus the
  // terminator are passed.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
  kelo::set_this_thread_name(name);
}

kelo::Result<std::thread> start_thread(std::string name, std::function<void()> body) {
  try {
    return std::thread([name = std::move(name), body = std::move(body)] {
      set_current_thread_name(name);
      signals::ensure_alt_stack();
      take_process_priority();
      body();
    });
  } catch (const std::system_error& e) {
    // std::thread throws when the system cannot create the thread, so body has not run here.
    return kelo::unexpected(std::string(e.what()));
  }
}

std::optional<std::vector<std::pair<int64_t, double>>> thread_cpu_seconds() {
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return std::nullopt;
  std::vector<std::pair<int64_t, double>> out;
  while (const dirent* e = readdir(dir)) {
    char* end = nullptr;
    const long long tid = std::strtoll(e->d_name, &end, 10);
    // Skips "." and "..", where strtoll finds no digits and leaves end at the start.
    if (end == e->d_name || *end != '\0' || tid <= 0) continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%lld/schedstat", tid);
    std::FILE* f = std::fopen(path, "re");
    if (!f) continue;  // the thread ended since the listing
    unsigned long long ns = 0;
    const bool read = std::fscanf(f, "%llu", &ns) == 1;
    std::fclose(f);
    // Nanoseconds to seconds: 2500000000 gives 2.5.
    if (read) out.emplace_back(int64_t(tid), double(ns) / 1e9);
  }
  closedir(dir);
  return out;
}

int64_t current_thread_id() { return int64_t(syscall(SYS_gettid)); }

}  // namespace kelo_sys
