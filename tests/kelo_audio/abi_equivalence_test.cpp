// The interpreter's fast routes against the plain sample-by-sample interpreter: random commands over
// random DMEM, registers and RAM, compared byte for byte (DMEM, RAM, registers, faults, meter).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "abi_plain.h"
#include "kelo_audio/abi.h"

namespace {
using namespace kelo_audio::abi;

// The fields are joined without masking, so `flags` must stay within 8 bits and `lo` within 16 or
// they spill into the field above. cmd(8, 0x8, 0x640) gives 0x08080640.
constexpr uint32_t cmd(uint32_t op, uint32_t flags = 0, uint32_t lo = 0) { return op << 24 | flags << 16 | lo; }

// The seeds are fixed, so a failing trial comes back on the next run. Adding or removing a draw
// shifts the cases that follow it. `below` takes a remainder, so n must not be 0.
struct Rng {
  std::mt19937 gen;
  explicit Rng(uint32_t seed) : gen(seed) {}
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(gen() % n); }
  uint32_t bits() { return static_cast<uint32_t>(gen()); }
  // Samples that reach the extremes often: the saturating and wrapping corners live there.
  int16_t sample() {
    static constexpr int16_t CORNERS[] = {-32768, -32767, -1, 0, 1, 32766, 32767};
    return below(4) == 0 ? CORNERS[below(7)] : static_cast<int16_t>(bits());
  }
  void fill(uint8_t* bytes, size_t size) {
    // Whole 16-bit samples only: an odd last byte would keep its old value.
    for (size_t k = 0; k + 1 < size; k += 2) {
      const int16_t v = sample();
      std::memcpy(bytes + k, &v, 2);
    }
  }
  // DMEM addresses: mostly the synthesizer's kind of layout (16-byte aligned, inside the image),
  // sometimes anything at all, sometimes close to the end so that runs wrap.
  uint16_t address() {
    // The default takes two draws in five. Case 1 covers 0xE00 to 0xFFF, case 2 even addresses up
    // to 0xBFE, and case 0 may also give odd ones.
    switch (below(5)) {
      case 0: return static_cast<uint16_t>(bits());
      case 1: return static_cast<uint16_t>(0xE00 + below(0x200));
      case 2: return static_cast<uint16_t>(16 * below(0xC0) + 2 * below(8));
      default: return static_cast<uint16_t>(16 * below(0xC0));
    }
  }
  uint16_t count() {
    // The small case gives 0, 1 or 2, so empty runs and runs shorter than two samples occur; 368
    // is the count the task test uses.
    switch (below(5)) {
      case 0: return static_cast<uint16_t>(bits());
      case 1: return static_cast<uint16_t>(below(3));
      case 2: return 368;
      default: return static_cast<uint16_t>(below(0x300));
    }
  }
};

// Each interpreter has a RAM of its own, so a write by one can't hide a missing write by the
// other.
struct Pair {
  Interp fast, plain;
  ByteGameMemory fast_ram{0x8000}, plain_ram{0x8000};
};

// Draws everything into `plain` and copies it to `fast` at the end, so both sides start equal.
// What isn't drawn, such as `op_counts`, carries over from the trial before.
void randomise(Pair& p, Rng& r, bool metered = true) {
  Interp& in = p.plain;
  r.fill(in.dmem.data(), in.dmem.size());
  // The subtraction wraps as unsigned and the cast brings it back: a draw of 0 becomes 0xFFFFF800,
  // then -2048. The range is -2048 to 2047.
  for (auto& v : in.adpcm_book) v = r.below(3) == 0 ? r.sample() : static_cast<int16_t>(r.below(4096) - 2048);
  if (r.below(2)) {
    for (auto& row : in.resample_table)
      for (auto& v : row) v = r.sample();
  }
  in.env_rate = {static_cast<int32_t>(r.bits()),
                 static_cast<int32_t>(r.below(2) ? 0x10000 + r.below(0x800) : r.bits())};
  in.env_volume = {r.sample(), r.sample()};
  in.env_target = {r.sample(), r.sample()};
  in.dry_gain = r.sample();
  in.wet_gain = r.sample();
  in.buf_in = r.address();
  in.buf_out = r.address();
  in.buf_count = r.count();
  in.aux_dry_right = r.address();
  in.aux_wet_left = r.address();
  in.aux_wet_right = r.address();
  // Runs a few samples apart, where the order of reads and writes between them matters.
  auto near = [&](uint16_t a) { return static_cast<uint16_t>(a + 2 * r.below(17) - 16); };
  // The order matters: each pointer is placed near one that is already settled, so several runs
  // can overlap in a chain. The offsets are even, from -16 to +16 bytes.
  if (r.below(3) == 0) in.buf_out = near(in.buf_in);
  if (r.below(3) == 0) in.aux_dry_right = near(r.below(2) ? in.buf_in : in.buf_out);
  if (r.below(3) == 0) in.aux_wet_left = near(r.below(2) ? in.buf_in : in.aux_dry_right);
  if (r.below(3) == 0) in.aux_wet_right = near(r.below(2) ? in.buf_in : in.aux_wet_left);
  in.loop_addr = 16 * r.below(0x800);
  // Without the reset, a meter from an earlier trial would stay on with its old totals.
  in.meter.reset();
  if (metered && r.below(4) == 0) in.meter.emplace();
  r.fill(p.plain_ram.bytes.data(), p.plain_ram.bytes.size());
  p.fast = p.plain;
  p.fast_ram.bytes = p.plain_ram.bytes;
}

std::string fmt_case(uint32_t op, int trial, uint32_t w0, uint32_t w1, const Interp& in) {
  return fmt::format("{} trial {}: {:08x} {:08x} in {:#x} out {:#x} count {:#x} aux {:#x} {:#x} {:#x}",
                     COMMAND_NAMES[op], trial, w0, w1, in.buf_in, in.buf_out, in.buf_count, in.aux_dry_right,
                     in.aux_wet_left, in.aux_wet_right);
}

// An ASSERT leaves only this function, so the caller's loop goes on after a mismatch. The check
// that both meters exist or both don't comes first, which lets the block below test `a` alone.
void expect_same(const Pair& p, const std::string& what) {
  const Interp &a = p.fast, &b = p.plain;
  ASSERT_EQ(a.dmem, b.dmem) << what;
  ASSERT_EQ(p.fast_ram.bytes, p.plain_ram.bytes) << what;
  ASSERT_EQ(a.adpcm_book, b.adpcm_book) << what;
  ASSERT_EQ(a.op_counts, b.op_counts) << what;
  ASSERT_EQ(a.meter.has_value(), b.meter.has_value()) << what;
  if (a.meter) {
    ASSERT_EQ(a.meter->books, b.meter->books) << what;
    ASSERT_EQ(a.meter->main_energy, b.meter->main_energy) << what;
    ASSERT_EQ(a.meter->aux_energy, b.meter->aux_energy) << what;
    ASSERT_EQ(a.meter->aux_samples, b.meter->aux_samples) << what;
    ASSERT_EQ(a.meter->seen_books, b.meter->seen_books) << what;
  }
}

TEST(AudioAbiEquivalence, EveryCommandMatchesThePlainInterpreter) {
  struct Case {
    uint32_t op;
    uint32_t flag_bits;  // flag bits (of 16..19) drawn at random
    int trials;
  } cases[] = {
      {1, 0x3, 400}, {2, 0, 200},  {3, 0x9, 2000}, {4, 0, 200},  {5, 0x1, 2000}, {6, 0, 200},
      {10, 0, 200},  {11, 0, 200}, {12, 0, 1000},  {13, 0, 200}, {14, 0x1, 400},
  };
  Rng r(1234);
  Pair p;
  for (const auto& c : cases) {
    for (int trial = 0; trial < c.trials; ++trial) {
      randomise(p, r);
      const uint32_t flags = r.bits() & c.flag_bits;
      // A general draw that the lines below replace for ops 5, 11 and 12, some of the time or
      // always.
      uint32_t lo = r.below(3) ? r.address() : r.bits() & 0xFFFF;
      if (c.op == 5 && r.below(2)) lo = r.below(0x10000);                    // any pitch
      if (c.op == 12 && r.below(4) == 0) lo = r.below(2) ? 0x7FFF : 0x8000;  // the meter's gain, the extreme one
      if (c.op == 11) lo = r.below(2) ? 256 : r.below(0x200);
      uint32_t w1 = 0;
      if (c.op == 2 || c.op == 10 || c.op == 12 || c.op == 13) {
        // The high half is an address; the low half is a count for ops 2, 10 and 13 and a second
        // address for op 12.
        w1 = uint32_t{r.address()} << 16 | (c.op == 13 || c.op == 2 || c.op == 10 ? r.count() : r.address());
        // Puts the second address within 16 bytes of the first: with 0x100 in the high half, the
        // low half falls between 0xF0 and 0x110.
        if (c.op == 12 && r.below(3) == 0) w1 = (w1 & 0xFFFF0000) | ((w1 >> 16) + 2 * r.below(17) - 16);
        if (c.op == 12 && r.below(4) == 0) w1 = r.below(2) ? (2048u << 16 | 1408) : (1728u << 16 | 1088);
      } else {
        // RAM is 0x8000 bytes, so the rare draw, 0x7FF0 to 0x800F, lies on both sides of its end.
        // The usual one stops at 0x6FF0.
        w1 = r.below(8) == 0 ? 0x7FF0 + r.below(0x20) : 16 * r.below(0x700);  // sometimes a faulting access
      }
      if (c.op == 5 && r.below(3) == 0) {
        // The output just before, inside or just after the samples the resampler reads.
        p.plain.buf_out = static_cast<uint16_t>(p.plain.buf_in - 8 + 2 * r.below(p.plain.buf_count / 2 + 8) - 8);
        // `randomise` has already copied the registers, so a later change must be made on both
        // sides.
        p.fast.buf_out = p.plain.buf_out;
      }
      const uint32_t w0 = cmd(c.op, flags, lo);
      const auto fast = p.fast.execute(w0, w1, p.fast_ram);
      const auto plain = plain::execute(p.plain, w0, w1, p.plain_ram);
      const std::string what = fmt_case(c.op, trial, w0, w1, p.plain);
      ASSERT_EQ(fast.has_value(), plain.has_value()) << what;
      if (fast) {
        EXPECT_EQ(fast->address, plain->address) << what;
        EXPECT_EQ(fast->length, plain->length) << what;
      }
      // Compared after a fault too, so whatever a command did before faulting must also match.
      expect_same(p, what);
    }
  }
}

// Whole tasks in the synthesizer's layout (the input of the envelope mixer overlapping the dry bus),
// with per-voice state carried in RAM from task to task.
TEST(AudioAbiEquivalence, SynthesizerTasksMatchThePlainInterpreter) {
  Rng r(99);
  Pair p;
  // Drawn once for all six tasks, with the meter off, so a difference left by one task can still
  // show in a later one.
  randomise(p, r, false);
  for (int task = 0; task < 6; ++task) {
    std::vector<uint32_t> list;
    auto add = [&](uint32_t w0, uint32_t w1) { list.insert(list.end(), {w0, w1}); };
    add(cmd(2, 0, 0x4C0), 736);
    add(cmd(2, 0, 0x880), 736);
    for (uint32_t v = 0; v < 6; ++v) {
      const uint32_t first = task == 0 ? 1 : 0;
      add(cmd(11, 0, 256), 0x1000);
      add(cmd(8, 0, 0x180), 0x50);
      add(cmd(4), 0x2000 + r.below(0x4000));
      add(cmd(8, 0, 0x180), (0x200u << 16) | 368);
      // Each voice has 0x100 bytes of RAM from 0x6000, with ops 1, 5 and 3 at offsets 0, 0x40 and
      // 0x80. Voice 5 starts at 0x6500, well below the 0x7000 given to op 6.
      add(cmd(1, first), 0x6000 + v * 0x100);
      add(cmd(8, 0, 0x220), (0x3A0u << 16) | 368);
      add(cmd(5, first, r.below(0x10000)), 0x6040 + v * 0x100);
      // The cast to uint16_t keeps a negative sample from sign-extending over the op and flag
      // bits.
      add(cmd(9, 0x6, static_cast<uint16_t>(r.sample())), 0);
      add(cmd(9, 0x2, static_cast<uint16_t>(r.sample())), 0x10000 + r.below(0x800));
      add(cmd(9, 0x4, static_cast<uint16_t>(r.sample())), 0);
      add(cmd(9, 0x0, static_cast<uint16_t>(r.sample())), 0x10000 - r.below(0x800));
      add(cmd(9, 0x8, static_cast<uint16_t>(r.sample())), static_cast<uint16_t>(r.sample()));
      // The overlap: 0x3A0 plus 368 bytes ends at 0x510, 0x50 bytes past the start of the dry bus
      // at 0x4C0.
      add(cmd(8, 0, 0x3A0), (0x4C0u << 16) | 368);
      add(cmd(8, 0x8, 0x640), (0x880u << 16) | 0xAC0);
      // Bit 0 is set for every voice in the first task and for about a quarter of them later, so
      // both settings also meet state left by earlier tasks.
      add(cmd(3, (task == 0 || r.below(4) == 0 ? 0x1 : 0) | 0x8), 0x6080 + v * 0x100);
    }
    add(cmd(12, 0, 0x7FFF), (2048u << 16) | 1408);
    add(cmd(8, 0, 0), (0xC00u << 16) | 368);
    add(cmd(13), (0x4C0u << 16) | 0x640);
    add(cmd(8, 0, 0), (0xC00u << 16) | 736);
    add(cmd(6), 0x7000);
    // The fast side gets the list as a whole, its length in bytes, while the plain side steps
    // through it in word pairs. The two are therefore comparable only once the task has ended.
    p.fast.run_task(reinterpret_cast<const uint8_t*>(list.data()), static_cast<uint32_t>(list.size() * 4), p.fast_ram,
                    [](auto...) {});
    for (size_t i = 0; i < list.size(); i += 2) plain::execute(p.plain, list[i], list[i + 1], p.plain_ram);
    expect_same(p, fmt::format("task {}", task));
  }
}

}  // namespace
