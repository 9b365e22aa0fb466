// powf against a golden table of result bits, and against a reference from the long-double power.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

#include "kelo_platform/crt.h"

namespace {

// One case as raw IEEE-754 single-precision bits, which state signed zeros, subnormals, infinities
// and NaN exactly, where decimal literals would not.
struct Golden {
  // The first row reads 2.0, 10.0, 1024.0. The edge rows work the same way: 0x3f000000 with
  // 0x43150000 is 0.5 to the 149th, the smallest subnormal, 0x00000001; with 0x43160000 the
  // exponent is 150, halfway between that and zero, and the tie goes to the even pattern, 0.
  std::uint32_t x, y, result;
};

// Inputs: exact powers, the underflow and overflow edges, every special case of the C standard
// (zeros, infinities, NaN, negative bases), values of the kind game code uses, and random ones. The
// finite results are the correctly rounded powers.
constexpr Golden GOLDEN[] = {
    {0x40000000, 0x41200000, 0x44800000}, {0x40000000, 0x3f000000, 0x3fb504f3}, {0x3fc00000, 0x40200000, 0x40305cff},
    {0x41200000, 0xc0400000, 0x3a83126f}, {0x3f000000, 0x43150000, 0x00000001}, {0x3f000000, 0x43160000, 0x00000000},
    {0x3f000000, 0x42fc0000, 0x00800000}, {0x40000000, 0x42fffae1, 0x7f7e3b37}, {0x40000000, 0x43000000, 0x7f800000},
    {0x40000000, 0xc3150000, 0x00000001}, {0x40000000, 0xc3160000, 0x00000000}, {0xc0000000, 0x40400000, 0xc1000000},
    {0xc0000000, 0x40800000, 0x41800000}, {0xc0000000, 0xc0400000, 0xbe000000}, {0xc0000000, 0x3f000000, 0x7fc00000},
    {0xc1000000, 0x3eaaaaab, 0x7fc00000}, {0xbf800000, 0x7149f2ca, 0x3f800000}, {0xbf800000, 0x7f800000, 0x3f800000},
    {0xbf800000, 0xff800000, 0x3f800000}, {0x3f800000, 0x7fc00000, 0x3f800000}, {0x7fc00000, 0x00000000, 0x3f800000},
    {0x7fc00000, 0x80000000, 0x3f800000}, {0x7fc00000, 0x3f800000, 0x7fc00000}, {0x40000000, 0x7fc00000, 0x7fc00000},
    {0x00000000, 0xbf800000, 0x7f800000}, {0x80000000, 0xbf800000, 0xff800000}, {0x80000000, 0x40400000, 0x80000000},
    {0x00000000, 0x40000000, 0x00000000}, {0x80000000, 0xc0000000, 0x7f800000}, {0x00000000, 0xff800000, 0x7f800000},
    {0x80000000, 0x7f800000, 0x00000000}, {0x3f000000, 0x7f800000, 0x00000000}, {0x3f000000, 0xff800000, 0x7f800000},
    {0x40000000, 0x7f800000, 0x7f800000}, {0x40000000, 0xff800000, 0x00000000}, {0x7f800000, 0xbf800000, 0x00000000},
    {0x7f800000, 0x3f000000, 0x7f800000}, {0xff800000, 0x40400000, 0xff800000}, {0xff800000, 0xc0400000, 0x80000000},
    {0xff800000, 0x40000000, 0x7f800000}, {0xff800000, 0xc0000000, 0x00000000}, {0xff800000, 0x3f000000, 0x7f800000},
    {0x00000001, 0x3f000000, 0x1a3504f3}, {0x00000001, 0xbf800000, 0x7f800000}, {0x7f7fc99e, 0x3f800000, 0x7f7fc99e},
    {0x7f7fc99e, 0x3f800347, 0x7f800000}, {0x7f7fc99e, 0xbf800000, 0x002006ce}, {0x00800000, 0x3e800000, 0x2fb504f3},
    {0x3f7ae148, 0x42700000, 0x3e9858ee}, {0x3f866666, 0x4144cccd, 0x3fe94243}, {0x40e9999a, 0x3ee8ba2f, 0x401dfaa2},
    {0x3e99999a, 0x3fe66666, 0x3dea80c0}, {0x42c80000, 0x3e800000, 0x404a62c2}, {0x41100000, 0x3f000000, 0x40400000},
    {0x41d80000, 0x3eaaaaab, 0x40400000}, {0x3f800001, 0x4b189680, 0x4052d05e}, {0x3f7ffffe, 0xcb189680, 0x4052d060},
    {0x4b800000, 0x3f000000, 0x45800000}, {0x4b7fffff, 0x3f800000, 0x4b7fffff}, {0x40400000, 0x41980000, 0x4e8a8d68},
    {0x40400000, 0x41a00000, 0x4f4fd41c}, {0x40a00000, 0xc0e00000, 0x3756bf95}, {0x3dcccccd, 0x3dcccccd, 0x3f4b5918},
    {0x42f6e979, 0xc0200000, 0x36c62384}, {0x402df854, 0x40490fdb, 0x41b92023}, {0x41b4f3ab, 0x3f74d3e4, 0x419decd7},
    {0x4238d795, 0xbf0cb283, 0x3df91c05}, {0x41cb22f2, 0x3fb2f6d1, 0x42b815ca}, {0x4113ba70, 0x3e431c74, 0x3fc37fc7},
    {0x41fbf3fe, 0x40960111, 0x4b20f0ea}, {0x409698f8, 0xc049512e, 0x3bfae92d}, {0x409112a7, 0x409e89ba, 0x44df689c},
    {0x420ab00d, 0xc0ea8ea9, 0x2cb551a1}, {0x4244704e, 0x40edf4bb, 0x545b2224}, {0x4202c8d5, 0x3fecac24, 0x441dd9fb},
    {0x40fbfd95, 0xc0f851d3, 0x33ee522d}, {0x41d35a3e, 0xc0e18284, 0x2ed1c217}, {0x41182aa7, 0xc084200c, 0x38bfbf7a},
    {0x3fc08750, 0xbf13b975, 0x3f4a45df}, {0x41b03663, 0x40af529c, 0x4bade38c}, {0x41cfa64f, 0x400fa8a1, 0x44bad08e},
    {0x41c7e8c5, 0x4026592c, 0x45863b28}, {0x41b6ee94, 0xc0632944, 0x377b6969}, {0x424787ff, 0x40fdcb4b, 0x55d508f3},
    {0x42280b09, 0x4054cc0c, 0x4873f30d}, {0x417c38c6, 0xc08a693b, 0x36dd895b}, {0x41673b62, 0xc0dc0baa, 0x32357ea9},
    {0x421941f1, 0xbfcbfb30, 0x3b447092}, {0x42295115, 0xbfe86b98, 0x3a91d7ae},
};

// Comparing bits is stricter than comparing floats. (-0.0) cubed must keep its sign and give
// 0x80000000, and an invalid power such as (-2) to the 0.5 must give exactly 0x7fc00000; a NaN
// with its sign bit set or another payload fails.
TEST(KELO_POWF_SUITE, MatchesTheGoldenTableBitForBit) {
  for (const Golden& g : GOLDEN) {
    const float r = kelo_platform::crt::powf(std::bit_cast<float>(g.x), std::bit_cast<float>(g.y));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(r), g.result)
        << std::hex << "powf(0x" << g.x << ", 0x" << g.y << ") = " << std::bit_cast<float>(g.x) << "^"
        << std::bit_cast<float>(g.y);
  }
}

// The power rounded from long double is the correctly rounded float except in the hardest cases:
// nearly every result must equal it, and none may be more than one ulp away.
TEST(KELO_POWF_SUITE, AgreesWithTheLongDoublePower) {
  // The fixed seed makes a run repeatable with the same standard library, so a reported pair can
  // be reproduced.
  std::mt19937 rng(20261218);
  // Two kinds of input are mixed. Bases up to 64 with exponents up to 12 in size cover ordinary
  // results, the largest near 2 to the 72nd. Bases near one with exponents up to 300 in size
  // magnify any error in the logarithm of the base, while the results stay finite: 0.9 to the -300
  // is about 5e13.
  std::uniform_real_distribution<float> base(0.0f, 64.0f), exponent(-12.0f, 12.0f), near_one(0.9f, 1.1f),
      large(-300.0f, 300.0f);
  int differ = 0;
  const int n = 200000;
  for (int i = 0; i < n; ++i) {
    float x, y;
    if (i % 2) {
      x = base(rng);
      y = exponent(rng);
    } else {
      x = near_one(rng);
      y = large(rng);
    }
    const float r = kelo_platform::crt::powf(x, y);
    // The power is computed in long double and rounded to float once at the end, so the reference
    // is more precise than the result under test wherever long double is wider than float.
    const float ref = static_cast<float>(std::pow(static_cast<long double>(x), static_cast<long double>(y)));
    // Only results that differ reach the ulp check; equal infinities and zeros pass here.
    if (std::bit_cast<std::uint32_t>(r) != std::bit_cast<std::uint32_t>(ref)) {
      ++differ;
      // Neither distribution yields a negative base, so no result has its sign bit set, and
      // neighbouring floats have neighbouring bit patterns: the integer difference is the distance
      // in ulps. 0x3f800000 and 0x3f800001 are 1 apart, and so are the largest finite float and
      // infinity. Widening to 64 signed bits first keeps the subtraction from wrapping.
      const auto a = static_cast<std::int64_t>(std::bit_cast<std::uint32_t>(r));
      const auto b = static_cast<std::int64_t>(std::bit_cast<std::uint32_t>(ref));
      EXPECT_LE(std::llabs(a - b), 1) << x << "^" << y << " = " << r << ", reference " << ref;
    }
  }
  // With 200000 samples this allows 20 results that are one ulp off.
  EXPECT_LE(differ, n / 10000) << differ << " of " << n << " results differ from the reference";
}

}  // namespace
