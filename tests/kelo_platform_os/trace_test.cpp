// Runs with KELO_TRACE_OS and KELO_PROFILE_RETRACES set: both are read once, on first use, which
// comes after this file's static initialisation.
#include "kelo_platform/headless.h"
#include "os_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>

using namespace kelo_test;
namespace os = kelo_platform::os;

namespace {

// Used for their addresses only, one element per test, so the two threads have different keys.
char rec[2];

// Dynamic initialisation of this constant runs before the tests, which puts both variables in
// place before their first use. The value itself is unused; it exists so that the calls have an
// initialiser to run in.
const bool SWITCHES_ON = [] {
  setenv("KELO_TRACE_OS", "1", 1);
  setenv("KELO_PROFILE_RETRACES", "", 1);
  return true;
}();

// Takes one thread through its life and checks the complete trace. The expression has to match the
// whole captured text, so an added, missing or reordered trace line fails the test.
TEST(OsTrace, ThreadLifeQueuesAndRetraces) {
  Queue full(1), vi(8);
  ::testing::internal::CaptureStderr();
  os::time::set_deterministic();
  os::thread::create(reinterpret_cast<uintptr_t>(&rec[0]), 1, 10, [&] {
    osSendMesg(full.q(), msg(1), 1);
    // The first send fills the queue of one and this one blocks, as its last argument is 1. The
    // thread therefore stays blocked, and no line about it returning is expected.
    osSendMesg(full.q(), msg(2), 1);
  });
  osStartThread(&rec[0]);
  os::schedule();
  // Posted from outside any OS thread, so the message is dropped at once instead of blocking, and
  // the trace names no runner.
  os::mesg::post(full.q(), msg(0x33));
  osSetThreadPri(&rec[0], 12);
  osViSetEvent(vi.q(), msg(1), 1);
  // 2,000,000 ticks past the first retrace deadline is two more whole periods of 781,250, which
  // makes the three retraces in the last expected line.
  advance(2'000'000 + os::time::RETRACE_TICKS);
  os::time::tick();
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string q = fmt::format("{:#x}", reinterpret_cast<uintptr_t>(full.q()));
  const std::string pattern =
      "\\[os\\] create thread id 1 pri 10 on slot 0x([0-9a-f]+)\\.\\.0x([0-9a-f]+)\n"
      "\\[os\\] start thread id 1\n"
      "\\[os\\] resume id 1 \\(key 0x[0-9a-f]+\\)\n"
      "\\[os\\] thread 1 blocks sending to queue " +
      q +
      "\n"
      "\\[os\\] queue " +
      q +
      " full: dropped msg 0x33 \\(runner None\\)\n"
      "\\[os\\] thread id 1 pri 10 -> 12\n"
      "\\[os\\] deliver_due: 3 retraces at once\n";
  std::smatch m;
  ASSERT_TRUE(std::regex_match(err, m, std::regex(pattern))) << err;
  // The two captured groups are the ends of the thread's slot in hexadecimal without their prefix;
  // their distance shows a slot of 1 MiB.
  EXPECT_EQ(std::stoull(m[2], nullptr, 16) - std::stoull(m[1], nullptr, 16), 0x100000u);
}

TEST(OsTrace, ADroppedPostNamesTheRunningThread) {
  // With no room at all, the first post is dropped, and as it comes from inside thread 6 the trace
  // names that thread. The body then ends, which gives the line about the return.
  Queue full(0);
  ::testing::internal::CaptureStderr();
  os::thread::create(reinterpret_cast<uintptr_t>(&rec[1]), 6, 10, [&] { os::mesg::post(full.q(), msg(0x44)); });
  osStartThread(&rec[1]);
  os::schedule();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(fmt::format("[os] queue {:#x} full: dropped msg 0x44 (runner Some(6))\n",
                                 reinterpret_cast<uintptr_t>(full.q()))),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[os] thread id 6 returned\n"), std::string::npos);
}

TEST(Profile, RunLoopPrintsItsLinesWhenItReturns) {
  os::time::set_deterministic();
  static Queue vi(4);
  kelo_platform::headless::set_gfx_task_hook([](const kelo_platform::headless::RspTask&) {});
  os::boot(
      [](void*) {
        osViSetEvent(vi.q(), msg(1), 1);
        // Static storage starts out as zeros, so only the type byte set below differs. The task
        // begins 24 bytes into the array, and the same offset is used for the type and for the
        // pointer passed on.
        static uint8_t task[24 + 104];
        task[24] = 1;  // a graphics task
        for (;;) {
          osRecvMesg(vi.q(), nullptr, 1);
          osSpTaskStartGo(task + 24);
        }
      },
      nullptr);
  ::testing::internal::CaptureStderr();
  // Each of the four retraces wakes the thread once and starts one graphics task, which gives n 4
  // for the whole run, n 2 for the last half and 4 tasks, with no audio.
  EXPECT_EQ(os::run({.max_retraces = 4, .real_time = false}), os::StopReason::RetraceLimit);
  std::string err;
  std::istringstream lines(::testing::internal::GetCapturedStderr());
  // OS tracing is switched on in this program too and writes to the same stream, so only the
  // profile lines are kept for the match.
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("[profile]", 0) == 0) err += line + "\n";
  // Times vary from run to run, so only their form with three decimals is checked, while the
  // counts are matched exactly.
  const std::string n = "[0-9]+\\.[0-9]{3}";
  const std::string pattern =
      "\\[profile\\] 4 VI retraces total\n"
      "\\[profile\\] whole run: n 4, avg " +
      n + " ms, min " + n + ", p50 " + n + ", p95 " + n + ", p99 " + n + ", max " + n +
      " ms/retrace\n"
      "\\[profile\\] last half: n 2, avg .* ms/retrace\n"
      "\\[profile\\] gfx HLE [0-9]+\\.[0-9] ms / 4 tasks \\(" +
      n + " ms/task\\); audio HLE 0\\.0 ms / 0 tasks \\(0\\.000 ms/task\\)\n";
  EXPECT_TRUE(std::regex_match(err, std::regex(pattern))) << err;
}

}  // namespace
