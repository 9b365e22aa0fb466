// The demo game module on the console OS, driven the way the game host will drive it.
#include "driver.h"
#include "kelo_game/dylib.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

using namespace kelo_test;
namespace os = kelo_platform::os;

namespace {

TEST(DemoModule, SixHundredDeterministicRetraces) {
  DriveOptions o;
  o.module = KELO_DEMO_MODULE_PATH;
  o.run = {.max_retraces = 600, .real_time = false};
  o.log_hooks = true;
  kelo::Result<DriveResult> r = drive(o);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->reason, os::StopReason::RetraceLimit);

  std::vector<std::string> tasks, retraces, ai;
  for (const std::string& l : r->log) {
    if (l.starts_with("gfx") || l.starts_with("audio")) tasks.push_back(l);
    else if (l.starts_with("retrace")) retraces.push_back(l);
    else if (l.starts_with("ai")) ai.push_back(l);
  }
  EXPECT_EQ(retraces.size(), 600u);
  EXPECT_EQ(retraces.back().substr(0, 12), "retrace 600 ");
  // One frame per retrace: each graphics task, started by the graphics thread (id 3), stays parked
  // when its start returns; the graphics thread then wakes the audio thread (priority 20), and the
  // scheduler runs the parked task before it resumes that thread and its audio task.
  ASSERT_GE(tasks.size(), 2 * 599u);
  const std::regex gfx("gfx 0x[0-9a-f]+ fb 0x[0-9a-f]+ from the scheduler");
  for (size_t i = 0; i + 1 < tasks.size(); i += 2) {
    ASSERT_TRUE(std::regex_match(tasks[i], gfx)) << i << ": " << tasks[i];
    ASSERT_TRUE(tasks[i + 1].starts_with("audio ")) << i << ": " << tasks[i + 1];
  }
  // Two display lists and two framebuffers take turns.
  EXPECT_NE(tasks[0], tasks[2]);
  EXPECT_EQ(tasks[0], tasks[4]);
  EXPECT_NE(retraces[10].substr(retraces[10].find(" fb ")), retraces[11].substr(retraces[11].find(" fb ")));
  // Audio buffers of 528, 528 and 544 stereo frames at the rate 32 kHz gives.
  ASSERT_GE(ai.size(), 3u);
  EXPECT_EQ(ai[0], "ai 1056 32006");
  EXPECT_EQ(ai[2], "ai 1088 32006");
  EXPECT_GT(ai.size(), 500u);
}

TEST(DemoModule, AThreadThatWaitsForeverEndsInADeadlock) {
  DriveOptions o;
  o.module = KELO_DEMO_DEADLOCK_MODULE_PATH;
  o.run = {.max_retraces = std::nullopt, .real_time = false};
  kelo::Result<DriveResult> r = drive(o);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->reason, os::StopReason::Deadlock);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r->report, m,
                                std::regex("  thread id  7 pri  10 @ 0x([0-9a-f]+): waiting to receive on queue "
                                           "0x([0-9a-f]+)\n")))
      << r->report;
  // The thread record and the queue are the module's own data.
  const auto* mod = kelo_game::dylib::game_module();
  for (int i = 1; i <= 2; ++i) {
    const uint64_t a = std::stoull(m[i], nullptr, 16);
    EXPECT_GE(a, mod->image_start);
    EXPECT_LT(a, mod->image_end);
  }
  EXPECT_THAT(r->report, ::testing::HasSubstr("  thread id -1 pri   1 @ 0x1: Dead\n"));
  EXPECT_THAT(r->report, ::testing::MatchesRegex("(.|\n)*  thread id  2 pri   0 @ 0x[0-9a-f]+: Ready\n(.|\n)*"));
  EXPECT_THAT(r->report, ::testing::HasSubstr("  VI retraces 0, present ticks 0, count "));
}

}  // namespace
