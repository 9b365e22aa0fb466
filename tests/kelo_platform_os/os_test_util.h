// Helpers of the console-OS tests: game threads from C++ functions, a fresh host thread per
// scenario (each host thread has its own OS state) and a clock that never really sleeps.
#pragma once

#include "kelo_base/panic.h"
#include "kelo_platform/os/os.h"
#include "kelo_platform/os/stack_window.h"
#include "kelo_platform/os/state.h"

#include <fmt/format.h>
#include <gmock/gmock.h>

#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kelo_test {

namespace os = kelo_platform::os;

// Creates and starts a game thread whose key is the address of `record`.
inline void spawn(void* record, int32_t id, int32_t pri, std::function<void()> body) {
  os::thread::create(reinterpret_cast<uintptr_t>(record), id, pri, std::move(body));
  osStartThread(record);
}

// Runs f on a new host thread and re-raises what it raised.
template <class F>
void on_host_thread(F&& f) {
  std::exception_ptr error;
  std::thread t([&] {
    try {
      f();
    } catch (...) {
      error = std::current_exception();
    }
  });
  t.join();
  if (error) std::rethrow_exception(error);
}

// A host clock that only moves when the run loop sleeps or the test advances it.
struct FakeClock final : os::HostClock {
  uint64_t t = 1'000'000'000;
  uint64_t slept = 0;
  int sleeps = 0;
  int limit = 100000;
  uint64_t now_ns() override { return t; }
  void sleep_ns(uint64_t ns) override {
    if (++sleeps > limit) throw std::runtime_error("the run loop keeps sleeping");
    t += ns;
    slept += ns;
  }
};

// Moves the count forward by ticks (deterministic mode: the base is all there is).
inline void advance(uint64_t ticks) {
  os::StateGuard g;
  g->base += ticks;
}

// A queue with its own message array.
struct Queue {
  os::OSMesgQueue mq{};
  std::vector<os::OSMesg> msgs;
  explicit Queue(int n) : msgs(static_cast<size_t>(n > 0 ? n : 1)) { osCreateMesgQueue(&mq, msgs.data(), n); }
  os::OSMesgQueue* q() { return &mq; }
};

inline os::OSMesg msg(uintptr_t v) { return reinterpret_cast<os::OSMesg>(v); }

}  // namespace kelo_test
