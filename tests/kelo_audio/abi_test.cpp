#include "kelo_audio/abi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {
using namespace kelo_audio::abi;

// RAM at physical addresses [0, size); everything else is refused.
struct Ram : ByteGameMemory {
  Ram() : ByteGameMemory(0x20000) {}
  int16_t s16(uint32_t a) const {
    int16_t v;
    std::memcpy(&v, &bytes[a], 2);
    return v;
  }
  void put16(uint32_t a, int16_t v) { std::memcpy(&bytes[a], &v, 2); }
  int32_t s32(uint32_t a) const {
    int32_t v;
    std::memcpy(&v, &bytes[a], 4);
    return v;
  }
};

constexpr uint32_t cmd(uint32_t op, uint32_t flags = 0, uint32_t lo = 0) { return op << 24 | flags << 16 | lo; }

int16_t dsample(const Interp& in, uint32_t a) {
  int16_t v;
  std::memcpy(&v, &in.dmem[a & 0xFFE], 2);
  return v;
}
void dput(Interp& in, uint32_t a, int16_t v) { std::memcpy(&in.dmem[a & 0xFFE], &v, 2); }

TEST(AudioAbi, DmemWrapsForLoadClearAndMove) {
  Interp in;
  Ram ram;
  for (int k = 0; k < 16; ++k) ram.bytes[0x100 + k] = static_cast<uint8_t>(k + 1);
  in.execute(cmd(8, 0, 0xFF8), 0x0000'0010, ram);  // SETBUFF in 0xFF8, count 16
  in.execute(cmd(4), 0x100, ram);                  // LOADBUFF
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(in.dmem[0xFF8 + k], k + 1);
    EXPECT_EQ(in.dmem[k], k + 9);
  }
  // CLEARBUFF: 0xFFF1 rounds to 0x10000 in 16 bits and clears nothing; 1 clears 16 bytes.
  in.dmem.fill(0xAA);
  in.execute(cmd(2, 0, 0x200), 0xFFF1, ram);
  EXPECT_EQ(in.dmem[0x200], 0xAA);
  in.execute(cmd(2, 0, 0x200), 1, ram);
  EXPECT_EQ(in.dmem[0x20F], 0);
  EXPECT_EQ(in.dmem[0x210], 0xAA);
  // DMEMMOVE is a snapshot copy with wrap.
  for (int k = 0; k < 32; ++k) in.dmem[k] = static_cast<uint8_t>(k);
  in.execute(cmd(10, 0, 0), (8u << 16) | 16, ram);
  for (int k = 0; k < 16; ++k) EXPECT_EQ(in.dmem[8 + k], k);
}

TEST(AudioAbi, HugeCountsLoadSixteenWrapsAndSaveNothing) {
  Interp in;
  Ram ram;
  for (uint32_t k = 0; k < 0x10000; ++k) ram.bytes[k] = static_cast<uint8_t>(k * 7 + (k >> 12));
  in.execute(cmd(8, 0, 0x10), 0x0000'FFF9, ram);  // in 0x10, count 0xFFF9
  in.execute(cmd(4), 0, ram);
  for (uint32_t k = 0; k < 0x1000; ++k) EXPECT_EQ(in.dmem[(0x10 + 0xF000 + k) & 0xFFF], ram.bytes[0xF000 + k]);
  in.execute(cmd(8, 0, 0), 0x0000'FFF9, ram);
  ram.bytes[0x18000] = 0x55;
  in.execute(cmd(6), 0x18000, ram);  // SAVEBUFF moves nothing
  EXPECT_EQ(ram.bytes[0x18000], 0x55);
}

TEST(AudioAbi, AdpcmOutputLengthsAndState) {
  Interp in;
  Ram ram;
  // Count 33 -> 2 frames -> 96 bytes at buf_out: 32 state bytes, 64 of samples.
  for (int k = 0; k < 16; ++k) ram.put16(0x400 + 2 * k, static_cast<int16_t>(100 + k));
  in.execute(cmd(8, 0, 0x000), (0x100u << 16) | 33, ram);
  for (uint32_t a = 0x100; a < 0x200; ++a) in.dmem[a] = 0xEE;
  in.dmem[0] = 0x00;  // frame 0: scale 0, predictor 0, residual 0 then 1 ...
  in.dmem[1] = 0x01;
  in.dmem[10] = 0x20;  // frame 1: residual 0 = 2
  in.execute(cmd(1), 0x400, ram);
  EXPECT_EQ(dsample(in, 0x100), 100);  // the state copied out first
  EXPECT_EQ(dsample(in, 0x11E), 115);
  EXPECT_EQ(dsample(in, 0x122), 1);  // zero codebook: the residual alone
  EXPECT_NE(in.dmem[0x15F], 0xEE);   // 96 bytes written
  EXPECT_EQ(in.dmem[0x160], 0xEE);
  EXPECT_EQ(dsample(in, 0x140), 2);
  EXPECT_EQ(ram.s16(0x400), 2);  // the final state (second frame's samples) saved to w1
  EXPECT_EQ(ram.s16(0x402), 0);

  // Count 0 with the loop flag: the state comes from loop_addr and is saved to w1 unchanged.
  for (int k = 0; k < 16; ++k) ram.put16(0x600 + 2 * k, static_cast<int16_t>(-k));
  in.execute(cmd(15), 0x600, ram);
  in.execute(cmd(8, 0, 0), (0x300u << 16) | 0, ram);
  in.execute(cmd(1, 0x2), 0x800, ram);
  for (int k = 0; k < 16; ++k) {
    EXPECT_EQ(dsample(in, 0x300 + 2 * k), -k);
    EXPECT_EQ(ram.s16(0x800 + 2 * k), -k);
  }
}

TEST(AudioAbi, ResampleWithPitchZeroAndTheLinearTable) {
  Interp in;
  Ram ram;
  // Pitch 0 never advances: every output is the same interpolation of the 4 state samples.
  const int16_t st[5] = {1000, 2000, 3000, 4000, 0x1234};
  std::memcpy(&ram.bytes[0x500], st, sizeof st);
  in.execute(cmd(8, 0, 0x200), (0x400u << 16) | 32, ram);
  in.execute(cmd(5, 0, 0), 0x500, ram);
  const auto& t = in.resample_table[0x1234 >> 10];
  const int expect = (t[0] * 1000 + t[1] * 2000 + t[2] * 3000 + t[3] * 4000 + 0x4000) >> 15;
  for (int j = 0; j < 16; ++j) EXPECT_EQ(dsample(in, 0x400 + 2 * j), expect);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(ram.s16(0x500 + 2 * k), st[k]);

  // Fallback table, init, pitch 0x8000: output j = (0x7FFF * S(in - 6 + 2j) + 0x4000) >> 15.
  for (int k = 0; k < 16; ++k) dput(in, 0x200 + 2 * k, static_cast<int16_t>(300 * k - 2000));
  in.execute(cmd(5, 0x1, 0x8000), 0x500, ram);
  for (int j = 0; j < 16; ++j) {
    const int s = j < 3 ? 0 : dsample(in, 0x200 - 6 + 2 * j);
    EXPECT_EQ(dsample(in, 0x400 + 2 * j), (0x7FFF * s + 0x4000) >> 15) << j;
  }
}

TEST(AudioAbi, EnvelopeRampsTowardsItsTargetAndSavesItsState) {
  Interp in;
  Ram ram;
  in.execute(cmd(9, 0x2 | 0x4, 0x1000), 0, ram);      // left volume 0x1000
  in.execute(cmd(9, 0x2, 0x4000), 0x0001'2000, ram);  // left target 0x4000, rate 1.125
  in.execute(cmd(9, 0x4, 0x2000), 0, ram);            // right volume 0x2000
  in.execute(cmd(9, 0x0, 0x2000), 0x0001'0000, ram);  // right target = current
  in.execute(cmd(9, 0x8, 0x7FFF), 0x0000'4000, ram);  // dry 0x7FFF, wet 0x4000
  in.execute(cmd(8, 0, 0x000), (0x200u << 16) | 32, ram);
  in.execute(cmd(8, 0x8, 0x300), (0x400u << 16) | 0x500, ram);
  for (int m = 0; m < 16; ++m) dput(in, 2 * m, 10000);
  in.execute(cmd(3, 0x1), 0x700, ram);
  // Left, rate 1.125: the ramp grows at samples 0 and 8 (0x12000000, then 0x14400000) and the volume
  // steps an eighth of the way each sample, reaching each ramp at the end of its group.
  EXPECT_EQ(ram.s32(0x700 + 0 * 4), 0x14400000);    // current left
  EXPECT_EQ(ram.s32(0x700 + 6 * 4), 0x14400000);    // ramp left
  EXPECT_EQ(ram.s32(0x700 + 2 * 4), 0x4000 << 16);  // target kept
  EXPECT_EQ(ram.s32(0x700 + 4 * 4), 0x12000);       // rate kept
  EXPECT_EQ(ram.s32(0x700 + 1 * 4), 0x2000 << 16);  // right stays at its target
  EXPECT_EQ(ram.s32(0x700 + 7 * 4), 0x2000 << 16);  // and its ramp is unchanged
  // First output sample: v = 0x1040, g0 = (dry*v + 0x4000) >> 15, out = (g0*s + 0x4000) >> 15.
  const int g0 = (0x7FFF * 0x1040 + 0x4000) >> 15;
  EXPECT_EQ(dsample(in, 0x200), (g0 * 10000 + 0x4000) >> 15);
  const int vr = 0x2000, g1 = (0x7FFF * vr + 0x4000) >> 15;
  EXPECT_EQ(dsample(in, 0x300), (g1 * 10000 + 0x4000) >> 15);
  EXPECT_EQ(dsample(in, 0x400), 0);  // no aux flag: wet buses untouched
}

TEST(AudioAbi, MixerFeedsTheMeterOnlyForTheAuxReturns) {
  Interp in;
  Ram ram;
  in.meter.emplace();
  in.execute(cmd(8, 0, 0), 32, ram);
  for (int k = 0; k < 16; ++k) {
    dput(in, 2048 + 2 * k, 100);
    dput(in, 1408 + 2 * k, 10);
  }
  in.execute(cmd(12, 0, 0x7FFF), (2048u << 16) | 1408, ram);
  EXPECT_EQ(in.meter->aux_samples, 16);  // n = ((32 + 31) >> 1) & ~15
  EXPECT_DOUBLE_EQ(in.meter->main_energy, 16 * 10.0 * 10.0);
  EXPECT_DOUBLE_EQ(in.meter->aux_energy, 16 * 100.0 * 100.0);
  EXPECT_EQ(dsample(in, 1408), 110);
  Interp other;
  other.execute(cmd(8, 0, 0), 32, ram);
  other.execute(cmd(12, 0, 0x7FFF), (2048u << 16) | 1408, ram);
  EXPECT_FALSE(other.meter.has_value());
}

TEST(AudioAbi, FaultsAreRecordedAndWarnedOncePerProcess) {
  Interp in;
  Ram ram;
  in.execute(cmd(8, 0, 0), 16, ram);
  auto fault = in.execute(cmd(4), 0x80000, ram);  // beyond RAM
  ASSERT_TRUE(fault.has_value());
  EXPECT_EQ(fault->address, 0x80000u);
  EXPECT_EQ(fault->length, 16u);
  EXPECT_EQ(in.dmem[0], 0);
  EXPECT_FALSE(in.execute(cmd(4), 0x100, ram).has_value());
  testing::internal::CaptureStderr();
  EXPECT_TRUE(warn_unmapped(1, 0, 2, cmd(4), 0x80000, *fault));
  EXPECT_FALSE(warn_unmapped(2, 1, 2, cmd(4), 0x80000, *fault));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[audio] task 1 cmd 0/2 04000000 00080000: unmapped 0x80000 (+0x10) ignored (logged once)\n");
}

TEST(AudioAbi, TaskRunsWholeCommandsAndCountsOpcodes) {
  Interp in;
  Ram ram;
  std::vector<uint32_t> words = {cmd(0), 0, cmd(7), 0, cmd(99), 0, cmd(15), 0x1234, 0xFFFFFFFF};
  int faults = 0;
  in.run_task(reinterpret_cast<const uint8_t*>(words.data()), 4 * 8 + 3, ram, [&](auto...) { ++faults; });
  EXPECT_EQ(in.audio_tasks, 1u);
  EXPECT_EQ(in.op_counts[0], 1u);
  EXPECT_EQ(in.op_counts[7], 1u);
  EXPECT_EQ(in.op_counts[16], 1u);
  EXPECT_EQ(in.loop_addr, 0x1234u);
  in.run_task(reinterpret_cast<const uint8_t*>(words.data()), 7, ram, [&](auto...) { ++faults; });
  EXPECT_EQ(in.audio_tasks, 2u);
  EXPECT_EQ(in.op_counts[0], 1u);
  EXPECT_EQ(faults, 0);
}

TEST(AudioAbi, ResamplerTableFromTheRom) {
  std::vector<uint8_t> rom(0x51E30, 0);
  // A symmetric table whose rows each sum to 0x7FFF.
  int16_t v[256];
  for (int r = 0; r < 32; ++r) {
    const int16_t a = static_cast<int16_t>(100 + r), b = static_cast<int16_t>(0x7FFF / 2 - 100 - r);
    const int16_t row[4] = {a, b, b, a};
    (void)row;
    v[r * 4 + 0] = a, v[r * 4 + 1] = b, v[r * 4 + 2] = static_cast<int16_t>(b + 1), v[r * 4 + 3] = a;
  }
  for (int k = 128; k < 256; ++k) v[k] = v[255 - k];
  for (int k = 0; k < 256; ++k) {
    rom[0x51C30 + 2 * k] = static_cast<uint8_t>(static_cast<uint16_t>(v[k]) >> 8);
    rom[0x51C30 + 2 * k + 1] = static_cast<uint8_t>(v[k]);
  }
  auto t = resample_table_from_rom(rom);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ((*t)[0][0], 100);
  EXPECT_FALSE(resample_table_from_rom(std::span(rom).first(0x51E2F)).has_value());
  rom[0x51C30 + 1] ^= 1;  // breaks the symmetry
  EXPECT_FALSE(resample_table_from_rom(rom).has_value());
  EXPECT_EQ(linear_resample_table()[1][1], 0x7FFF - 512);
  EXPECT_EQ(linear_resample_table()[63][2], 512 * 63);
}

}  // namespace
