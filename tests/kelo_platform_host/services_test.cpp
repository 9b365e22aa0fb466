/*
 * Checks the small services around the game's entry points: the one-time notice for placeholder
 * entries, the fatal error called from C, the trace switch and the UTF-8 repair. Output is checked
 * by capturing stderr, fatal errors by taking their message through fault_of.
 */
#include <gtest/gtest.h>

#include <string>

#include "kelo_base/panic.h"
#include "kelo_platform/services.h"
#include "support/fault.h"

namespace {

using kelo_test::fault_of;

// The interleaved calls show that every name is remembered, not just the latest. That memory
// outlives a call, so the names used here must not have been announced earlier in the process.
TEST(Services, FirstCallNoticeOncePerEntry) {
  testing::internal::CaptureStderr();
  kelo_platform::first_call("osSpTaskLoad");
  kelo_platform::first_call("osContInit");
  kelo_platform::first_call("osSpTaskLoad");
  kelo_platform::first_call("osContInit");
  kelo_platform::first_call("osEepromProbe");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[platform] first call: osSpTaskLoad (headless placeholder)\n"
            "[platform] first call: osContInit (headless placeholder)\n"
            "[platform] first call: osEepromProbe (headless placeholder)\n");
}

TEST(Services, FatalFromCNamesTheValue) {
  EXPECT_EQ(fault_of([] { kelo_fatal("bad actor state", 0x2A); }), "bad actor state (0x2a)");
  EXPECT_EQ(fault_of([] { kelo_fatal("zero", 0); }), "zero (0x0)");
  EXPECT_EQ(fault_of([] { kelo_fatal("top", 0xFFFFFFFFu); }), "top (0xffffffff)");
  EXPECT_EQ(fault_of([] { kelo_fatal("bad \xFF byte", 1); }), "bad \xEF\xBF\xBD byte (0x1)");
}

TEST(Services, TracesAreOffWithoutKeloTraceOs) {
  // With the variable set, output would be legitimate, so the test stops here.
  ASSERT_EQ(std::getenv("KELO_TRACE_OS"), nullptr);
  testing::internal::CaptureStderr();
  kelo_log("quiet", 1);
  osInitialize();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Some literals are split because a hex escape takes in every hex digit that follows: "\xFFb"
// would be one escape.
TEST(Services, LossyUtf8ReplacesEachBrokenSequenceOnce) {
  const struct {
    std::string in, out;
    // clang-format off
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                     // a cut three-byte sequence: one replacement
      {"\xE2\x82" "A", "\xEF\xBF\xBD" "A"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},         // an overlong form: each byte
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  // clang-format on
  for (const auto& c : cases) {
    EXPECT_EQ(kelo_platform::utf8_lossy(c.in), c.out);
    EXPECT_EQ(kelo_platform::is_utf8(c.in), c.in == c.out);
  }
}

}  // namespace
