#include "kelo_gfx/combiner.h"

namespace kelo_gfx::combiner {

namespace {

struct Field {
  int shift;
  int width;
};

// Bit positions of the eight selectors (colour A, B, C, D, alpha A, B, C, D) of each cycle.
constexpr Field FIELDS[2][8] = {
    {{52, 4}, {28, 4}, {47, 5}, {15, 3}, {44, 3}, {12, 3}, {41, 3}, {9, 3}},
    {{37, 4}, {24, 4}, {32, 5}, {6, 3}, {21, 3}, {3, 3}, {18, 3}, {0, 3}},
};

constexpr std::uint64_t mix64(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h ^= h >> 31;
  h *= 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 29;
  return h;
}

std::uint64_t blend_bits(const BlendCycle& c) {
  return std::uint64_t(c.p) | std::uint64_t(c.a) << 8 | std::uint64_t(c.m) << 16 | std::uint64_t(c.b) << 24;
}

}  // namespace

CycleSelectors cycle_selectors(std::uint64_t mux, int cycle) {
  CycleSelectors s{};
  for (std::size_t i = 0; i < 8; ++i) {
    const Field f = FIELDS[cycle & 1][i];
    s[i] = std::uint8_t((mux >> f.shift) & ((1u << f.width) - 1));
  }
  return s;
}

std::uint64_t pack_mux(const CycleSelectors& cycle0, const CycleSelectors& cycle1) {
  std::uint64_t mux = 0;
  for (int cycle = 0; cycle < 2; ++cycle) {
    const CycleSelectors& s = cycle == 0 ? cycle0 : cycle1;
    for (std::size_t i = 0; i < 8; ++i) {
      const Field f = FIELDS[cycle][i];
      mux |= std::uint64_t(s[i] & ((1u << f.width) - 1)) << f.shift;
    }
  }
  return mux;
}

int CombinerKey::bundles(std::array<CombinerBundle, 2>& out) const {
  if (!two_cycle) {
    out[0] = {cycle_selectors(mux, 1), false};
    return 1;
  }
  out[0] = {cycle_selectors(mux, 0), false};
  out[1] = {cycle_selectors(mux, 1), true};
  return 2;
}

TexelUse CombinerKey::texels_used() const {
  std::array<CombinerBundle, 2> b;
  const int n = bundles(b);
  TexelUse use;
  for (int k = 0; k < n; ++k) {
    // Marks the texel a TEXEL0 (first = true) or TEXEL1 selector names in this bundle.
    auto mark = [&](bool first) {
      if (first != b[k].swap) {
        use.texel0 = true;
      } else {
        use.texel1 = true;
      }
    };
    for (std::size_t i = 0; i < 8; ++i) {
      const std::uint8_t s = b[k].sel[i];
      if (i == kColorC) {
        if (s == 1 || s == 8) mark(true);
        if (s == 2 || s == 9) mark(false);
      } else {
        if (s == 1) mark(true);
        if (s == 2) mark(false);
      }
    }
  }
  return use;
}

bool CombinerKey::uses_lod_fraction() const {
  auto reads_lf = [](const CycleSelectors& s) {
    // Colour A and B reduced to the operands they stand for, so that two selectors meet only when
    // both are the same input or both zero (A 6 is one, B 6 the key centre; A 7 noise, B 7 K4).
    const int a = s[kColorA] < 8 ? s[kColorA] : 255;
    const int b = s[kColorB] < 6 ? s[kColorB] : s[kColorB] == 7 ? 107 : 255;
    if (s[kColorC] == 13 && a != b) return true;
    return s[kAlphaC] == 0 && s[kAlphaA] != s[kAlphaB];
  };
  if (two_cycle && reads_lf(cycle_selectors(mux, 0))) return true;
  return reads_lf(cycle_selectors(mux, 1));
}

std::size_t hash_value(const CombinerKey& k) {
  return std::size_t(mix64(mix64(0, k.mux), k.two_cycle ? 1 : 0));
}

std::size_t hash_value(const BlendState& k) {
  std::uint64_t h = mix64(0, k.pre ? blend_bits(*k.pre) | 1ULL << 40 : 0);
  h = mix64(h, blend_bits(k.last) | std::uint64_t(k.kind) << 48 | std::uint64_t(k.alpha_test) << 56);
  return std::size_t(h);
}

std::size_t hash_value(const ShaderKey& k) {
  std::uint64_t h = mix64(hash_value(k.combiner), hash_value(k.blend));
  return std::size_t(mix64(h, std::uint64_t(k.mode) | std::uint64_t(k.alpha_cvg_sel) << 8));
}

std::size_t hash_value(const PipelineKey& k) {
  const std::uint64_t depth = std::uint64_t(k.depth.test) | std::uint64_t(k.depth.write) << 1 |
                              std::uint64_t(k.depth.decal) << 2 | std::uint64_t(k.cull) << 8;
  return std::size_t(mix64(hash_value(k.shader), depth));
}

}  // namespace kelo_gfx::combiner
