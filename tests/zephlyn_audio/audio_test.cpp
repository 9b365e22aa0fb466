/*
 * Checks the audio output path end to end: sample buffers go in through ai_buffer, and the tests
 * read back the WAV dump, the running peak and energy totals, and the text on standard error.
 * Further tests cover the meter's report and the start and end of a run's audio. VOLUME is shared
 * by the tests, so those that change it put it back to 1000, at which samples pass unscaled. Time
 * comes from an injected clock where a report depends on it.
 */
#include "zephlyn/audio/audio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "zephlyn/audio/meter.h"
#include "zephlyn_sys/temp_dir.h"

namespace {
using namespace zephlyn::audio;
namespace fs = std::filesystem;

std::vector<uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// 44 header bytes plus 4 samples of 2 bytes make 52. The RIFF size is 36 + 8 = 44, and the byte
// rate 0x0001F400 is 32000 frames of 4 bytes. The file is read while hle still lives, so its sizes
// must be right after each call, not just at the end.
TEST(AiBuffer, WavDumpOfOneCallIsTheExpected52Bytes) {
  const zephlyn_test::TempDir dir;
  const auto path = dir / "one.wav";
  AudioHle hle;
  hle.dump_path = path.string();
  const int16_t samples[4] = {1, -2, 0x1234, -32768};
  ai_buffer(hle, samples, 4, 32000);
  const int16_t more[2] = {5, 6};
  ai_buffer(hle, more, 0, 44100);  // a later buffer at another rate keeps the first rate
  const auto b = read_file(path);
  const std::vector<uint8_t> expect = {'R', 'I', 'F',  'F',  44,   0, 0, 0,    'W',  'A',  'V',  'E',  'f',
                                       'm', 't', ' ',  16,   0,    0, 0, 1,    0,    2,    0,    0x00, 0x7D,
                                       0,   0,   0x00, 0xF4, 0x01, 0, 4, 0,    16,   0,    'd',  'a',  't',
                                       'a', 8,   0,    0,    0,    1, 0, 0xFE, 0xFF, 0x34, 0x12, 0x00, 0x80};
  EXPECT_EQ(b, expect);
  // -32768 has no positive int16_t counterpart, so its magnitude is held at 32767.
  EXPECT_EQ(hle.ai_peak, 32767);
  EXPECT_EQ(hle.ai_samples, 4u);
}

// The totals over buffers of every length around the 8-sample groups, with the extremes anywhere in
// them, and from a running sum near 2^53, where the squares must be added one at a time in order:
// the same figures as adding each square to the double total in turn.
TEST(AiBuffer, TotalsMatchTheSampleBySampleSums) {
  VOLUME = 1000;
  struct Case {
    size_t length;
    size_t extreme_at;  // where -32768 sits (length: nowhere)
    double start;
  } cases[] = {
      {7, 3, 0},          {8, 7, 0}, {9, 8, 0}, {31, 16, 0}, {32, 32, 0}, {1000, 999, 0}, {1000, 0, 0x1p53 - 0x1p31},
      {64, 5, 0x1p53 + 2}};
  for (const auto& c : cases) {
    AudioHle hle;
    hle.ai_sum_squares = c.start;
    std::vector<int16_t> s(c.length);
    // The subtraction wraps in size_t and the cast brings back the signed value: i = 0 gives
    // -32767, i = 1 gives -24848. As 7919 is odd, no remainder repeats within a buffer.
    for (size_t i = 0; i < c.length; ++i) s[i] = static_cast<int16_t>((i * 7919) % 65536 - 32767);
    if (c.extreme_at < c.length) s[c.extreme_at] = -32768;
    ai_buffer(hle, s.data(), static_cast<uint32_t>(s.size()), 32000);
    double sum = c.start;
    int16_t peak = 0;
    for (int16_t v : s) {
      sum += static_cast<double>(v) * static_cast<double>(v);
      peak = std::max<int16_t>(peak, v == -32768 ? int16_t{32767} : static_cast<int16_t>(std::abs(v)));
    }
    EXPECT_EQ(hle.ai_sum_squares, sum) << c.length << " from " << c.start;
    EXPECT_EQ(hle.ai_peak, peak) << c.length;
  }
}

TEST(AiBuffer, VolumeScalesWithRoundingHalfAwayFromZero) {
  struct Case {
    // At 500, 3 becomes 1.5 and rounds to 2, while -3 becomes -1.5 and rounds to -2; plain
    // truncation would give 1 and -1.
    uint32_t volume;
    int16_t in, out;
  } cases[] = {{1000, 3, 3}, {1000, -32768, -32768}, {500, 3, 2}, {500, -3, -2}, {0, 12345, 0}};
  for (const auto& c : cases) {
    VOLUME = c.volume;
    AudioHle hle;
    const zephlyn_test::TempDir dir;
    const auto path = dir / "vol.wav";
    hle.dump_path = path.string();
    const int16_t s[2] = {c.in, c.in};
    ai_buffer(hle, s, 2, 32000);
    const auto b = read_file(path);
    // The size must hold before b[44], the first byte after the header, is read.
    ASSERT_EQ(b.size(), 48u);
    int16_t got;
    std::memcpy(&got, &b[44], 2);
    EXPECT_EQ(got, c.out) << c.volume << " " << c.in;
    EXPECT_EQ(hle.ai_samples, 2u);
  }
  VOLUME = 1000;
  EXPECT_EQ(volume_thousandths(0.5f), 500u);
  EXPECT_EQ(volume_thousandths(1.7f), 1000u);
  EXPECT_EQ(volume_thousandths(-1.0f), 0u);
  // 0.0005 is half a thousandth and rounds up to 1; values outside 0 to 1 are clamped first to
  // last.
  EXPECT_EQ(volume_thousandths(0.0005f), 1u);
}

TEST(AiBuffer, UnwritableDumpIsTriedOnceAndReported) {
  AudioHle hle;
  const zephlyn_test::TempDir dir;
  // The directory "missing" is not created, so opening the file fails. Two calls must give one
  // message, yet both buffers still count towards the statistics.
  const auto path = dir / "missing" / "x.wav";
  hle.dump_path = path.string();
  const int16_t s[2] = {1, 2};
  testing::internal::CaptureStderr();
  ai_buffer(hle, s, 2, 32000);
  ai_buffer(hle, s, 2, 32000);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[audio] " + path.string() + ": No such file or directory\n");
  EXPECT_FALSE(hle.wav.has_value());
  EXPECT_EQ(hle.ai_samples, 4u);
}

TEST(AiBuffer, StatisticsLineEveryFiveSecondsWithAnOutput) {
  AudioHle hle;
  hle.output = kelo_audio::output::AudioOutput::open_virtual(48000, std::chrono::hours(1));
  uint64_t now = 1'000'000'000;
  hle.now_ns = [&] { return now; };
  hle.ai_late_restarts = [] { return std::make_pair(uint64_t{3}, uint64_t{1}); };
  hle.stats_window = AudioHle::StatsWindow{now, hle.output->stats()};
  std::vector<int16_t> s(2 * 1100, 7);
  testing::internal::CaptureStderr();
  // One nanosecond short of the window, so nothing may be printed; the next step lands on exactly
  // five seconds.
  now += 4'999'999'999;
  ai_buffer(hle, s.data(), static_cast<uint32_t>(s.size()), 32000);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  now += 1;
  ai_buffer(hle, s.data(), static_cast<uint32_t>(s.size()), 32000);
  // Two buffers of 1100 stereo frames are 2200 frames: over 5 s that is 440/s, and at 32000 Hz it
  // is 68.75 ms, shown as 69.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[audio] 5.0 s: produced 440/s, played 0/s, underruns +0 (+0 ms silence), dropped +0, fill 69 ms, "
            "nudge +0.00%, AI late 3 restarts 1\n");
}

TEST(Meter, BankSplitAndReports) {
  kelo_audio::abi::MeterData d;
  Meter m(d);
  EXPECT_EQ(m.bank_split(), 0xFFFFFFFFu);
  d.seen_books = {0x1000, 0x1100, 0x9000};
  // The gaps are 0x100 and 0x7F00, and the split is the upper end of the wider one. With the equal
  // gaps below, the later one is expected.
  EXPECT_EQ(m.bank_split(), 0x9000u);
  d.seen_books = {0x1000, 0x2000, 0x3000};
  EXPECT_EQ(m.bank_split(), 0x3000u);
  // The report shows square roots of the stored energies, not divided by the count: 400 gives 20
  // and 100 gives 10. Book 0x1000 lies below the split and counts as music; 0x3000, at the split,
  // counts as SFX.
  d.books[0x1000] = {400, 100, 10};
  d.books[0x3000] = {900, 0, 4};
  d.main_energy = 16;
  EXPECT_EQ(
      m.report_text(false, false),
      "[audio] meter RMS: music dry 20 wet 10 | SFX dry 30 wet 0 | main dry 4 + aux return 0 (bank split 0x3000)\n");
  EXPECT_EQ(
      m.report_text(true, true),
      "[audio] meter RMS: music dry 20 wet 10 | SFX dry 30 wet 0 | main dry 4 + aux return 0 (bank split 0x3000)\n"
      "[audio]   book 0x00001000: dry 20 wet 10 n 10\n"
      "[audio]   book 0x00003000: dry 30 wet 0 n 4\n");
  m.reset();
  EXPECT_TRUE(d.books.empty());
  // The addresses seen outlive a reset, so the bank split stays known while the energies start
  // afresh.
  EXPECT_EQ(d.seen_books.size(), 3u);
}

TEST(AudioRun, EndOfRunReport) {
  setenv("KELO_AUDIO_STATS", "1", 1);
  auto hle = start_run_audio(kelo_audio::abi::linear_resample_table(), std::nullopt);
  EXPECT_EQ(active_audio(), hle);
  hle->interp.op_counts[1] = 2;
  hle->interp.op_counts[16] = 1;
  hle->interp.audio_tasks = 3;
  const int16_t s[4] = {3, -4, 3, -4};
  ai_buffer(*hle, s, 4, 32000);
  testing::internal::CaptureStderr();
  end_run_audio();
  const std::string err = testing::internal::GetCapturedStderr();
  // Four samples are 2 frames, and their RMS is the root of 50 / 4, about 3.54, printed as 4. The
  // buffer was handed straight to ai_buffer, so the AI line still counts 0.
  EXPECT_EQ(err,
            "[audio] 3 tasks, AI stream 2 frames, peak 4, RMS 4\n"
            "[audio] AI: 0 buffers, 0 lost (FIFO full), 0 late (max gap 0 frames; DAC rewound + repaid), 0 clock "
            "restarts (lag > 150 ms: lost)\n"
            "[audio] Acmd histogram: ADPCM 2, ? 1\n");
  EXPECT_EQ(active_audio(), nullptr);
  unsetenv("KELO_AUDIO_STATS");
}

}  // namespace
