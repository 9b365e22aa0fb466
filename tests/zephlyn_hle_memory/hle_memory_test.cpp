#include "zephlyn/hle/memory.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "kelo_gfx/interp.h"
#include "kelo_platform/guest.h"

namespace {

// Data in the executable's image, which the C code (and so the interpreter) may read.
alignas(8) std::uint8_t g_data[16] = {0x04, 0x03, 0x02, 0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0, 0, 0, 0, 0};

std::uint32_t console(const void* p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); }

}  // namespace

TEST(GameMemory, NativeWordsSwappedHalvesCopiedBytes) {
  ASSERT_LT(reinterpret_cast<std::uintptr_t>(g_data), 0x100000000u);
  zephlyn::hle::GameMemory m;
  EXPECT_EQ(m.read_u32(console(g_data)), 0x01020304u);
  std::array<std::uint8_t, 5> b{};
  m.read_halves(console(g_data + 4), b);
  EXPECT_EQ(b, (std::array<std::uint8_t, 5>{0x22, 0x11, 0x44, 0x33, 0x55}));  // a trailing odd byte stays
  m.read_bytes(console(g_data + 4), b);
  EXPECT_EQ(b, (std::array<std::uint8_t, 5>{0x11, 0x22, 0x33, 0x44, 0x55}));
  EXPECT_EQ(m.resolve(0x06000040u), 0x86000040u);
  EXPECT_EQ(m.resolve(0x80001000u), 0x80001000u);
}

TEST(GameMemory, UnmappedReadsZerosAndSaysSoOnce) {
  zephlyn::hle::GameMemory m;
  testing::internal::CaptureStderr();
  EXPECT_EQ(m.read_u32(0x00001000u), 0u);
  std::array<std::uint8_t, 8> b;
  b.fill(0xEE);
  m.read_bytes(0x00002000u, b);
  EXPECT_EQ(b, (std::array<std::uint8_t, 8>{}));
  b.fill(0xEE);
  m.read_halves(0x00003000u, b);
  EXPECT_EQ(b, (std::array<std::uint8_t, 8>{}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[hle] display list read unmapped 0x1000 (+0x4); zeros\n");
}

TEST(GameMemory, InterpreterRunsOverLiveMemory) {
  // a list in the executable's image: set the primitive depth, then end
  alignas(8) static std::uint32_t list[4] = {0xEE000000u, 0x7FFF0000u, 0xB8000000u, 0};
  zephlyn::hle::GameMemory m;
  kelo_gfx::interp::Interp in;
  in.wide_bracketed = true;
  kelo_gfx::interp::build_draw_list(in, m, console(list));
  EXPECT_EQ(in.prim_depth, 1.0f);
}

TEST(GameMemory, InPlaceStretchIsTheImageAroundTheAddress) {
  zephlyn::hle::GameMemory m;
  const kelo_gfx::memory::DirectRange r = m.direct(console(g_data + 4));
  ASSERT_EQ(r.at(console(g_data), sizeof g_data), g_data);
  EXPECT_TRUE(r.native_words);
  EXPECT_EQ(r.word(r.at(console(g_data), 4)), m.read_u32(console(g_data)));
  // the stretch is the executable's image (the C code may read all of it), nothing beyond
  const auto exe = kelo_platform::os::stack::exe_image();
  EXPECT_EQ(r.base, exe.start);
  EXPECT_EQ(r.base + std::uint64_t{r.size}, exe.end);
  EXPECT_EQ(m.direct(0x00001000u).size, 0u);
  EXPECT_EQ(m.direct(0x90000000u).size, 0u);
}

TEST(GameMemory, ListLeavingTheImageReadsZerosThroughTheCheckedReads) {
  // set the primitive depth, then call a list in unmapped memory: its words read as zeros (no-ops)
  // until the command limit, with the one report of the unmapped read
  alignas(8) static std::uint32_t list[6] = {0xEE000000u, 0x7FFF0000u, 0x06000000u, 0x90000000u, 0xB8000000u, 0};
  zephlyn::hle::GameMemory m;
  kelo_gfx::interp::Interp in;
  in.command_limit = 100;
  in.dump.emplace();
  testing::internal::CaptureStderr();
  kelo_gfx::interp::build_draw_list(in, m, console(list));
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string line = "[hle] display list read unmapped 0x90000000 (+0x4); zeros\n";
  EXPECT_EQ(err.substr(0, line.size()), line);
  EXPECT_EQ(err.find("[hle]", 1), std::string::npos) << err;
  EXPECT_EQ(in.prim_depth, 1.0f);
  EXPECT_NE(in.dump->find("  90000008: 00000000 00000000 G_SPNOOP\n"), std::string::npos);
}
