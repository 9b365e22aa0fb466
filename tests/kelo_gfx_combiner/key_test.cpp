// Canonical shader keys (keys of one module text meet in one key) and the stored byte form.
#include "kelo_gfx/combiner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace kelo_gfx::combiner;

// The selectors run colour A, B, C, D, then alpha A, B, C, D, for the formula (A - B) * C + D.
// Each number here picks a zero operand, so the cycle yields 0.
constexpr CycleSelectors NOTHING = {15, 15, 31, 7, 7, 7, 7, 7};
constexpr CycleSelectors MODULATE = {1, 15, 4, 7, 1, 7, 4, 7};

// One-cycle mode reads the second cycle's selectors, so a one-cycle case puts the selectors under
// test in c1. The blend is opaque with m at 1, the memory colour, which returns the pixel
// unchanged.
ShaderKey key(const CycleSelectors& c0, const CycleSelectors& c1, bool two_cycle = false) {
  ShaderKey k;
  k.combiner = {pack_mux(c0, c1), two_cycle};
  k.blend = {std::nullopt, {0, 0, 1, 0}, BlendKind::Opaque, AlphaTest::None};
  return k;
}

struct Pair {
  const char* what;
  ShaderKey a, b;
  // Pairs marked false guard the other direction: a canonical form that merged too much would give
  // one key to two different shaders.
  bool same;
};

std::vector<Pair> pairs() {
  std::vector<Pair> out;
  // Takes the key by value, so base, alpha, fill and copy stay unchanged for the pairs that
  // follow.
  auto with = [](ShaderKey k, auto&& change) {
    change(k);
    return k;
  };
  const ShaderKey base = key(NOTHING, MODULATE);
  out.push_back({"one-cycle mode ignores the cycle-0 selectors", base, key(MODULATE, MODULATE), true});
  out.push_back({"two-cycle mode reads them", key(NOTHING, MODULATE, true), key(MODULATE, MODULATE, true), false});
  out.push_back({"colour A 8 and 9 are both no operand", key(NOTHING, {8, 15, 4, 7, 1, 7, 4, 7}),
                 key(NOTHING, {9, 15, 4, 7, 1, 7, 4, 7}), true});
  // (A - B) * C is 0 for any C when A equals B, so both keys reduce to D, here 1 for texel 0.
  out.push_back({"A equal to B drops the product whatever C reads", key(NOTHING, {3, 3, 4, 1, 1, 7, 4, 7}),
                 key(NOTHING, {5, 5, 10, 1, 1, 7, 4, 7}), true});
  // C 6 and C 16 both read zero, so the differing A and B cannot reach the result.
  out.push_back({"no C drops the product", key(NOTHING, {3, 4, 6, 1, 1, 7, 4, 7}),
                 key(NOTHING, {5, 1, 16, 1, 1, 7, 4, 7}), true});
  out.push_back(
      {"a product that stays", key(NOTHING, {3, 4, 1, 1, 1, 7, 4, 7}), key(NOTHING, {3, 4, 2, 1, 1, 7, 4, 7}), false});
  out.push_back({"alpha A equal to B drops the alpha product", key(NOTHING, {1, 15, 4, 7, 3, 3, 4, 7}),
                 key(NOTHING, {1, 15, 4, 7, 5, 5, 1, 7}), true});
  out.push_back({"a kept destination ignores the last blender cycle",
                 with(base,
                      [](ShaderKey& k) {
                        k.blend = {std::nullopt, {0, 0, 1, 0}, BlendKind::KeepDst, {}};
                      }),
                 with(base,
                      [](ShaderKey& k) {
                        k.blend = {std::nullopt, {3, 2, 2, 3}, BlendKind::KeepDst, {}};
                      }),
                 true});
  // A blender cycle lists p, a, m, b. With p 1 the result is the pixel even though m is 2, the
  // blend colour; with m 1 the result is p, and p 0 is the pixel again.
  out.push_back({"an opaque p of 1 returns the pixel as m of 1 with p 0 does",
                 with(base,
                      [](ShaderKey& k) {
                        k.blend.last = {1, 3, 2, 0};
                      }),
                 with(base,
                      [](ShaderKey& k) {
                        k.blend.last = {0, 2, 1, 3};
                      }),
                 true});
  // This holds for the first cycle. In the last cycle of an opaque draw, b 1 means the memory
  // alpha and the result is p alone, with no mix.
  out.push_back({"blender b 1 and 2 both read one",
                 with(base,
                      [](ShaderKey& k) {
                        k.blend.pre = BlendCycle{2, 1, 3, 1};
                      }),
                 with(base,
                      [](ShaderKey& k) {
                        k.blend.pre = BlendCycle{2, 1, 3, 2};
                      }),
                 true});
  out.push_back({"the coverage select is no part of an opaque draw",
                 with(base, [](ShaderKey& k) { k.alpha_cvg_sel = true; }), base, true});
  const ShaderKey alpha = with(base, [](ShaderKey& k) { k.blend.kind = BlendKind::Alpha; });
  // An alpha blend outputs the operand picked by a as its alpha. For a of 0 the select turns c.a
  // into 1.0, so the two texts differ.
  out.push_back({"the coverage select replaces an alpha blend's a of 0",
                 with(alpha, [](ShaderKey& k) { k.alpha_cvg_sel = true; }), alpha, false});
  out.push_back({"but not an a of 1", with(alpha, [](ShaderKey& k) { k.alpha_cvg_sel = true, k.blend.last.a = 1; }),
                 with(alpha, [](ShaderKey& k) { k.blend.last.a = 1; }), true});
  const ShaderKey fill = with(base, [](ShaderKey& k) { k.mode = DrawMode::Fill; });
  out.push_back({"a fill has no alpha test",
                 with(fill, [](ShaderKey& k) { k.blend.alpha_test = AlphaTest::Threshold; }), fill, true});
  const ShaderKey copy = with(base, [](ShaderKey& k) { k.mode = DrawMode::Copy; });
  out.push_back({"a copy knows the threshold",
                 with(copy, [](ShaderKey& k) { k.blend.alpha_test = AlphaTest::Threshold; }), copy, false});
  out.push_back({"but not the coverage tests",
                 with(copy, [](ShaderKey& k) { k.blend.alpha_test = AlphaTest::CoverageEdge; }), copy, true});
  return out;
}

// Ties three things together for each pair: canonicalising leaves the shader text unchanged, the
// two texts are equal exactly when expected, and so are the two canonical keys.
TEST(CanonicalKey, MeetsExactlyWhereTheTextsMeet) {
  for (const Pair& p : pairs()) {
    for (bool n64 : {false, true}) {
      const std::string a = shader_source(p.a, n64), b = shader_source(p.b, n64);
      EXPECT_EQ(shader_source(canonical(p.a), n64), a) << p.what;
      EXPECT_EQ(shader_source(canonical(p.b), n64), b) << p.what;
      EXPECT_EQ(a == b, p.same) << p.what;
    }
    // Checked once, outside the loop, because the filter choice is an argument of shader_source
    // and no part of the key.
    EXPECT_EQ(canonical(p.a) == canonical(p.b), p.same) << p.what;
    // A canonical key must map to itself, or lookups by it would depend on how often it was
    // canonicalised.
    EXPECT_EQ(canonical(canonical(p.a)), canonical(p.a)) << p.what;
  }
}

// Sets all the optional parts and mostly distinct values, so that a swapped or dropped byte shows
// up in the layout test.
ShaderKey full_key() {
  ShaderKey k;
  k.mode = DrawMode::DepthImage;
  k.combiner = {0x0012'3456'789A'BCDEULL, true};
  k.blend = {BlendCycle{1, 2, 3, 0}, {3, 1, 0, 2}, BlendKind::Alpha, AlphaTest::CoverageBlend};
  k.alpha_cvg_sel = true;
  return k;
}

TEST(ShaderKeyBytes, HaveAFixedLayoutAndReadBack) {
  // Byte 0 is the version, 1 the mode, 2 to 9 the mux with its lowest byte first, 10 the flags, 11
  // the blend kind, 12 the alpha test, 13 to 16 the first blender cycle, 17 to 20 the last one,
  // and 21 to 23 are reserved.
  const ShaderKeyBytes want = {1, 4, 0xDE, 0xBC, 0x9A, 0x78, 0x56, 0x34, 0x12, 0x00, 7, 1,
                               2, 1, 2,    3,    0,    3,    1,    0,    2,    0,    0, 0};
  EXPECT_EQ(to_bytes(full_key()), want);
  EXPECT_EQ(from_bytes(want), full_key());
  // Without a first blender cycle its bytes stay zero; the default key reads back too.
  ShaderKey one = full_key();
  one.blend.pre.reset();
  const ShaderKeyBytes b = to_bytes(one);
  // The flags drop from 7 to 3, so the bit worth 4 marks the first blender cycle.
  EXPECT_EQ(b[10], 3);
  EXPECT_EQ((std::vector<std::uint8_t>(b.begin() + 13, b.begin() + 17)), (std::vector<std::uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(from_bytes(b), one);
  EXPECT_EQ(from_bytes(to_bytes(ShaderKey{})), ShaderKey{});
}

TEST(ShaderKeyBytes, RefuseAnotherVersionLengthOrRange) {
  const ShaderKeyBytes good = to_bytes(full_key());
  struct Case {
    const char* what;
    std::size_t at;
    std::uint8_t value;
  };
  // Each case changes one byte of a valid form. The range cases sit one above the highest accepted
  // value: DepthImage is mode 4, so 5 is refused, and 0x0F sets a fourth flag beyond the three in
  // 7.
  const Case cases[] = {{"version 0", 0, 0},           {"version 2", 0, 2},     {"mode 5", 1, 5},
                        {"an unknown flag", 10, 0x0F}, {"blend kind 3", 11, 3}, {"alpha test 4", 12, 4},
                        {"a reserved byte", 23, 1}};
  for (const Case& c : cases) {
    ShaderKeyBytes b = good;
    b[c.at] = c.value;
    EXPECT_FALSE(from_bytes(b)) << c.what;
  }
  ShaderKeyBytes no_pre = good;
  // Accepting this would give one key two byte forms, since the bytes 1, 2, 3 at 13 to 15 would be
  // ignored.
  no_pre[10] = 3;  // no first cycle, yet its bytes are set
  EXPECT_FALSE(from_bytes(no_pre));
  EXPECT_FALSE(from_bytes(std::span(good).first(SHADER_KEY_BYTES - 1)));
}

}  // namespace
