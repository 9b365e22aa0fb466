/*
 * Checks the audio output's timeline against a deterministic clock that moves only when a test
 * calls advance(). Setting a frequency fixes the divider, and each accepted buffer goes to the
 * hook and joins a queue whose playback is computed from the clock. The cases cover a full queue,
 * a slightly late buffer, a very late one and a missing frequency.
 */
#include "kelo_platform/ai.h"
#include "os_test_util.h"

#include <gtest/gtest.h>

using namespace kelo_test;
namespace ai = kelo_platform::ai;

namespace {

TEST(AiFrequency, DividerLimitsAndRounding) {
  struct Case {
    uint32_t hz;
    uint32_t result;
    uint64_t dac_rate;
  };
  // The divider is 48681812 / hz, rounded: 32000 gives 1521, and 48681812 / 1521 gives back 32006.
  // At 370203 the quotient is just above 131.5 and rounds to 132; at 370204 it is just below and
  // is refused. The last two rows expect the 132 left by the row before them, so the order
  // matters.
  for (Case c : {Case{0, 1, 48'681'812}, Case{1, 1, 48'681'812}, Case{32000, 32006, 1521}, Case{370'203, 368'801, 132},
                 Case{370'204, 0xFFFFFFFF, 132}, Case{0xFFFFFFFF, 0xFFFFFFFF, 132}}) {
    SCOPED_TRACE(c.hz);
    EXPECT_EQ(osAiSetFrequency(c.hz), c.result);
    EXPECT_EQ(ai::stats().dac_rate, c.dac_rate);  // a refusal leaves the rate as it was
  }
}

struct AiFixture : ::testing::Test {
  std::vector<std::pair<uint32_t, uint32_t>> hook;  // (samples, rate)
  int16_t samples[4096]{};
  uint64_t d1024 = 0;
  void SetUp() override {
    kelo_platform::os::time::set_deterministic();
    ai::reset();
    ai::set_ai_hook([this](const int16_t* p, uint32_t n, uint32_t rate) {
      EXPECT_EQ(p, samples);
      hook.emplace_back(n, rate);
    });
    ASSERT_EQ(osAiSetFrequency(32000), 32006u);
    d1024 = ai::duration(1024, 1521);
  }
};

TEST_F(AiFixture, TwoBuffersQueueAThirdIsLostUntilOneFinishes) {
  EXPECT_EQ(osAiSetNextBuffer(samples, 4096), 0);
  EXPECT_EQ(osAiSetNextBuffer(samples, 4096), 0);
  EXPECT_EQ(osAiSetNextBuffer(samples, 4096), -1);
  EXPECT_EQ(ai::stats().lost, 1u);
  EXPECT_EQ(hook.size(), 2u);
  // 4096 bytes are 2048 16-bit samples, or 1024 stereo frames. The refused third buffer never
  // reached the hook.
  EXPECT_EQ(hook[0], std::make_pair(2048u, 32006u));
  EXPECT_EQ(osAiGetLength(), 4096u);
  advance(d1024 / 2);
  EXPECT_NEAR(osAiGetLength(), 2048, 4);
  // Subtracting the first half keeps the sum at exactly d1024 even when it is odd.
  advance(d1024 - d1024 / 2);
  EXPECT_EQ(osAiGetLength(), 4096u);  // the second buffer plays
  EXPECT_EQ(osAiSetNextBuffer(samples, 4096), 0);
  EXPECT_EQ(ai::stats().buffers, 3u);
  EXPECT_EQ(ai::stats().late, 0u);
}

TEST_F(AiFixture, ABufferTenMillisecondsLateGetsAFillerAndTheLagIsRepaid) {
  EXPECT_EQ(osAiSetNextBuffer(samples, 4096), 0);
  const uint64_t gap = 468'750;  // 10 ms
  advance(d1024 + gap);
  const uint64_t now = kelo_platform::os::time::count_now();
  EXPECT_EQ(osAiSetNextBuffer(samples, 4096), 0);
  ai::AiState s = ai::stats();
  const uint64_t f100 = ai::duration(100, 1521);
  EXPECT_EQ(s.late, 1u);
  EXPECT_EQ(s.restarts, 0u);
  EXPECT_EQ(s.lag, gap + f100);
  EXPECT_EQ(s.lag_since, now);
  EXPECT_EQ(s.start, now - s.lag);
  EXPECT_EQ(s.queue, (std::deque<uint64_t>{100, 1024}));
  // The gap in frames: 10 ms at about 32006 Hz is 320.
  EXPECT_EQ(s.max_gap, gap * 48'681'812 / (1521ull * 46'875'000));
  EXPECT_EQ(osAiGetLength(), 400u);  // the filler plays first
  // The lag shrinks by a tenth of the time that passes.
  advance(10 * f100);
  // Ten filler lengths passed and one was repaid: 1100 frames, less the filler's 100, leave 24 of
  // 1024, or 96 bytes.
  EXPECT_EQ(ai::stats().lag, gap + f100);  // stored lag; the effective one is computed
  // Effective time now runs 10 filler lengths past the start, of which one was the filler: about
  // 1000 of the buffer's 1024 frames have played.
  EXPECT_NEAR(osAiGetLength(), 96, 8);
  EXPECT_EQ(ai::stats().queue.size(), 1u);
}

TEST_F(AiFixture, ABufferTwoHundredMillisecondsLateRestartsTheTimeline) {
  EXPECT_EQ(osAiSetNextBuffer(samples, 4096), 0);
  advance(d1024 + 9'375'000);
  const uint64_t now = kelo_platform::os::time::count_now();
  EXPECT_EQ(osAiSetNextBuffer(samples, 4096), 0);
  ai::AiState s = ai::stats();
  EXPECT_EQ(s.restarts, 1u);
  EXPECT_EQ(s.lag, 0u);
  EXPECT_EQ(s.start, now);
  EXPECT_EQ(s.queue, (std::deque<uint64_t>{1024}));
  EXPECT_EQ(osAiGetLength(), 4096u);
}

TEST(Ai, BufferBeforeFrequencyIsFatal) {
  kelo::install_terminate_handler();
  ai::reset();
  EXPECT_EXIT([]() noexcept { osAiSetNextBuffer(nullptr, 16); }(), ::testing::ExitedWithCode(kelo::EXIT_PANIC),
              ::testing::HasSubstr("osAiSetNextBuffer before osAiSetFrequency"));
}

}  // namespace
