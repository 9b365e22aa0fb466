// Threads started by the program: a stack overflow on one of them still reaches the fault handlers,
// and the raised process priority covers the threads that run and those started later.
#include "kelo_sys/thread.h"
#include "kelo_sys/clock.h"
#include "kelo_sys/signals.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

namespace sig = kelo_sys::signals;

int nice_of(long tid) { return getpriority(PRIO_PROCESS, static_cast<id_t>(tid)); }
long own_tid() { return syscall(SYS_gettid); }

volatile bool g_deeper = true;  // always true; the compiler cannot know

[[gnu::noinline]] int overflow(int depth) {
  volatile char pad[4096];
  pad[0] = static_cast<char>(depth);
  return g_deeper ? overflow(depth + 1) + pad[0] : 0;
}

void report_unhandled(const sig::Fault& f) {
  const char* text = f.signo == SIGSEGV ? "reported SIGSEGV\n" : "reported another signal\n";
  sig::write_stderr(text, std::strlen(text));
}

TEST(StartThread, NamesItself) {
  char name[16] = {};
  auto t = kelo_sys::start_thread("kelo-audio-virtual", [&] { pthread_getname_np(pthread_self(), name, sizeof name); });
  ASSERT_TRUE(t) << t.error();
  t->join();
  EXPECT_STREQ(name, "kelo-audio-virt");
}

TEST(StartThreadDeathTest, StackOverflowIsStillReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        sig::install_fault_handlers({nullptr, report_unhandled});
        auto t = kelo_sys::start_thread("kelo-runaway", [] { overflow(0); });
        if (t) t->join();
      },
      testing::KilledBySignal(SIGSEGV), "reported SIGSEGV");
}

TEST(ProcessPriority, CoversRunningThreadsAndLaterOnes) {
  // A thread that runs before the raise and waits.
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::atomic<long> early{0};
  std::thread waiter([&] {
    early = own_tid();
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
  });
  while (early == 0) std::this_thread::yield();
  const bool raised = kelo_sys::raise_process_priority();
  const int early_nice = nice_of(early);
  {
    std::lock_guard lock(m);
    done = true;
  }
  cv.notify_one();
  waiter.join();
  if (!raised) GTEST_SKIP() << "this user may not raise priorities";
  EXPECT_EQ(nice_of(own_tid()), -5);
  EXPECT_EQ(early_nice, -5);

  // The game thread goes further; a thread it starts has the process's priority, not its own.
  ASSERT_TRUE(kelo_sys::raise_thread_priority());
  int later = 0;
  auto t = kelo_sys::start_thread("kelo-later", [&] { later = nice_of(own_tid()); });
  ASSERT_TRUE(t) << t.error();
  t->join();
  EXPECT_EQ(later, -5);
}

}  // namespace
