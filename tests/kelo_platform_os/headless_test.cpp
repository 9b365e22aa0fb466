/*
 * Checks how RSP tasks are dispatched without a renderer. A graphics task is parked when it is
 * started and runs later, from the scheduler or ahead of the next task or framebuffer call; an
 * audio task runs at once. Finished tasks raise the SP event, graphics tasks also the DP event.
 * HookLog turns the hook calls into text lines, so the tests compare plain order.
 */
#include "kelo_platform/headless.h"
#include "os_test_util.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kelo_test;
namespace os = kelo_platform::os;
namespace hl = kelo_platform::headless;

namespace {

// An OSTask inside its OSScTask: next (0), state (8), flags (12), framebuffer (16), OSTask (24).
struct ScTask {
  // Raw bytes instead of a struct, so the offsets are spelled out. The flags and the framebuffer
  // lie 12 and 8 bytes before the address task() returns, so a task pointer is only good for
  // read_task inside such a record.
  alignas(8) uint8_t bytes[24 + 128]{};
  void* task() { return bytes + 24; }
  ScTask(uint32_t type, uint64_t data, uint32_t size, uint64_t fb, uint32_t flags) {
    std::memcpy(bytes + 12, &flags, 4);
    std::memcpy(bytes + 16, &fb, 8);
    std::memcpy(bytes + 24, &type, 4);
    std::memcpy(bytes + 24 + 88, &data, 8);
    std::memcpy(bytes + 24 + 96, &size, 4);
  }
};

// The lambdas keep this object's address, so it has to stay in place and alive for as long as a
// hook may be called.
struct HookLog {
  std::vector<std::string> lines;
  HookLog() {
    hl::set_gfx_task_hook([this](const hl::RspTask& t) { lines.push_back(fmt::format("gfx {:#x}", t.data_ptr)); });
    hl::set_audio_task_hook([this](const hl::RspTask& t) { lines.push_back(fmt::format("audio {:#x}", t.data_ptr)); });
    hl::set_fb_copy_hook([this](uint32_t d, uint32_t s) { lines.push_back(fmt::format("copy {:#x} {:#x}", d, s)); });
    // Reading idx[0] relies on the hook being called only with at least one index; the test with
    // count 0 and a null list depends on that too.
    hl::set_fb_pixels_hook([this](uint32_t fb, const uint32_t* idx, uint32_t n, uint32_t c) {
      lines.push_back(fmt::format("pixels {:#x} {} first {} color {:#x}", fb, n, idx[0], c));
    });
  }
};

TEST(TaskDispatch, RecordReadFromTheTaskAndItsSchedulerRecord) {
  ScTask t(1, 0x80123450, 0x40, 0x80200000, 0x23);
  hl::RspTask r = hl::read_task(t.task());
  EXPECT_EQ(r.type, 1u);
  EXPECT_EQ(r.data_ptr, 0x80123450u);
  EXPECT_EQ(r.data_size, 0x40u);
  EXPECT_EQ(r.framebuffer, 0x80200000u);
  EXPECT_EQ(r.flags, 0x23u);
}

TEST(TaskDispatch, GraphicsParkedAudioAtOnceInOrder) {
  HookLog log;
  ScTask g1(1, 0x100, 8, 0, 0), g2(1, 0x200, 8, 0, 0), a1(2, 0x300, 8, 0, 0);
  osSpTaskStartGo(g1.task());
  EXPECT_TRUE(log.lines.empty());
  EXPECT_TRUE(hl::gfx_task_parked());
  osSpTaskStartGo(a1.task());  // runs after the parked graphics task
  osSpTaskStartGo(g2.task());  // parked again
  // g2 is missing because it is still parked; g1 ran only because the audio task had to come after
  // it.
  EXPECT_EQ(log.lines, (std::vector<std::string>{"gfx 0x100", "audio 0x300"}));
  osSpTaskStartGo(g1.task());  // a second graphics task makes the first one run before it parks
  EXPECT_EQ(log.lines.back(), "gfx 0x200");
  os::schedule();  // no thread: the scheduler dispatches the parked task
  EXPECT_EQ(log.lines.back(), "gfx 0x100");
  EXPECT_FALSE(hl::gfx_task_parked());
}

TEST(TaskDispatch, SpAndDpEventsFollowTheTaskAndFullQueuesLeaveThemPending) {
  HookLog log;
  Queue sp(1), dp(4);
  osSetEventMesg(4, sp.q(), msg(4));
  osSetEventMesg(9, dp.q(), msg(9));
  ScTask g(1, 0x100, 8, 0, 0), a(2, 0x200, 8, 0, 0);
  osSpTaskStartGo(a.task());
  EXPECT_EQ(sp.mq.validCount, 1);
  EXPECT_EQ(dp.mq.validCount, 0);
  // The audio task's message already fills the one-slot SP queue, so the SP event of this task
  // cannot be delivered. The DP queue has four slots and takes its event.
  osSpTaskStartGo(g.task());
  hl::run_pending_gfx();
  EXPECT_EQ(dp.mq.validCount, 1);
  os::StateGuard st;
  EXPECT_EQ(st->pending[4], 1);  // the SP queue was full
}

TEST(TaskDispatch, HighPriorityThreadRunsWithTheTaskStillParked) {
  HookLog log;
  static ScTask g(1, 0x100, 8, 0, 0);
  char recs[2];
  spawn(&recs[0], 1, 100, [&] {
    osSpTaskStartGo(g.task());
    osYieldThread();  // priority 100 picks again with the task parked
    log.lines.push_back("thread 100");
  });
  spawn(&recs[1], 2, 10, [&] { log.lines.push_back("thread 10"); });
  os::schedule();
  // The yield picks thread 100 again and leaves the task parked. Once that thread ends, the task
  // runs before the lower thread 10 gets its turn.
  EXPECT_EQ(log.lines, (std::vector<std::string>{"thread 100", "gfx 0x100", "thread 10"}));
}

TEST(FramebufferHooks, RunTheParkedTaskFirst) {
  HookLog log;
  ScTask g(1, 0x100, 8, 0, 0);
  // The first index is the pixel at row 5, column 7 of a 320-wide picture: 320 * 5 + 7 = 1607, the
  // value in the log.
  const uint32_t idx[2] = {320 * 5 + 7, 1};
  osSpTaskStartGo(g.task());
  kelo_fb_copy(0x80300000, 0x80200000);
  osSpTaskStartGo(g.task());
  kelo_fb_pixels(0x80200000, idx, 0, 0xF001);  // nothing to draw: only the parked task runs
  // A null index list is skipped even with a count of 2. Nothing is parked any more either, so
  // this call adds no line.
  kelo_fb_pixels(0x80200000, nullptr, 2, 0xF001);
  kelo_fb_pixels(0x80200000, idx, 2, 0xF001);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"gfx 0x100", "copy 0x80300000 0x80200000", "gfx 0x100",
                                                 "pixels 0x80200000 2 first 1607 color 0xf001"}));
}

TEST(FramebufferHooks, AHookCannotReplaceItselfWhileItRuns) {
  kelo::install_terminate_handler();
  EXPECT_EXIT(
      []() noexcept {
        // The inner call comes while the outer hook is still running; replacing it then would
        // destroy the function being executed. The noexcept lambda turns an escaping exception
        // into std::terminate, which the installed handler answers.
        hl::set_fb_copy_hook([](uint32_t, uint32_t) { hl::set_fb_copy_hook(nullptr); });
        kelo_fb_copy(1, 2);
      }(),
      ::testing::ExitedWithCode(kelo::EXIT_PANIC), ::testing::HasSubstr("FB_COPY_HOOK replaced while it runs"));
}

}  // namespace
