// A started program that is not waited for: its end is learnt on a thread of its own and handed to
// the caller's function there, while the caller goes on at once.
#include "kelo_sys/process.h"
#include "support/wait.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace {

namespace process = kelo_sys::process;
using namespace std::chrono_literals;

// What the watching thread reported, waited for with a bound.
struct Report {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<process::Ended> ended;
  std::thread::id on;

  std::function<void(const process::Ended&)> sink() {
    return [this](const process::Ended& e) {
      std::lock_guard g(mutex);
      ended = e;
      on = std::this_thread::get_id();
      cv.notify_all();
    };
  }
  std::optional<process::Ended> wait(std::chrono::milliseconds limit = 30s) {
    std::unique_lock g(mutex);
    cv.wait_for(g, limit, [&] { return ended.has_value(); });
    return ended;
  }
};

pid_t start(const std::string& script) {
  const std::string argv[] = {"sh", "-c", script};
  auto pid = process::spawn("/bin/sh", argv);
  EXPECT_TRUE(pid) << pid.error().message;
  return pid ? *pid : -1;
}

TEST(WatchInBackground, TheEndIsHandedOverOnTheWatchingThreadAndTheChildIsReaped) {
  const struct {
    const char* script;
    int status, signal;
    bool failed;
  } cases[] = {
      {"exit 0", 0, 0, false},
      {"exit 3", 3, 0, true},
      {"kill -KILL $$", 0, SIGKILL, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    Report report;
    const pid_t pid = start(c.script);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(process::watch_in_background(pid, report.sink()));
    const std::optional<process::Ended> ended = report.wait();
    ASSERT_TRUE(ended) << "no report within 30 s";
    EXPECT_EQ(ended->status, c.status);
    EXPECT_EQ(ended->signal, c.signal);
    EXPECT_EQ(ended->failed(), c.failed);
    EXPECT_NE(report.on, std::this_thread::get_id());
    // Reaped by the watcher: no zombie is left.
    EXPECT_FALSE(process::is_running(pid));
  }
}

// Without a function the program is only reaped.
TEST(WatchInBackground, WithoutAFunctionTheChildIsReaped) {
  const pid_t pid = start("exit 0");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(process::watch_in_background(pid, {}));
  EXPECT_TRUE(kelo_test::wait_until([&] { return !process::is_running(pid); }, 30s))
      << "still there (a zombie) 30 s after its start";
}

TEST(WatchInBackground, TheCallerIsNotHeldWhileTheProgramRuns) {
  Report report;
  // Runs until it is told to end (or for a minute, so that it ends after a test that failed).
  const pid_t pid = start("trap 'exit 7' TERM; i=0; while [ $i -lt 6000 ]; do sleep 0.01; i=$((i+1)); done");
  ASSERT_GT(pid, 0);
  // A call that waited for the program would not return while it runs.
  ASSERT_TRUE(kelo_test::returns_within(30s, "watch_in_background of a program that runs on",
                                        [&] { return process::watch_in_background(pid, report.sink()); }));
  EXPECT_FALSE(report.wait(50ms)) << "reported before the program ended";
  ::kill(pid, SIGTERM);
  const std::optional<process::Ended> ended = report.wait();
  ASSERT_TRUE(ended) << "no report within 30 s of the end";
  EXPECT_EQ(ended->status, 7);
}

}  // namespace
