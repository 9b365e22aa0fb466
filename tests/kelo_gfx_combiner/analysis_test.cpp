/*
 * Checks what the combiner code derives from a draw's state without drawing: the unpacking of the
 * 56-bit mux, the texels and LOD fraction a key needs, whether a draw can leave any mark, and key
 * equality and hashing. The tests build selectors per cycle, pack them with pack_mux and ask the
 * resulting key. Most tables start from a cycle that reads nothing and change a selector or two,
 * so a wrong answer points at those selectors. One-cycle mode reads the second cycle alone, which
 * is why one-cycle rows put their selectors in c1.
 */
#include "kelo_gfx/combiner.h"

#include <gtest/gtest.h>

#include <optional>
#include <unordered_set>

namespace {

using namespace kelo_gfx::combiner;

// Selectors of a cycle that reads nothing: (0 - 0) * 0 + 0 on both colour and alpha, with zero
// operands (colour A 15, B 15, C 31, D 7; alpha 7).
constexpr CycleSelectors NOTHING = {15, 15, 31, 7, 7, 7, 7, 7};
// The one-texture modulate: TEXEL0 * SHADE on colour and alpha.
constexpr CycleSelectors MODULATE = {1, 15, 4, 7, 1, 7, 4, 7};

// Works on its own copy, so the shared constants stay as they are and calls can be nested to
// change two selectors.
CycleSelectors with(CycleSelectors s, Selector which, std::uint8_t value) {
  s[which] = value;
  return s;
}

TEST(CombinerSelectors, BitPositions) {
  // Each selector's lowest bit, where the RDP's G_SETCOMBINE words put it.
  struct Case {
    int cycle;
    Selector which;
    int bit;
  } cases[] = {
      {0, SEL_COLOR_A, 52}, {0, SEL_COLOR_B, 28}, {0, SEL_COLOR_C, 47}, {0, SEL_COLOR_D, 15},
      {0, SEL_ALPHA_A, 44}, {0, SEL_ALPHA_B, 12}, {0, SEL_ALPHA_C, 41}, {0, SEL_ALPHA_D, 9},
      {1, SEL_COLOR_A, 37}, {1, SEL_COLOR_B, 24}, {1, SEL_COLOR_C, 32}, {1, SEL_COLOR_D, 6},
      {1, SEL_ALPHA_A, 21}, {1, SEL_ALPHA_B, 3},  {1, SEL_ALPHA_C, 18}, {1, SEL_ALPHA_D, 0},
  };
  for (const auto& c : cases) {
    // One bit is set at a time, and all sixteen selectors of both cycles are read back. Just the
    // named one may become 1: a wrong shift gives 0 or a larger power of two, and an overlapping
    // field shows up as a second non-zero selector.
    const std::uint64_t mux = 1ULL << c.bit;
    for (int cycle = 0; cycle < 2; ++cycle) {
      const CycleSelectors s = cycle_selectors(mux, cycle);
      for (std::size_t i = 0; i < 8; ++i) {
        const bool expect = cycle == c.cycle && i == c.which;
        EXPECT_EQ(s[i], expect ? 1 : 0) << "bit " << c.bit << " cycle " << cycle << " sel " << i;
      }
    }
  }
  // Field widths: all ones in every field is the whole 56-bit mux.
  const CycleSelectors ones = {15, 15, 31, 7, 7, 7, 7, 7};
  // A cycle takes 4 + 4 + 5 bits for colour A, B and C, and 3 for each of the other five: 28 bits,
  // 56 for both. The top byte of the 64 must stay clear.
  EXPECT_EQ(pack_mux(ones, ones), 0x00FF'FFFF'FFFF'FFFFULL);
  // The two cycles differ in every selector, so mixing them up in packing or unpacking can't pass.
  const CycleSelectors c0 = {3, 5, 17, 2, 6, 1, 0, 4}, c1 = {9, 2, 13, 6, 2, 3, 5, 1};
  const std::uint64_t mux = pack_mux(c0, c1);
  EXPECT_EQ(cycle_selectors(mux, 0), c0);
  EXPECT_EQ(cycle_selectors(mux, 1), c1);
}

TEST(CombinerAnalysis, TexelsUsed) {
  // The expected pair is {texel 0, texel 1}. Selector 1 names texel 0 and 2 names texel 1, but in
  // the second cycle of two-cycle mode they trade places, so MODULATE in both cycles reads both
  // texels. Values 8 and 9 mean texel alpha in colour C alone, and follow the same swap.
  struct Case {
    const char* what;
    CycleSelectors c0, c1;
    bool two_cycle;
    TexelUse expect;
  } cases[] = {
      {"one-cycle modulate", NOTHING, MODULATE, false, {true, false}},
      {"one cycle reads only cycle 1", MODULATE, NOTHING, false, {false, false}},
      {"two-cycle TEXEL0 in cycle 1 reads texel 1", NOTHING, MODULATE, true, {false, true}},
      {"two-cycle TEXEL1 in cycle 1 reads texel 0", NOTHING, with(NOTHING, SEL_COLOR_D, 2), true, {true, false}},
      {"two-cycle cycle 0 unswapped", with(NOTHING, SEL_ALPHA_B, 2), NOTHING, true, {false, true}},
      {"colour C 8 is texel 0 alpha", NOTHING, with(NOTHING, SEL_COLOR_C, 8), false, {true, false}},
      {"colour C 9 is texel 1 alpha", NOTHING, with(NOTHING, SEL_COLOR_C, 9), false, {false, true}},
      {"colour C 9 swapped", NOTHING, with(NOTHING, SEL_COLOR_C, 9), true, {true, false}},
      {"colour A 8 is zero, not texel 0 alpha", NOTHING, with(NOTHING, SEL_COLOR_A, 8), false, {false, false}},
      {"alpha C 1", NOTHING, with(NOTHING, SEL_ALPHA_C, 1), false, {true, false}},
      {"alpha D 2", NOTHING, with(NOTHING, SEL_ALPHA_D, 2), false, {false, true}},
      {"both cycles", MODULATE, MODULATE, true, {true, true}},
      {"shade only", NOTHING, {4, 15, 31, 4, 7, 7, 7, 4}, false, {false, false}},
  };
  for (const auto& c : cases) {
    const CombinerKey key{pack_mux(c.c0, c.c1), c.two_cycle};
    EXPECT_EQ(key.texels_used(), c.expect) << c.what;
  }
}

TEST(CombinerAnalysis, UsesLodFraction) {
  // The fraction matters only if A - B isn't zero, since (A - B) * C drops out otherwise. A and B
  // must be compared by what they select and not by number: 6 is one in A but counts as zero in B,
  // so 6 and 6 differ while A 8 and B 6 cancel.
  const CycleSelectors lf_colour = {1, 2, 13, 7, 7, 7, 7, 7};  // (t0 - t1) * lf
  struct Case {
    const char* what;
    CycleSelectors c0, c1;
    bool two_cycle;
    bool expect;
  } cases[] = {
      {"colour C 13 with A != B", NOTHING, lf_colour, false, true},
      {"colour C 13 with A = B (TEXEL0)", NOTHING, with(with(lf_colour, SEL_COLOR_A, 1), SEL_COLOR_B, 1), false, false},
      {"A 6 (one) and B 6 (key centre) differ", NOTHING, with(with(lf_colour, SEL_COLOR_A, 6), SEL_COLOR_B, 6), false,
       true},
      {"A 7 (noise) and B 7 (K4) differ", NOTHING, with(with(lf_colour, SEL_COLOR_A, 7), SEL_COLOR_B, 7), false, true},
      {"A 8 and B 6 are both zero", NOTHING, with(with(lf_colour, SEL_COLOR_A, 8), SEL_COLOR_B, 6), false, false},
      {"A 12 and B 15 are both zero", NOTHING, with(with(lf_colour, SEL_COLOR_A, 12), SEL_COLOR_B, 15), false, false},
      {"A 6 and B 9 differ", NOTHING, with(with(lf_colour, SEL_COLOR_A, 6), SEL_COLOR_B, 9), false, true},
      {"alpha C 0 with A != B", NOTHING, {15, 15, 31, 7, 1, 7, 0, 7}, false, true},
      {"alpha C 0 with A = B", NOTHING, {15, 15, 31, 7, 3, 3, 0, 7}, false, false},
      {"cycle 0 ignored in one-cycle mode", lf_colour, NOTHING, false, false},
      {"cycle 0 counts in two-cycle mode", lf_colour, NOTHING, true, true},
      {"cycle 1 counts in two-cycle mode", NOTHING, lf_colour, true, true},
      {"modulate", NOTHING, MODULATE, false, false},
  };
  for (const auto& c : cases) {
    const CombinerKey key{pack_mux(c.c0, c.c1), c.two_cycle};
    EXPECT_EQ(key.uses_lod_fraction(), c.expect) << c.what;
  }
}

// A cycle whose colour is nothing and whose alpha is (A - B) * C + D.
constexpr CycleSelectors alpha(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return {15, 15, 31, 7, a, b, c, d};
}

constexpr BlendCycle OVER{0, 0, 1, 0};  // pixel * alpha + memory * (1 - alpha)

// A one-cycle Normal-mode key; `first` makes it two-cycle with that first cycle.
ShaderKey shader(CycleSelectors cycle, BlendKind kind = BlendKind::Alpha, BlendCycle last = OVER,
                 AlphaTest test = AlphaTest::None, std::optional<CycleSelectors> first = std::nullopt) {
  ShaderKey k;
  // Without `first`, the unused first slot is filled with NOTHING and two_cycle stays false;
  // giving it sets both the selectors and the mode.
  k.combiner = {pack_mux(first.value_or(NOTHING), cycle), first.has_value()};
  k.blend.kind = kind;
  k.blend.last = last;
  k.blend.alpha_test = test;
  return k;
}

TEST(CombinerAnalysis, FullyTransparent) {
  // Alpha selectors: 0 combined (C: LOD fraction), 1 texel 0, 3 primitive, 4 shade, 5 environment,
  // 6 one (C: primitive LOD fraction), 7 zero.
  const CycleSelectors SHADE = alpha(7, 7, 7, 4), PRIM = alpha(7, 7, 7, 3), COMBINED = alpha(7, 7, 7, 0);
  constexpr BlendKind OPAQUE = BlendKind::Opaque;
  // The answer comes from the range the alpha can take, with a texel and the LOD fraction anywhere
  // in 0 to 1. (texel 0 - 1) * primitive 1 spans -1 to 0, never above 0, so it's transparent; (1 -
  // 0) * LOD fraction can reach 1, so it isn't. An alpha of 0 hides a draw only when blending uses
  // it or an alpha test discards it: an unblended draw still writes its colour.
  struct Case {
    const char* what;
    ShaderKey key;
    AlphaInputs in;  // shade range, prim, env, fog, blend, prim LOD fraction
    bool transparent;
  } cases[] = {
      {"shade alpha 0, blended", shader(SHADE), {}, true},
      {"shade alpha up to 0.5, blended", shader(SHADE), {{0, 0.5f}}, false},
      {"primitive alpha 1 over a shade alpha of 0", shader(PRIM), {{0, 0}, 1}, false},
      {"primitive alpha 0, blended", shader(PRIM), {{0, 0}, 0}, true},
      {"alpha 0 but not blended: the colour is written", shader(SHADE, OPAQUE, {}), {}, false},
      {"texel 0 times a shade alpha of 0", shader(alpha(1, 7, 4, 7)), {}, true},
      {"texel 0 times primitive alpha 1", shader(alpha(1, 7, 3, 7)), {{0, 0}, 1}, false},
      {"(texel 0 - 1) * primitive never rises above 0", shader(alpha(1, 6, 3, 7)), {{0, 0}, 1}, true},
      {"(primitive - environment) * LOD fraction", shader(alpha(3, 5, 0, 7)), {{0, 0}, 1, 0}, false},
      {"primitive * primitive LOD fraction 0", shader(alpha(3, 7, 6, 7)), {{0, 0}, 1, 0, 0, 0, 0}, true},
      {"environment alpha 0", shader(alpha(7, 7, 7, 5)), {{0, 0}, 1, 0}, true},
      {"two cycles: primitive 1, then combined",
       shader(COMBINED, BlendKind::Alpha, OVER, AlphaTest::None, PRIM),
       {{0, 0}, 1},
       false},
      {"two cycles: shade 0, then combined",
       shader(COMBINED, BlendKind::Alpha, OVER, AlphaTest::None, SHADE),
       {},
       true},
      {"one cycle: combined is 0", shader(COMBINED), {{0, 0}, 1}, true},
      {"threshold above the alpha discards all",
       shader(PRIM, OPAQUE, {}, AlphaTest::Threshold),
       {{0, 0}, 0.2f, 0, 0, 0.5f},
       true},
      {"threshold below the alpha", shader(PRIM, OPAQUE, {}, AlphaTest::Threshold), {{0, 0}, 0.6f, 0, 0, 0.5f}, false},
      // The test discards only below its threshold, as the shader does: an alpha at it is drawn.
      {"threshold equal to the alpha",
       shader(PRIM, OPAQUE, {}, AlphaTest::Threshold),
       {{0, 0}, 0.5f, 0, 0, 0.5f},
       false},
      {"coverage edge below a half", shader(PRIM, OPAQUE, {}, AlphaTest::CoverageEdge), {{0, 0}, 0.4f}, true},
      {"coverage edge at a half", shader(PRIM, OPAQUE, {}, AlphaTest::CoverageEdge), {{0, 0}, 0.5f}, false},
      {"coverage blend below an eighth", shader(PRIM, OPAQUE, {}, AlphaTest::CoverageBlend), {{0, 0}, 0.1f}, true},
      {"coverage blend at an eighth", shader(PRIM, OPAQUE, {}, AlphaTest::CoverageBlend), {{0, 0}, 0.125f}, false},
      {"coverage blend from an eighth", shader(PRIM, OPAQUE, {}, AlphaTest::CoverageBlend), {{0, 0}, 0.2f}, false},
      {"blended by shade alpha 0", shader(PRIM, BlendKind::Alpha, {0, 2, 1, 0}), {{0, 0}, 1}, true},
      {"blended by fog alpha 0", shader(PRIM, BlendKind::Alpha, {0, 1, 1, 0}), {{0, 0}, 1}, true},
      {"blended by alpha 0", shader(PRIM, BlendKind::Alpha, {0, 3, 1, 0}), {{0, 0}, 1}, true},
      {"keeps the colour there", shader(PRIM, BlendKind::KeepDst, {1, 0, 1, 0}), {{0, 0}, 1}, true},
  };
  // The expected value must be true only when nothing at all can show; a draw that might show
  // something has to come out false.
  for (const Case& c : cases) EXPECT_EQ(fully_transparent(c.key, c.in), c.transparent) << c.what;

  // Coverage as alpha blends with alpha 1 whatever the combiner gives; other modes never count.
  ShaderKey key = shader(SHADE);
  // Establishes that this key is transparent first, so that the two changes below are what turns
  // the answer.
  ASSERT_TRUE(fully_transparent(key, {}));
  key.alpha_cvg_sel = true;
  EXPECT_FALSE(fully_transparent(key, {}));
  key.alpha_cvg_sel = false;
  key.mode = DrawMode::Fill;
  EXPECT_FALSE(fully_transparent(key, {}));
  // One-cycle mode reads the second cycle's selectors alone: a first cycle's primitive 1 is not read.
  key = shader(COMBINED);
  // Replaces the mux but leaves two_cycle false. The primitive alpha of 1 now sits in the unread
  // first cycle, and "combined" has no earlier result to take, so it counts as 0.
  key.combiner.mux = pack_mux(PRIM, COMBINED);
  EXPECT_TRUE(fully_transparent(key, {{0, 0}, 1}));
  // The combined range itself: a texel times primitive 0.5 plus environment 0.25.
  EXPECT_EQ(combined_alpha({pack_mux(NOTHING, alpha(1, 7, 3, 5)), false}, {{0, 0}, 0.5f, 0.25f}),
            (AlphaRange{0.25f, 0.75f}));
}

TEST(CombinerKeys, EqualityAndHashing) {
  PipelineKey base;
  base.shader.combiner = {pack_mux(NOTHING, MODULATE), false};
  base.shader.blend.last = {0, 0, 1, 0};
  std::vector<PipelineKey> keys;
  keys.push_back(base);
  // Each call adds a key that differs from base in one setting, since it starts again from base
  // and not from the key before. A new field in the key needs a line here to be covered.
  auto vary = [&](auto change) {
    PipelineKey k = base;
    change(k);
    keys.push_back(k);
  };
  vary([](PipelineKey& k) { k.shader.combiner.two_cycle = true; });
  vary([](PipelineKey& k) { k.shader.combiner.mux ^= 1; });
  vary([](PipelineKey& k) { k.shader.mode = DrawMode::Copy; });
  vary([](PipelineKey& k) { k.shader.alpha_cvg_sel = true; });
  // An absent pre cycle, a default one and one with its own values are three different keys. The
  // hash has to include whether pre is present, or a default cycle could pass for none.
  vary([](PipelineKey& k) { k.shader.blend.pre = BlendCycle{}; });
  vary([](PipelineKey& k) { k.shader.blend.pre = BlendCycle{0, 0, 1, 0}; });
  vary([](PipelineKey& k) { k.shader.blend.last.b = 3; });
  vary([](PipelineKey& k) { k.shader.blend.last.p = 2; });
  vary([](PipelineKey& k) { k.shader.blend.kind = BlendKind::KeepDst; });
  vary([](PipelineKey& k) { k.shader.blend.alpha_test = AlphaTest::CoverageEdge; });
  vary([](PipelineKey& k) { k.depth.test = true; });
  vary([](PipelineKey& k) { k.depth.write = true; });
  vary([](PipelineKey& k) { k.depth.decal = true; });
  vary([](PipelineKey& k) { k.cull = 2; });

  std::unordered_set<PipelineKey> set(keys.begin(), keys.end());
  // Base and fourteen variations: all fifteen must survive in the set, which drops a key that
  // equals one already there.
  EXPECT_EQ(set.size(), keys.size());
  std::unordered_set<std::size_t> hashes;
  // Stricter than a hash has to be, as unequal keys may share a value in general. For this fixed
  // list a collision most likely means a field was left out.
  for (const auto& k : keys) hashes.insert(std::hash<PipelineKey>{}(k));
  EXPECT_EQ(hashes.size(), keys.size()) << "every field takes part in the hash";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // Compares every pair in both orders, so equality must hold on the diagonal and nowhere else,
    // which also checks that it's symmetric.
    for (std::size_t j = 0; j < keys.size(); ++j) EXPECT_EQ(keys[i] == keys[j], i == j) << i << " " << j;
    // Equal keys must hash alike, or a lookup with a rebuilt key would miss the entry stored under
    // the first one.
    const PipelineKey copy = keys[i];
    EXPECT_EQ(std::hash<PipelineKey>{}(copy), std::hash<PipelineKey>{}(keys[i]));
    EXPECT_TRUE(set.contains(copy));
  }
}

}  // namespace
