/*
 * Runs the demo module for 240 retraces with the audio hooks installed, then judges the result by
 * the log and by the WAV dump. The dump path goes into the environment before the drive, and the
 * hook starts the run's audio from the ROM's resampler table. Ending the audio comes before the
 * log and file are read, so the end-of-run report is in the captured text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "driver.h"
#include "kelo_platform/pi_rom.h"
#include "zephlyn/audio/audio.h"

namespace {
namespace fs = std::filesystem;

// The caller must make sure that four bytes exist from `at` on.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

TEST(DemoTune, PlaysThroughTheAudioHooksIntoTheWavDump) {
  // The process id keeps test processes that run at the same time from sharing a dump.
  const fs::path wav = fs::temp_directory_path() / ("zephlyn_demo_tune_" + std::to_string(::getpid()) + ".wav");
  setenv("KELO_DUMP_AUDIO", wav.c_str(), 1);
  kelo_test::DriveOptions o;
  o.module = KELO_DEMO_MODULE_PATH;
  o.run = {.max_retraces = 240, .real_time = false};
  o.hooks = [] {
    const auto rom = kelo_platform::pi::rom_image();
    zephlyn::audio::start_run_audio(zephlyn::audio::resampler_table(rom ? *rom : std::span<const uint8_t>()),
                                    std::nullopt);
  };
  testing::internal::CaptureStderr();
  auto r = kelo_test::drive(o);
  zephlyn::audio::end_run_audio();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error();
  // The demo ROM carries a valid resampler table; no memory access of the commands was refused.
  EXPECT_EQ(err.find("resampler table not found"), std::string::npos) << err;
  EXPECT_EQ(err.find("unmapped"), std::string::npos) << err;
  // Only the first digit is matched, so the exact task count may vary: 238 and 240 both pass.
  EXPECT_NE(err.find("[audio] 2"), std::string::npos) << err;  // "[audio] N tasks, ..."

  std::ifstream in(wav, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), {});
  fs::remove(wav);
  ASSERT_GT(b.size(), 44u);
  // The divider is a whole number: 48,681,812 / 32,000 gives 1521, and dividing by that gives
  // 32006 rather than 32000.
  EXPECT_EQ(le32(b, 24), 32006u);  // 48,681,812 / (48,681,812 / 32,000)
  EXPECT_EQ(le32(b, 40), b.size() - 44);
  // Four seconds of game time: the tune's first notes, loud and not clipped.
  const size_t n = (b.size() - 44) / 2;
  // Three seconds of stereo, 192,000 samples, leaving slack for a late start.
  EXPECT_GT(n, 2u * 32000 * 3);
  double sum = 0;
  int peak = 0;
  for (size_t i = 0; i < n; ++i) {
    int16_t s;
    std::memcpy(&s, &b[44 + 2 * i], 2);
    sum += double(s) * s;
    // Widened to int first, so -32768 gives 32768 and also fails the clipping check below.
    peak = std::max(peak, std::abs(int(s)));
  }
  const double rms = std::sqrt(sum / double(n));
  EXPECT_GT(rms, 1000.0);
  EXPECT_LT(peak, 32767);
}

}  // namespace
