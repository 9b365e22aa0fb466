// Waiting for events in tests that cross threads or processes: a condition polled against the steady
// clock up to a limit generous enough for a loaded machine, a call that must return within such a
// limit, and the kernel's word on whether a thread of this process is blocked in a futex wait (the
// mailbox's and the park's waits).
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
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

// Runs call() on a thread of its own and waits up to limit for it to return, for a call into code that
// could wait for something that never comes. A call that has not returned by then cannot be taken
// back: the test process ends at once with exit code 1 and `what` on stderr, instead of waiting for
// the suite's timeout. Its result otherwise.
template <class Call>
auto returns_within(std::chrono::milliseconds limit, const std::string& what, Call call) -> decltype(call()) {
  using Result = decltype(call());
  auto returned = std::make_shared<std::promise<Result>>();
  std::future<Result> result = returned->get_future();
  std::thread([returned, call = std::move(call)]() mutable { returned->set_value(call()); }).detach();
  if (result.wait_for(limit) != std::future_status::ready) {
    std::fflush(stdout);
    std::fprintf(stderr, "Failure: %s did not return within %lld s\n", what.c_str(),
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
    std::_Exit(1);
  }
  return result.get();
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
