// Threads started by the program: a stack overflow on one of them still reaches the fault handlers,
// and the raised process priority covers the threads that run and those started later. The line said
// when the process is asked to stop, and the course the signal then takes.
#include "kelo_sys/thread.h"
#include "kelo_sys/clock.h"
#include "kelo_sys/signals.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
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

void say_handled(int) { sig::write_stderr("handled\n", 8); }

// A SIGTERM while a StopNotice lives says its line once, then takes the course it would have taken
// without it: the default action ends the process, whatever flags the disposition was set with; a
// handler that was there runs; an ignored signal stays ignored and says nothing.
TEST(StopNoticeDeathTest, TheLineIsSaidAndTheSignalTakesItsCourse) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string line = "[test] stopped by SIGTERM\n";
  const auto ended_by_it = [](int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM; };
  const auto went_on = [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 3; };
  const struct {
    const char* what;
    void (*handler)(int);
    int flags;
    std::function<bool(int)> ended;
    std::string said;
  } cases[] = {
      {"the default action", SIG_DFL, 0, ended_by_it, line},
      {"the default action, set with SA_SIGINFO", SIG_DFL, SA_SIGINFO, ended_by_it, line},
      {"a handler of its own", say_handled, 0, went_on, line + "handled\nhandled\n"},
      {"ignored", SIG_IGN, 0, went_on, ""},
      {"ignored, set with SA_SIGINFO", SIG_IGN, SA_SIGINFO, went_on, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          struct sigaction before;
          std::memset(&before, 0, sizeof before);
          before.sa_handler = c.handler;
          before.sa_flags = c.flags;
          sigemptyset(&before.sa_mask);
          sigaction(SIGTERM, &before, nullptr);
          const sig::StopNotice notice(
              [&](const char* signal) { return "[test] stopped by " + std::string(signal) + "\n"; });
          raise(SIGTERM);
          raise(SIGTERM);
          _exit(3);
        },
        c.ended, testing::StrEq(c.said));
  }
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
