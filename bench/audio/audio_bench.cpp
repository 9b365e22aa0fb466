// One audio frame of 16 ADPCM voices: decode, resample, envelope-mix into the dry and wet buses, as
// the game's synthesizer lays it out. Real time is 184 stereo frames at 32 kHz per task (5.75 ms).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "kelo_audio/abi.h"

namespace {
constexpr uint32_t cmd(uint32_t op, uint32_t flags = 0, uint32_t lo = 0) { return op << 24 | flags << 16 | lo; }

void BM_SixteenVoiceTask(benchmark::State& state) {
  kelo_audio::abi::ByteGameMemory ram(0x100000);
  for (size_t i = 0; i < 0x40000; ++i) ram.bytes[0x10000 + i] = static_cast<uint8_t>(i * 37 + (i >> 5));
  for (size_t i = 0; i < 256; ++i) ram.bytes[0x1000 + i] = static_cast<uint8_t>(i * 13);  // codebook
  std::vector<uint32_t> list;
  auto add = [&](uint32_t w0, uint32_t w1) { list.insert(list.end(), {w0, w1}); };
  constexpr uint32_t FRAME = 184;    // stereo frames per task
  add(cmd(2, 0, 0x4C0), 4 * FRAME);  // clear the dry and wet buses
  add(cmd(2, 0, 0x880), 4 * FRAME);
  for (uint32_t v = 0; v < 16; ++v) {
    add(cmd(11, 0, 256), 0x1000);                       // LOADADPCM
    add(cmd(8, 0, 0x180), 0x0000'0050);                 // SETBUFF in, count 80 (9 frames)
    add(cmd(4), 0x10000 + v * 0x4000);                  // LOADBUFF compressed data
    add(cmd(8, 0, 0x180), (0x200u << 16) | 2 * FRAME);  // SETBUFF decode out
    add(cmd(1), 0x80000 + v * 0x100);                   // ADPCM
    add(cmd(8, 0, 0x220), (0x3A0u << 16) | 2 * FRAME);  // SETBUFF resample
    add(cmd(5, 0, 0x6000), 0x81000 + v * 0x100);        // RESAMPLE
    add(cmd(9, 0x2 | 0x4, 0x3000), 0);                  // SETVOL left volume
    add(cmd(9, 0x2, 0x6000), 0x0001'0400);              // SETVOL left target
    add(cmd(9, 0x4, 0x3000), 0);
    add(cmd(9, 0x0, 0x5000), 0x0001'0400);
    add(cmd(9, 0x8, 0x6000), 0x2000);                   // dry, wet
    add(cmd(8, 0, 0x3A0), (0x4C0u << 16) | 2 * FRAME);  // SETBUFF mixer
    add(cmd(8, 0x8, 0x640), (0x880u << 16) | 0xAC0);
    add(cmd(3, v == 0 ? 0x9 : 0x8), 0x82000 + v * 0x100);  // ENVMIXER
  }
  add(cmd(8, 0, 0), (0xC00u << 16) | 2 * FRAME);
  add(cmd(13), (0x4C0u << 16) | 0x640);  // INTERLEAVE
  add(cmd(8, 0, 0), (0xC00u << 16) | 4 * FRAME);
  add(cmd(6), 0x90000);  // SAVEBUFF
  kelo_audio::abi::Interp in;
  for (auto _ : state) {
    in.run_task(reinterpret_cast<const uint8_t*>(list.data()), static_cast<uint32_t>(list.size() * 4), ram,
                [](auto...) {});
    benchmark::ClobberMemory();
  }
  const double task_seconds = FRAME / 32000.0;
  state.counters["x_real_time"] =
      benchmark::Counter(task_seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SixteenVoiceTask);
}  // namespace
