/*
 * Checks how a test flight is requested through environment variables. A request has the form
 * class:vehicle:test, then optionally pilot and file, and parse turns it into zero-based indices
 * or an error text. kelo_direct_start applies that to KELO_START and writes the indices through
 * its pointers, while kelo_p2_pilot_env reads a lone pilot name. The variables belong to the whole
 * process, so each test sets or clears its own before the call.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kelo_platform/start.h"

namespace {

using kelo_platform::start::Start;

// The fields of Start are file, class, vehicle, test, pilot, which is not the order of the text.
// "p:pm:4: HOOTER :2" becomes {1, 3, 6, 3, 5}: file 2 and test 4 drop by one, and the pilot is
// trimmed and matched without regard to case. An omitted pilot or file gives 0.
TEST(Start, ParsesTheDirectStartRequest) {
  const struct {
    const char* text;
    Start want;
  } cases[] = {
      {"beginner:hg:1", {0, 0, 0, 0, 0}},
      {"a:hang_glider:2", {0, 1, 0, 1, 0}},
      {"b:rocketbelt:3:goose", {0, 2, 1, 2, 1}},
      {"p:pm:4: HOOTER :2", {1, 3, 6, 3, 5}},
      {"3:gc:+3:Robin:1", {0, 3, 2, 2, 5}},
      {"0:cb:4:ibis", {0, 0, 3, 3, 4}},
      {"pilot:plumeer:1", {0, 3, 6, 0, 0}},
      {"2:sky_diving:1", {0, 2, 4, 0, 0}},
      {"1:jumble_hopper:1:hawk:2", {1, 1, 5, 0, 2}},
  };
  for (const auto& c : cases) {
    auto s = kelo_platform::start::parse(c.text);
    // A refused request has no value, so this must stop the test before *s is read.
    ASSERT_TRUE(s.has_value()) << c.text << ": " << s.error();
    EXPECT_EQ(kelo_platform::start::debug_text(*s), kelo_platform::start::debug_text(c.want)) << c.text;
  }
  EXPECT_EQ(kelo_platform::start::debug_text(Start{1, 3, 6, 3, 5}),
            "Start { file: 1, class: 3, vehicle: 6, test: 3, pilot: 5 }");
}

// Class and vehicle must match exactly, unlike the pilot. The valid test range depends on class
// and vehicle together, and an empty, padded, non-numeric or overflowing number gets the same
// range message as one that is too large.
TEST(Start, RefusedRequestsSayWhy) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"a:hg", "expected <class>:<vehicle>:<test>[:<pilot>[:<file>]]"},
      {"a:hg:1:lark:1:x", "expected <class>:<vehicle>:<test>[:<pilot>[:<file>]]"},
      {"", "expected <class>:<vehicle>:<test>[:<pilot>[:<file>]]"},
      {"expert:hg:1", "unknown class `expert` (beginner, a, b, pilot)"},
      {"A:hg:1", "unknown class `A` (beginner, a, b, pilot)"},
      {"beginner:HG:1", "unknown vehicle `HG` (hg, rb, gc, cb, sd, jh, pm)"},
      {"3:cb:1", "class pilot has no cannonball tests"},
      {"p:jh:1", "class pilot has no jumble hopper tests"},
      {"a:hg:3", "class a hang glider has tests 1-2"},
      {"a:hg:x", "class a hang glider has tests 1-2"},
      {"a:hg:0", "class a hang glider has tests 1-2"},
      {"a:hg:", "class a hang glider has tests 1-2"},
      {"a:hg: 1", "class a hang glider has tests 1-2"},
      {"a:hg:99999999999", "class a hang glider has tests 1-2"},
      {"b:pm:-1", "class b plumeer has tests 1-4"},
      {"a:hg:1:owl", "unknown pilot `owl` (lark, goose, hawk, kiwi, ibis, robin)"},
      {"a:hg:1: OWL ", "unknown pilot `owl` (lark, goose, hawk, kiwi, ibis, robin)"},
      {"a:hg:1:lark:3", "bad file `3` (1 or 2)"},
      {"a:hg:1:lark: 1", "bad file ` 1` (1 or 2)"},
  };
  for (const auto& c : cases) {
    auto s = kelo_platform::start::parse(c.text);
    ASSERT_FALSE(s.has_value()) << c.text;
    EXPECT_EQ(s.error(), c.error) << c.text;
  }
}

// Expects the request to be accepted, so nothing earlier in the same process may have used it up.
TEST(Start, DirectStartTakesKeloStartOnceOnly) {
  setenv("KELO_START", "p:pm:4: HOOTER :2", 1);
  // No valid index is -1, so an output that was never written stands out.
  int file = -1, cls = -1, veh = -1, test = -1, pilot = -1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(kelo_direct_start(&file, &cls, &veh, &test, &pilot), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[start] KELO_START=p:pm:4: HOOTER :2 \u2192 Start { file: 1, class: 3, vehicle: 6, test: 3, pilot: 5 }\n");
  EXPECT_EQ(file, 1);
  EXPECT_EQ(cls, 3);
  EXPECT_EQ(veh, 6);
  EXPECT_EQ(test, 3);
  EXPECT_EQ(pilot, 5);
  // Only the first call of the process can start a test.
  file = cls = veh = test = pilot = -1;
  // KELO_START is still set and valid; the 0 and the untouched outputs come from the earlier call
  // alone.
  EXPECT_EQ(kelo_direct_start(&file, &cls, &veh, &test, &pilot), 0);
  EXPECT_EQ(file, -1);
}

TEST(Start, DirectStartReportsARefusedValue) {
  setenv("KELO_START", "a:hg:3", 1);
  int v[5] = {-1, -1, -1, -1, -1};
  testing::internal::CaptureStderr();
  EXPECT_EQ(kelo_direct_start(&v[0], &v[1], &v[2], &v[3], &v[4]), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[start] ignoring KELO_START=a:hg:3: class a hang glider has tests 1-2\n");
  // A refused request must leave the caller's variables as they were.
  EXPECT_EQ(v[0], -1);
}

TEST(Start, DirectStartWithoutKeloStartIsSilent) {
  unsetenv("KELO_START");
  int v[5] = {};
  testing::internal::CaptureStderr();
  EXPECT_EQ(kelo_direct_start(&v[0], &v[1], &v[2], &v[3], &v[4]), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Start, PlayerTwoPilotIsReadOnEveryCall) {
  unsetenv("KELO_P2_PILOT");
  EXPECT_EQ(kelo_p2_pilot_env(), -1);
  // Surrounding blanks, the tab included, and letter case are ignored, as in the pilot field of
  // KELO_START.
  setenv("KELO_P2_PILOT", " Kiwi\t", 1);
  EXPECT_EQ(kelo_p2_pilot_env(), 3);
  setenv("KELO_P2_PILOT", "hooter", 1);
  EXPECT_EQ(kelo_p2_pilot_env(), 5);
  setenv("KELO_P2_PILOT", "Owl", 1);
  testing::internal::CaptureStderr();
  // An unknown name gives the same -1 as an unset variable; only the message tells them apart, and
  // it quotes the name in lower case.
  EXPECT_EQ(kelo_p2_pilot_env(), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[start] ignoring KELO_P2_PILOT: unknown pilot `owl` (lark, goose, hawk, kiwi, ibis, robin)\n");
  setenv("KELO_P2_PILOT", "lark\xFF", 1);  // not valid Unicode: as if unset, silently
  testing::internal::CaptureStderr();
  EXPECT_EQ(kelo_p2_pilot_env(), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
