#include "kelo_audio/ring.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

namespace {
using namespace kelo_audio::output;

std::vector<int16_t> frames(size_t n, int16_t left = 1000, int16_t right = -1000) {
  std::vector<int16_t> s;
  for (size_t i = 0; i < n; ++i) s.insert(s.end(), {left, right});
  return s;
}

TEST(AudioRing, BuffersUntilTargetThenPlaysThenRebuffersAfterAnUnderrun) {
  AudioRing ring;
  ring.push(frames(1919), 32000);
  EXPECT_EQ(ring.target_level(), 1920u);
  EXPECT_EQ(ring.trim_level(), 8000u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ring.next_frame(1.0), std::make_pair(0.0f, 0.0f));
  EXPECT_EQ(ring.silent_frames, 0u);  // first buffering is not counted
  ring.push(frames(1), 32000);
  auto f = ring.next_frame(1.0);
  EXPECT_FLOAT_EQ(f.first, 1000.0f / 32768.0f);  // position 0: p1 exactly
  EXPECT_TRUE(ring.started);
  while (ring.queue.size() > 3) ring.next_frame(1.0);
  EXPECT_EQ(ring.next_frame(1.0), std::make_pair(0.0f, 0.0f));
  EXPECT_EQ(ring.underruns, 1u);
  EXPECT_EQ(ring.silent_frames, 1u);
  EXPECT_FALSE(ring.started);
  ring.next_frame(1.0);
  EXPECT_EQ(ring.silent_frames, 2u);  // rebuffering counts each pull
  EXPECT_EQ(ring.queue.size(), 3u);
}

TEST(AudioRing, PushTrimsToTheTargetAboveTheThreshold) {
  AudioRing ring;
  std::vector<int16_t> odd = frames(2);
  odd.push_back(7);
  ring.push(odd, 32000);
  EXPECT_EQ(ring.queue.size(), 2u);  // 5 samples: 2 frames
  ring.push(frames(7998), 32000);
  EXPECT_EQ(ring.queue.size(), 8000u);  // exactly the threshold stays
  ring.push(frames(1), 32000);
  EXPECT_EQ(ring.queue.size(), 1920u);
  EXPECT_EQ(ring.dropped, 6081u);
  ring.push(frames(0), 4000);  // a lower rate trims at once: threshold 1000, keep 240
  EXPECT_EQ(ring.queue.size(), 240u);
}

TEST(AudioRing, RateControlAdjustment) {
  struct Case {
    double fill_average_in_targets;
    double adjustment;
  } cases[] = {{1.0, 0.0}, {2.0, 0.004}, {2.25, 0.005}, {3.0, 0.005}, {0.0, -0.004}};
  for (const auto& c : cases) {
    AudioRing ring;
    ring.source_rate = 32000;
    // fill_output first folds the current length in at 1 %: pick a length that keeps the average.
    const double t = 1920;
    ring.fill_average = c.fill_average_in_targets * t;
    for (size_t i = 0; i < static_cast<size_t>(c.fill_average_in_targets * t); ++i) ring.queue.push_back({});
    std::vector<float> out;
    fill_output<float>(ring, out, 2, 48000);
    EXPECT_NEAR(ring.adjustment, c.adjustment, 1e-12) << c.fill_average_in_targets;
  }
}

TEST(AudioRing, StepAdvancesThroughTheQueue) {
  AudioRing ring;
  ring.started = ring.has_played = true;
  for (int i = 0; i < 20; ++i) ring.queue.push_back({static_cast<int16_t>(i), 0});
  ring.next_frame(2.5);
  EXPECT_EQ(ring.queue.size(), 18u);
  EXPECT_DOUBLE_EQ(ring.position, 0.5);
  ring.next_frame(2.5);
  EXPECT_EQ(ring.queue.size(), 15u);
  EXPECT_DOUBLE_EQ(ring.position, 0.0);
  AudioRing small;
  small.started = small.has_played = true;
  for (int i = 0; i < 4; ++i) small.queue.push_back({});
  small.next_frame(10.0);
  EXPECT_TRUE(small.queue.empty());
  EXPECT_DOUBLE_EQ(small.position, 6.0);
}

TEST(AudioRing, OutputFormatsAndChannelLayouts) {
  auto playing = [](int16_t l, int16_t r) {
    auto ring = std::make_unique<AudioRing>();
    ring->started = ring->has_played = true;
    for (int i = 0; i < 16; ++i) ring->queue.push_back({l, r});
    return ring;
  };
  {
    auto ring = playing(1000, 3000);
    std::vector<float> mono(1);
    fill_output<float>(*ring, mono, 1, 22050);
    EXPECT_FLOAT_EQ(mono[0], (1000.0f / 32768 + 3000.0f / 32768) * 0.5f);
  }
  {
    auto ring = playing(32767, -32768);
    std::vector<int16_t> six(6, 99);
    fill_output<int16_t>(*ring, six, 6, 22050);
    EXPECT_EQ(six, (std::vector<int16_t>{32767, -32768, 0, 0, 0, 0}));
    std::vector<int32_t> i32(2);
    fill_output<int32_t>(*ring, i32, 2, 22050);
    EXPECT_EQ(i32[1], INT32_MIN);
    EXPECT_EQ(i32[0], static_cast<int32_t>(32767.0f / 32768.0f * 2147483648.0f));
  }
  {
    AudioRing silent;  // buffering: silence
    std::vector<uint16_t> u(4, 1);
    fill_output<uint16_t>(silent, u, 4, 22050);
    EXPECT_EQ(u, (std::vector<uint16_t>{0x8000, 0x8000, 0x8000, 0x8000}));
  }
}

// The ring against a double-ended queue doing the same steps frame by frame: pushes of every size
// (past the end of the array, across a growth while wrapped, trims that keep part of the old frames
// or only the newest of the new ones) and pulls in between.
TEST(AudioRing, WrapsGrowsAndTrimsLikeAFrameByFrameQueue) {
  AudioRing ring;
  std::deque<Frame> model;
  uint64_t dropped = 0;
  std::mt19937 rng(7);
  int16_t next = 0;
  bool wrapped_growth = false;
  // First a push that wraps past the end of the array, then one that outgrows it while wrapped; then
  // random steps.
  const std::pair<size_t, size_t> scripted[] = {{1000, 900}, {500, 0}, {1000, 0}};
  for (int step = 0; step < 3000; ++step) {
    const uint32_t rate = (step / 500) % 2 == 0 ? 32000 : 8000;  // thresholds 8000 and 2000
    const size_t sizes[] = {0, 1, 3, 533, 1024, 2500, 9000};
    const bool script = step < static_cast<int>(std::size(scripted));
    const size_t n = script ? scripted[step].first : sizes[rng() % std::size(sizes)];
    std::vector<int16_t> samples;
    for (size_t i = 0; i < n; ++i, ++next) {
      samples.insert(samples.end(), {next, static_cast<int16_t>(~next)});
      model.push_back({next, static_cast<int16_t>(~next)});
    }
    const size_t capacity = ring.queue.capacity();
    const bool was_wrapped = ring.queue.size() > 0 && &ring.queue[ring.queue.size() - 1] < &ring.queue[0];
    ring.push(samples, rate);
    if (model.size() > ring.trim_level()) {
      dropped += model.size() - ring.target_level();
      model.erase(model.begin(), model.end() - static_cast<std::ptrdiff_t>(ring.target_level()));
    }
    wrapped_growth |= was_wrapped && ring.queue.capacity() > capacity;
    for (size_t pulls = script ? scripted[step].second : rng() % 700; pulls > 0 && !ring.queue.empty(); --pulls) {
      ring.queue.pop_front();
      model.pop_front();
    }
    ASSERT_EQ(ring.queue.size(), model.size()) << step;
    for (size_t i = 0; i < model.size(); ++i) {
      ASSERT_EQ(ring.queue[i].left, model[i].left) << step << " " << i;
      ASSERT_EQ(ring.queue[i].right, model[i].right) << step << " " << i;
    }
  }
  EXPECT_EQ(ring.dropped, dropped);
  EXPECT_TRUE(wrapped_growth);
  // The storage stops growing with the trim: at most the threshold plus the largest push.
  EXPECT_LE(ring.queue.capacity(), 32768u);
}

TEST(AudioRing, StatsText) {
  AudioRing ring;
  ring.push(frames(100), 32000);
  EXPECT_EQ(ring.stats_text(0),
            "pushed 100 frames, dropped 0, underruns 0 (0 ms silence), fill 100 (avg 0, min 0.0 ms, target 1920)");
  const AudioStats s = ring.stats(48000);
  EXPECT_EQ(s.pushed, 100u);
  EXPECT_DOUBLE_EQ(s.fill_ms, 100 * 1000.0 / 32000);
}

}  // namespace
