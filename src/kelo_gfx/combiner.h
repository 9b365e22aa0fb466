// Colour combiner and blender: the keys that select a shader and a pipeline, the analysis of a
// combiner setting (which texels and whether the LOD fraction are read), and the generated GLSL
// module of one shader key.
//
// The RDP combiner computes (A - B) * C + D on colour and on alpha, once per cycle; the 64-bit `mux`
// holds the selectors of both cycles exactly as the two words of G_SETCOMBINE give them
// (((word 0 & 0xFFFFFF) << 32) | word 1). Generation is pure string building: no GPU, no state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelo_gfx::combiner {

enum class DrawMode : std::uint8_t { Normal = 0, Fill = 1, Copy = 2, DepthClear = 3, DepthImage = 4 };
enum class BlendKind : std::uint8_t { Opaque = 0, Alpha = 1, KeepDst = 2 };
enum class AlphaTest : std::uint8_t { None = 0, Threshold = 1, CoverageBlend = 2, CoverageEdge = 3 };

// Which of the two texels a combiner reads.
struct TexelUse {
  bool texel0 = false;
  bool texel1 = false;
  friend bool operator==(const TexelUse&, const TexelUse&) = default;
};

// The eight selectors of one combiner cycle, in the order colour A, B, C, D, alpha A, B, C, D.
using CycleSelectors = std::array<std::uint8_t, 8>;
enum Selector : std::size_t {
  SEL_COLOR_A,
  SEL_COLOR_B,
  SEL_COLOR_C,
  SEL_COLOR_D,
  SEL_ALPHA_A,
  SEL_ALPHA_B,
  SEL_ALPHA_C,
  SEL_ALPHA_D
};

// The selectors of cycle 0 or 1 taken from a mux.
CycleSelectors cycle_selectors(std::uint64_t mux, int cycle);
// The mux holding the given selectors of both cycles (each selector masked to its field width).
std::uint64_t pack_mux(const CycleSelectors& cycle0, const CycleSelectors& cycle1);

// One cycle as the shader evaluates it. Under `swap` the texel names are exchanged: the selector
// TEXEL0 reads texel 1 and TEXEL1 reads texel 0 (the second cycle of two-cycle mode).
struct CombinerBundle {
  CycleSelectors sel{};
  bool swap = false;
};

struct CombinerKey {
  std::uint64_t mux = 0;
  bool two_cycle = false;

  // One-cycle mode evaluates the cycle-1 selectors unswapped; two-cycle mode evaluates cycle 0
  // unswapped, then cycle 1 swapped. Returns the number of bundles written (1 or 2).
  int bundles(std::array<CombinerBundle, 2>& out) const;
  // (uses texel 0, uses texel 1) after the swap rule.
  TexelUse texels_used() const;
  // Whether a cycle reads the LOD fraction in a way that can change its result.
  bool uses_lod_fraction() const;

  friend bool operator==(const CombinerKey&, const CombinerKey&) = default;
};

// One blender cycle: p * a + m * b, selectors 0..3 as the RDP numbers them.
struct BlendCycle {
  std::uint8_t p = 0;
  std::uint8_t a = 0;
  std::uint8_t m = 0;
  std::uint8_t b = 0;
  friend bool operator==(const BlendCycle&, const BlendCycle&) = default;
};

struct BlendState {
  std::optional<BlendCycle> pre;  // cycle 0 in two-cycle mode
  BlendCycle last;
  BlendKind kind = BlendKind::Opaque;
  AlphaTest alpha_test = AlphaTest::None;
  friend bool operator==(const BlendState&, const BlendState&) = default;
};

struct ShaderKey {
  DrawMode mode = DrawMode::Normal;
  CombinerKey combiner;
  BlendState blend;
  bool alpha_cvg_sel = false;
  friend bool operator==(const ShaderKey&, const ShaderKey&) = default;
};

struct DepthState {
  bool test = false;
  bool write = false;
  bool decal = false;
  friend bool operator==(const DepthState&, const DepthState&) = default;
};

struct PipelineKey {
  ShaderKey shader;
  DepthState depth;
  std::uint8_t cull = 0;  // 0 none, 1 front, 2 back, 3 both
  friend bool operator==(const PipelineKey&, const PipelineKey&) = default;
};

std::size_t hash_value(const CombinerKey& k);
std::size_t hash_value(const BlendState& k);
std::size_t hash_value(const ShaderKey& k);
std::size_t hash_value(const PipelineKey& k);

// ---- Alpha analysis ----------------------------------------------------------------------------

// The smallest and largest value an alpha takes over the pixels of a draw.
struct AlphaRange {
  float lo = 0.0f;
  float hi = 0.0f;
  friend bool operator==(const AlphaRange&, const AlphaRange&) = default;
};

// What the alpha of a draw is made of: the range of its vertices' shade alpha (the shade is
// interpolated between them) and the alphas of its constant colours, as in the `prim`, `env`, `fog`
// and `blend` uniforms, and the primitive LOD fraction (`lod.x`). Texel alphas and the LOD fraction
// count as anything from 0 to 1.
struct AlphaInputs {
  AlphaRange shade;
  float prim = 0.0f;
  float env = 0.0f;
  float fog = 0.0f;
  float blend = 0.0f;
  float prim_lod_frac = 0.0f;
};

// The range of the alpha the combiner hands to the blender (after each cycle's clamp to 0..1), as
// the generated `combine` computes it from such inputs.
AlphaRange combined_alpha(const CombinerKey& key, const AlphaInputs& in);

// Whether a Normal-mode draw under this key leaves the colour target as it was at every pixel: its
// alpha test discards every fragment, it blends with a source alpha that is 0 everywhere, or it
// keeps the colour that is there. Decided from the ranges alone, so a draw that may show is never
// called transparent. False for the other modes.
bool fully_transparent(const ShaderKey& key, const AlphaInputs& in);

// ---- Canonical keys and the stored form ---------------------------------------------------------

// The key with every field that the generated text does not read set to one fixed value (the
// cycle-0 selectors in one-cycle mode, selectors that name the same operand, the operands of a
// product that drops out, blender fields a branch does not read, the alpha test of modes without
// one), so that keys whose modules are the same text have the same canonical key.
// shader_source(canonical(k), f) == shader_source(k, f) for every key and filter.
ShaderKey canonical(const ShaderKey& key);

// The stored form of a shader key, SHADER_KEY_BYTES bytes: [0] SHADER_KEY_VERSION, [1] mode,
// [2..9] mux (little-endian), [10] flags (bit 0 two-cycle, bit 1 alpha_cvg_sel, bit 2 a first
// blender cycle is present), [11] blend kind, [12] alpha test, [13..16] the first blender cycle's
// p, a, m, b (zero when absent), [17..20] the last cycle's, [21..23] zero.
inline constexpr std::uint8_t SHADER_KEY_VERSION = 1;
inline constexpr std::size_t SHADER_KEY_BYTES = 24;
using ShaderKeyBytes = std::array<std::uint8_t, SHADER_KEY_BYTES>;
ShaderKeyBytes to_bytes(const ShaderKey& key);
// The key of a stored form; nothing for another length or version, or a field out of its range.
std::optional<ShaderKey> from_bytes(std::span<const std::uint8_t> bytes);

// ---- Shader text ------------------------------------------------------------------------------

// Text of the `combine` function of a key: one clamped line per combiner cycle.
std::string combine_expr(const ShaderKey& key);
// Text of the `blend` function.
std::string blend_fn(const BlendState& blend, bool alpha_cvg_sel);
// The whole GLSL module of a key. `n64_filter` selects the console's three-point texture filter.
// The module carries every stage; compile it behind `stage_prelude` of the stage wanted.
std::string shader_source(const ShaderKey& key, bool n64_filter);

// The stages of a module, named after their entry points. `FsDepth` exists for DepthImage only.
enum class Stage : std::uint8_t { VsMain, FsMain, FsDepth };
// The first source string of a stage: the version line and the macro that selects the stage.
std::string_view stage_prelude(Stage stage);

// Bindings of the module. The uniform block `Draw` (instance `u`, std140, 13 vec4) is bound to
// uniform buffer binding 0; `tex0` samples texture unit 0 and `tex1` unit 1, where the renderer
// binds the sampler objects of `samp0` and `samp1`.
inline constexpr std::string_view UNIFORM_BLOCK = "Draw";
inline constexpr unsigned UNIFORM_BINDING = 0;
inline constexpr std::size_t UNIFORM_BLOCK_SIZE = 208;
inline constexpr std::string_view TEXTURE0 = "tex0";
inline constexpr std::string_view TEXTURE1 = "tex1";
inline constexpr unsigned TEXTURE0_UNIT = 0;
inline constexpr unsigned TEXTURE1_UNIT = 1;

}  // namespace kelo_gfx::combiner

template <>
struct std::hash<kelo_gfx::combiner::CombinerKey> {
  std::size_t operator()(const kelo_gfx::combiner::CombinerKey& k) const { return hash_value(k); }
};
template <>
struct std::hash<kelo_gfx::combiner::BlendState> {
  std::size_t operator()(const kelo_gfx::combiner::BlendState& k) const { return hash_value(k); }
};
template <>
struct std::hash<kelo_gfx::combiner::ShaderKey> {
  std::size_t operator()(const kelo_gfx::combiner::ShaderKey& k) const { return hash_value(k); }
};
template <>
struct std::hash<kelo_gfx::combiner::PipelineKey> {
  std::size_t operator()(const kelo_gfx::combiner::PipelineKey& k) const { return hash_value(k); }
};
