// Waiting for events in tests that cross threads or processes: a condition polled against the steady
// clock up to a limit generous enough for a loaded machine, and the kernel's word on whether a thread
// of this process is blocked in a futex wait (the mailbox's and the park's waits).
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace kelo_test {

// Polls done() every few milliseconds until it holds or limit has passed; the last poll's answer.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// Whether thread tid of this process is blocked in futex(2) (on address, when one is given), as
// /proc/self/task/<tid>/syscall tells: the call's number, then its arguments in hex.
inline bool in_futex_wait(pid_t tid, const void* address = nullptr) {
  std::string text;
  std::getline(std::ifstream("/proc/self/task/" + std::to_string(tid) + "/syscall"), text);
  unsigned long number = 0, first = 0;
  if (std::sscanf(text.c_str(), "%lu %lx", &number, &first) != 2) return false;  // running, or no call
  return number == SYS_futex && (!address || first == reinterpret_cast<unsigned long>(address));
}

}  // namespace kelo_test
