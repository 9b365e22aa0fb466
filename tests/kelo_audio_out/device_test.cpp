#include "kelo_audio/device.h"
#include "support/wait.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace {
using namespace kelo_audio::output;

TEST(VirtualOutput, TicksPullTheFramesDueByElapsedTime) {
  AudioRing ring;
  uint64_t previous = 0;
  std::vector<float> scratch;
  virtual_tick(ring, 48000, 0.010, previous, scratch);
  EXPECT_EQ(scratch.size(), 2u * 480);
  virtual_tick(ring, 48000, 0.023, previous, scratch);  // 3 ms late
  EXPECT_EQ(scratch.size(), 2u * 624);
  virtual_tick(ring, 48000, 0.030, previous, scratch);
  EXPECT_EQ(scratch.size(), 2u * 336);
  virtual_tick(ring, 48000, 0.030, previous, scratch);  // nothing due: the rate control still runs
  EXPECT_TRUE(scratch.empty());
}

TEST(VirtualOutput, NameAndThread) {
  AudioOutput v = AudioOutput::open_virtual(48000, std::chrono::microseconds(10000));
  EXPECT_EQ(v.name(), "virtual (10 ms callbacks)");
  EXPECT_EQ(v.channels(), 2);
  EXPECT_EQ(AudioOutput::open_virtual(48000, std::chrono::microseconds(2500)).name(), "virtual (2 ms callbacks)");
  // The thread drains a pushed buffer at the device's pace.
  std::vector<int16_t> s(2 * 4000, 100);
  v.push(s, 32000);
  const auto ring = v.ring();
  kelo_test::wait_until([&] { return ring->stats(48000).played != 0; }, std::chrono::seconds(60));
  EXPECT_GT(v.stats().played, 0u);
}

TEST(DeviceOutput, SdlDiskDriverReceivesTheRingsSamples) {
  const auto file = std::filesystem::temp_directory_path() / ("kelo_disk_audio_" + std::to_string(::getpid()) + ".raw");
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "1", 1);
  auto out = AudioOutput::open_default();
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_GT(out->rate(), 0u);
  std::vector<int16_t> s;
  for (int i = 0; i < 8000; ++i) s.insert(s.end(), {static_cast<int16_t>(8000), static_cast<int16_t>(-8000)});
  out->push(s, static_cast<uint32_t>(out->rate()));
  kelo_test::wait_until([&] { return out->stats().played >= 2000; }, std::chrono::seconds(60));
  EXPECT_GE(out->stats().played, 2000u);
  { auto closed = std::move(*out); }
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::filesystem::remove(file);
  ASSERT_GT(bytes.size(), 0u);
  // Somewhere in the file are the pushed samples (after the prebuffer's silence).
  bool loud = false;
  for (char b : bytes) loud |= b != 0 && static_cast<unsigned char>(b) != 0x80;
  EXPECT_TRUE(loud);
}

TEST(DeviceOutput, SampleFormatNames) {
  // clang-format off
  const std::pair<uint16_t, const char*> cases[] = {
      {AUDIO_U8, "u8"},       {AUDIO_S8, "i8"},   {AUDIO_S16LSB, "i16"},           {AUDIO_U16LSB, "u16"},
      {AUDIO_S32LSB, "i32"},  {AUDIO_F32LSB, "f32"}, {AUDIO_S16MSB, "i16 big-endian"}, {AUDIO_F32MSB, "f32 big-endian"},
  };
  // clang-format on
  for (const auto& [format, name] : cases) EXPECT_EQ(sample_format_name(format), name) << format;
}

TEST(DeviceOutput, AFailedStartKeepsSdlsText) {
  setenv("SDL_AUDIODRIVER", "nonesuch", 1);
  auto out = AudioOutput::open_default();
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().rfind("default output config: ", 0), 0u) << out.error();
  EXPECT_NE(out.error().find("nonesuch"), std::string::npos) << out.error();
}

// SDL's disk driver writing into /dev/full loses its device at the first write: on a loaded machine
// that write can come before the open has even returned, or long after.
TEST(DeviceOutput, ARemovedDeviceIsAStreamError) {
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/full", 1);
  setenv("SDL_DISKAUDIODELAY", "1", 1);
  testing::internal::CaptureStderr();
  auto out = AudioOutput::open_default();
  ASSERT_TRUE(out.has_value()) << out.error();
  // SDL queues the event after its watchers have run, the output's among them.
  const auto removed = [] {
    SDL_Event e;
    return SDL_PeepEvents(&e, 1, SDL_PEEKEVENT, SDL_AUDIODEVICEREMOVED, SDL_AUDIODEVICEREMOVED) > 0;
  };
  kelo_test::wait_until(removed, std::chrono::seconds(60));
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(removed());
  // One line (SDL's disk driver prints its own warnings first).
  const std::string line = "\n[audio] stream error: device removed: " + out->name() + "\n";
  const size_t at = ("\n" + err).find(line);
  EXPECT_NE(at, std::string::npos) << err;
  EXPECT_EQ(("\n" + err).find(line, at + 1), std::string::npos) << err;
  // Pushes go on.
  std::vector<int16_t> s(2 * 100, 1);
  out->push(s, out->rate());
  EXPECT_GT(out->stats().pushed, 0u);
}

}  // namespace
