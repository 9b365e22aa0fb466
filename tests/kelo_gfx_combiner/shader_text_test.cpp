/*
 * Pins the GLSL text that the combiner generator writes for a shader key, mostly by exact string
 * comparison. The tests go from the inside out: first the combine function, then the blend
 * function, then the end of the entry points for each draw mode, and last the order of the
 * sections in a whole module. Helpers cut a text into lines and strip the parts that do not vary,
 * so each table holds only what its key decides. Any change in the wording or spacing of the
 * generated code therefore has to be made here too.
 */
#include "kelo_gfx/combiner.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace kelo_gfx::combiner;

constexpr CycleSelectors NOTHING = {15, 15, 31, 7, 7, 7, 7, 7};
constexpr CycleSelectors MODULATE = {1, 15, 4, 7, 1, 7, 4, 7};

std::vector<std::string> lines(const std::string& text) {
  // Checked here because getline returns the same last line with or without its newline, so the
  // comparisons of lines could not notice a missing one.
  EXPECT_TRUE(text.empty() || text.back() == '\n') << "every line ends with a newline";
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The selectors go into the second slot, the one that one-cycle mode reads; the first is filled
// with zero operands.
ShaderKey one_cycle(const CycleSelectors& c) {
  ShaderKey k;
  k.combiner = {pack_mux(NOTHING, c), false};
  return k;
}

ShaderKey two_cycle(const CycleSelectors& c0, const CycleSelectors& c1) {
  ShaderKey k;
  k.combiner = {pack_mux(c0, c1), true};
  return k;
}

// The one line per cycle of a combine function, without the fixed lines around it.
std::vector<std::string> cycle_lines(const ShaderKey& key) {
  std::vector<std::string> l = lines(combine_expr(key));
  // The frame is four lines: signature, start value, return and brace. What is left is one line in
  // one-cycle mode and two in two-cycle mode.
  EXPECT_GE(l.size(), 4u);
  EXPECT_EQ(l.front(), "vec4 combine(vec4 t0, vec4 t1, vec4 shade, float nz, float lf) {");
  EXPECT_EQ(l[1], "    vec4 comb = vec4(0.0);");
  EXPECT_EQ(l[l.size() - 2], "    return comb;");
  EXPECT_EQ(l.back(), "}");
  return {l.begin() + 2, l.end() - 2};
}

// Both parts are clamped together to 0 to 1 at the end of each cycle, so a second cycle reads a
// clamped result of the first.
std::string cycle_line(const std::string& colour, const std::string& alpha) {
  return "    comb = clamp(vec4(" + colour + ", " + alpha + "), vec4(0.0), vec4(1.0));";
}

// B and D are zero operands here, so the text has neither a subtraction nor an addition. The other
// cases rely on the same shortening.
TEST(CombineText, ModulateIsOneMultiply) {
  EXPECT_EQ(combine_expr(one_cycle(MODULATE)),
            "vec4 combine(vec4 t0, vec4 t1, vec4 shade, float nz, float lf) {\n"
            "    vec4 comb = vec4(0.0);\n"
            "    comb = clamp(vec4(t0.rgb * shade.rgb, t0.a * shade.a), vec4(0.0), vec4(1.0));\n"
            "    return comb;\n"
            "}\n");
}

TEST(CombineText, TermsAndSubstitutions) {
  // A number means different things by position. As a colour operand, 7 is noise for A, u.lod.z
  // for B, the combined alpha for C and zero for D. Operands are compared by what they read: A 8
  // and B 6 differ as numbers, but both are zero, so the product goes and D remains. Scalars are
  // wrapped in vec3 in the colour half and stand bare in the alpha half.
  struct Case {
    const char* what;
    CycleSelectors sel;
    std::string colour, alpha;
  } cases[] = {
      {"A = B yields D", {4, 4, 1, 5, 3, 3, 1, 4}, "u.env.rgb", "shade.a"},
      {"A = B and D zero yields zero", {4, 4, 1, 7, 3, 3, 1, 7}, "vec3(0.0)", "0.0"},
      {"A and B both zero", {8, 6, 1, 3, 7, 7, 1, 7}, "u.prim.rgb", "0.0"},
      {"colour C 6 makes the product zero", {1, 2, 6, 4, 1, 7, 7, 6}, "shade.rgb", "1.0"},
      {"colour C 6 with D zero", {1, 2, 6, 7, 7, 7, 7, 7}, "vec3(0.0)", "0.0"},
      {"full term",
       {1, 2, 13, 4, 1, 2, 0, 4},
       "(t0.rgb - t1.rgb) * vec3(lf) + shade.rgb",
       "(t0.a - t1.a) * lf + shade.a"},
      {"A zero negates B", {15, 4, 1, 7, 7, 4, 1, 7}, "(-shade.rgb) * t0.rgb", "(-shade.a) * t0.a"},
      {"constants and noise",
       {6, 7, 14, 6, 6, 7, 6, 6},
       "(vec3(1.0) - vec3(u.lod.z)) * vec3(u.lod.x) + vec3(1.0)",
       "1.0 * u.lod.x + 1.0"},
      {"noise and K5", {7, 15, 15, 7, 0, 7, 5, 7}, "vec3(nz) * vec3(u.lod.w)", "comb.a * u.env.a"},
      {"alpha-as-colour selectors",
       {5, 3, 8, 0, 5, 3, 3, 0},
       "(u.env.rgb - u.prim.rgb) * vec3(t0.a) + comb.rgb",
       "(u.env.a - u.prim.a) * u.prim.a + comb.a"},
      {"colour C 7, 9 .. 12", {1, 15, 7, 7, 7, 7, 7, 7}, "t0.rgb * vec3(comb.a)", "0.0"},
      {"colour C 11", {3, 15, 11, 7, 7, 7, 7, 7}, "u.prim.rgb * vec3(shade.a)", "0.0"},
      {"colour C 12", {3, 15, 12, 7, 7, 7, 7, 7}, "u.prim.rgb * vec3(u.env.a)", "0.0"},
      {"colour C 10", {4, 15, 10, 7, 7, 7, 7, 7}, "shade.rgb * vec3(u.prim.a)", "0.0"},
      {"colour C 16..31 is zero", {1, 15, 20, 7, 7, 7, 7, 7}, "vec3(0.0)", "0.0"},
  };
  for (const auto& c : cases) {
    // Comparing with a list of one line also proves that one-cycle mode writes no line for the
    // first cycle.
    EXPECT_EQ(cycle_lines(one_cycle(c.sel)), std::vector<std::string>{cycle_line(c.colour, c.alpha)}) << c.what;
  }
}

TEST(CombineText, TwoCyclesSwapTheTexelsOfTheSecond) {
  // TEXEL0 in cycle 1 reads t1; COMBINED in cycle 0 reads the zero start, in cycle 1 cycle 0's output.
  const CycleSelectors c0 = {1, 0, 9, 2, 2, 0, 1, 7};
  // Colour A 1 and B 2 come out as t1 - t0, the reverse of what the same numbers give in the first
  // cycle.
  const CycleSelectors c1 = {1, 2, 0, 0, 0, 1, 2, 7};
  EXPECT_EQ(cycle_lines(two_cycle(c0, c1)),
            (std::vector<std::string>{
                cycle_line("(t0.rgb - comb.rgb) * vec3(t1.a) + t1.rgb", "(t1.a - comb.a) * t0.a"),
                cycle_line("(t1.rgb - t0.rgb) * comb.rgb + comb.rgb", "(comb.a - t1.a) * t0.a"),
            }));
  // MODULATE in cycle 1 of two-cycle mode reads texel 1.
  EXPECT_EQ(
      cycle_lines(two_cycle(NOTHING, MODULATE)),
      (std::vector<std::string>{cycle_line("vec3(0.0)", "0.0"), cycle_line("t1.rgb * shade.rgb", "t1.a * shade.a")}));
  // The selector is 1, yet only the second texel counts as used, because the swap is applied
  // first. Taking the number at face value would report the wrong texture.
  EXPECT_EQ(two_cycle(NOTHING, MODULATE).combiner.texels_used(), (TexelUse{false, true}));
}

// The fields of a cycle are p, a, m, b, and the full mix is p * a + m * b. For a, 0 is the pixel's
// alpha, 1 the fog alpha, 2 the shade alpha and 3 zero; for b, 0 is one minus a, 2 is one and 3 is
// zero. An opaque draw whose last cycle names the memory colour or alpha returns a single colour
// with no mix. An alpha draw returns the colour of p and the alpha of a, and a kept destination
// returns alpha 0.
TEST(BlendText, Kinds) {
  // px starts as the combined colour. A first blender cycle overwrites it, so a later p or m of 0
  // reads the result of that cycle and not c.rgb.
  const std::string head = "vec4 blend(vec4 c, vec4 shade) {\n    vec3 px = c.rgb;\n";
  struct Case {
    const char* what;
    BlendState state;
    bool cvg_sel;
    std::string body;
  } cases[] = {
      {"opaque, p = memory",
       {std::nullopt, {1, 0, 0, 0}, BlendKind::Opaque, AlphaTest::None},
       false,
       "    return vec4(px, 1.0);\n"},
      {"opaque, m = memory, p = blend colour",
       {std::nullopt, {2, 0, 1, 0}, BlendKind::Opaque, AlphaTest::None},
       false,
       "    return vec4(u.blend.rgb, 1.0);\n"},
      {"opaque, b = memory alpha, p = fog",
       {std::nullopt, {3, 2, 0, 1}, BlendKind::Opaque, AlphaTest::None},
       false,
       "    return vec4(u.fog.rgb, 1.0);\n"},
      {"opaque, fog mix",
       {std::nullopt, {3, 2, 0, 0}, BlendKind::Opaque, AlphaTest::None},
       false,
       "    px = clamp(u.fog.rgb * shade.a + px * (1.0 - shade.a), vec3(0.0), vec3(1.0));\n"
       "    return vec4(px, 1.0);\n"},
      {"opaque, b = one and zero",
       {std::nullopt, {2, 1, 3, 3}, BlendKind::Opaque, AlphaTest::None},
       false,
       "    px = clamp(u.blend.rgb * u.fog.a + u.fog.rgb * 0.0, vec3(0.0), vec3(1.0));\n"
       "    return vec4(px, 1.0);\n"},
      {"opaque, b = 2 (one)",
       {std::nullopt, {0, 3, 2, 2}, BlendKind::Opaque, AlphaTest::None},
       false,
       "    px = clamp(px * 0.0 + u.blend.rgb * 1.0, vec3(0.0), vec3(1.0));\n"
       "    return vec4(px, 1.0);\n"},
      {"two-cycle pre line first",
       {BlendCycle{3, 2, 0, 0}, {0, 0, 1, 0}, BlendKind::Opaque, AlphaTest::None},
       false,
       "    px = clamp(u.fog.rgb * shade.a + px * (1.0 - shade.a), vec3(0.0), vec3(1.0));\n"
       "    return vec4(px, 1.0);\n"},
      {"alpha", {std::nullopt, {0, 0, 1, 0}, BlendKind::Alpha, AlphaTest::None}, false, "    return vec4(px, c.a);\n"},
      {"alpha with alpha_cvg_sel and a = 0",
       {std::nullopt, {0, 0, 1, 0}, BlendKind::Alpha, AlphaTest::None},
       true,
       "    return vec4(px, 1.0);\n"},
      {"alpha_cvg_sel only replaces a = 0",
       {std::nullopt, {2, 2, 1, 0}, BlendKind::Alpha, AlphaTest::None},
       true,
       "    return vec4(u.blend.rgb, shade.a);\n"},
      {"alpha, fog",
       {std::nullopt, {3, 1, 1, 0}, BlendKind::Alpha, AlphaTest::None},
       false,
       "    return vec4(u.fog.rgb, u.fog.a);\n"},
      {"alpha, a = zero",
       {std::nullopt, {1, 3, 1, 0}, BlendKind::Alpha, AlphaTest::None},
       false,
       "    return vec4(px, 0.0);\n"},
      {"keep destination",
       {BlendCycle{2, 0, 0, 0}, {1, 0, 1, 0}, BlendKind::KeepDst, AlphaTest::None},
       false,
       "    px = clamp(u.blend.rgb * c.a + px * (1.0 - c.a), vec3(0.0), vec3(1.0));\n"
       "    return vec4(px, 0.0);\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(blend_fn(c.state, c.cvg_sel), head + c.body + "}\n") << c.what;
}

// The lines of fs_main from its signature to its closing brace.
std::vector<std::string> function_lines(const std::string& module, const std::string& signature) {
  const std::vector<std::string> all = lines(module);
  std::vector<std::string> out;
  bool in = false;
  for (const auto& l : all) {
    // If the signature does not occur, the result is empty; the depth check below uses this to
    // show that a module has no fs_depth.
    if (l == signature) in = true;
    if (in) out.push_back(l);
    // Only an unindented brace ends the function. The braces of inner blocks are indented and do
    // not match.
    if (in && l == "}") break;
  }
  return out;
}

std::vector<std::string> tail(const std::vector<std::string>& body, std::size_t after_line_starting) {
  // The second argument is an index into body, not a text to search for. It must not exceed the
  // size of body, which the callers assert first.
  return {body.begin() + std::ptrdiff_t(after_line_starting), body.end()};
}

TEST(ShaderText, ModeTails) {
  const std::vector<std::string> alpha_tail = {"    vec4 shade = i.color;",
                                               "    vec4 c = combine(t0, t1, shade, noise(i.pos.xy), lf);"};
  // The threshold has a floor of 0.5 / 255, about 0.002, so with u.blend.a at 0 a fully
  // transparent pixel is still discarded while 1 / 255, about 0.004, stays. Fill and DepthClear
  // test nothing, Copy knows only the threshold and tests t0, as it runs no combiner. The depth
  // modes return their value without dim().
  struct Case {
    DrawMode mode;
    AlphaTest test;
    std::vector<std::string> tail;
  } cases[] = {
      {DrawMode::Normal, AlphaTest::None, {alpha_tail[0], alpha_tail[1], "    return dim(blend(c, shade));", "}"}},
      {DrawMode::Normal,
       AlphaTest::Threshold,
       {alpha_tail[0], alpha_tail[1], "    if (c.a < max(u.blend.a, 0.5 / 255.0)) { discard; }",
        "    return dim(blend(c, shade));", "}"}},
      {DrawMode::Normal,
       AlphaTest::CoverageBlend,
       {alpha_tail[0], alpha_tail[1], "    if (c.a < 1.0 / 8.0) { discard; }", "    return dim(blend(c, shade));",
        "}"}},
      {DrawMode::Normal,
       AlphaTest::CoverageEdge,
       {alpha_tail[0], alpha_tail[1], "    if (c.a < 0.5) { discard; }", "    return dim(blend(c, shade));", "}"}},
      {DrawMode::Fill,
       AlphaTest::Threshold,
       {"    return dim(mod(floor(i.st.x), 2.0) == 1.0 ? i.color : u.fill);", "}"}},
      {DrawMode::Copy,
       AlphaTest::Threshold,
       {"    if (t0.a < max(u.blend.a, 0.5 / 255.0)) { discard; }", "    return dim(t0);", "}"}},
      {DrawMode::Copy, AlphaTest::CoverageEdge, {"    return dim(t0);", "}"}},
      {DrawMode::Copy, AlphaTest::None, {"    return dim(t0);", "}"}},
      {DrawMode::DepthClear, AlphaTest::None, {"    return vec4(0.0);", "}"}},
      {DrawMode::DepthImage,
       AlphaTest::CoverageEdge,
       {alpha_tail[0], alpha_tail[1], "    if (c.a < 0.5) { discard; }", "    return blend(c, shade);", "}"}},
  };
  for (bool n64 : {false, true}) {
    // The prologue and the LOD variant end with the closing brace of the LOD block.
    const std::size_t fixed = n64 ? 26 : 14;
    for (const auto& c : cases) {
      ShaderKey key = one_cycle(MODULATE);
      key.mode = c.mode;
      key.blend.alpha_test = c.test;
      const std::string module = shader_source(key, n64);
      const auto body = function_lines(module, "vec4 fs_main(VOut i) {");
      // Stops the test here, since the index below and tail() need more than this many lines.
      ASSERT_GT(body.size(), fixed) << int(c.mode);
      // Confirms that the fixed count still ends at the LOD block. If the prologue grows or
      // shrinks, this fails with a clear message, and the two counts above have to be adjusted.
      EXPECT_EQ(body[fixed - 1], "    }") << "end of the LOD block, n64 " << n64;
      EXPECT_EQ(tail(body, fixed), c.tail) << "mode " << int(c.mode) << " test " << int(c.test) << " n64 " << n64;
      // Only DepthImage has the depth entry point, ending in the alpha tail and the depth word.
      const auto depth = function_lines(module, "float fs_depth(VOut i) {");
      // The depth entry repeats the combine and alpha test of the colour entry, so both discard
      // the same pixels; only the last line differs.
      if (c.mode == DrawMode::DepthImage) {
        ASSERT_GT(depth.size(), fixed);
        EXPECT_EQ(tail(depth, fixed),
                  (std::vector<std::string>{alpha_tail[0], alpha_tail[1], "    if (c.a < 0.5) { discard; }",
                                            "    return zword_depth(c);", "}"}));
        EXPECT_NE(module.find("float zword_depth(vec4 c) {"), std::string::npos);
      } else {
        EXPECT_TRUE(depth.empty());
        // The helper must be missing as a whole, not just its caller, so the bare name is searched
        // for.
        EXPECT_EQ(module.find("zword_depth"), std::string::npos);
      }
    }
  }
}

// GLSL needs a function to be declared before it is called, so the order of the sections is part
// of what makes the module compile.
TEST(ShaderText, SectionsByFilterAndOrder) {
  ShaderKey key = one_cycle(MODULATE);
  for (bool n64 : {false, true}) {
    const std::string m = shader_source(key, n64);
    const std::size_t header = m.find("layout(std140) uniform Draw {");
    const std::size_t vs = m.find("VOut vs_main(VIn v) {");
    const std::size_t lod = m.find("vec3 rdp_lod(vec2 dx, vec2 dy) {");
    const std::size_t chain = m.find("vec2 chain_uv(vec2 uv0, float l) {");
    const std::size_t texel3 = m.find("vec4 texel3(");
    // Searches for the complete generated function, so the module must contain the same text that
    // the tests above check on its own.
    const std::size_t combine = m.find(combine_expr(key));
    const std::size_t blend = m.find(blend_fn(key.blend, key.alpha_cvg_sel));
    const std::size_t fs = m.find("vec4 fs_main(VOut i) {");
    ASSERT_NE(header, std::string::npos);
    EXPECT_LT(header, vs);
    EXPECT_LT(vs, lod);
    EXPECT_LT(lod, chain);
    EXPECT_NE(combine, std::string::npos);
    EXPECT_LT(chain, combine);
    EXPECT_LT(combine, blend);
    EXPECT_LT(blend, fs);
    // find() returns npos, the largest value, for a missing text. Since fs is found and every
    // other section must come strictly before it, this also proves that none of them is missing.
    EXPECT_NE(fs, std::string::npos);
    if (n64) {
      for (const char* f : {"int wrap_i(", "ivec2 wrap_code(", "vec4 filter3("})
        EXPECT_NE(m.find(f), std::string::npos) << f;
      EXPECT_LT(chain, texel3);
      EXPECT_LT(texel3, combine);
      // Pins the call as well as the helpers: the level of detail goes both into the coordinates
      // and into the filter, and the wrap code comes from u.filt.
      EXPECT_NE(m.find("t0 = texel3(tex0, chain_uv(uv0, lod.x), lod.x, wrap_code(u.filt.z));"), std::string::npos);
    } else {
      EXPECT_EQ(texel3, std::string::npos);
      EXPECT_EQ(m.find("filter3"), std::string::npos);
      EXPECT_EQ(m.find("wrap_i"), std::string::npos);
    }
    // Thirteen vec4 members in the block, in the draw record's order.
    const std::string block =
        "layout(std140) uniform Draw {\n    vec4 screen;\n    vec4 prim;\n    vec4 env;\n    vec4 fog;\n"
        "    vec4 blend;\n    vec4 fill;\n    vec4 lod;\n    vec4 tile0;\n    vec4 size0;\n    vec4 tile1;\n"
        "    vec4 size1;\n    vec4 lodp;\n    vec4 filt;\n} u;\n";
    // The block has to be the very start of the module. Under std140 each vec4 takes 16 bytes, so
    // the order fixes the offsets: fill, the sixth member, lies at byte 80, and the block is 208
    // bytes long. Swapping two members would compile but read the wrong values.
    EXPECT_EQ(m.substr(0, block.size()), block);
  }
}

// The module text starts with the uniform block and has no version line of its own. GLSL wants
// #version before anything else, so the prelude has to go in front, and its one define tells the
// stages apart.
TEST(ShaderText, StagePreludesSelectOneMain) {
  EXPECT_EQ(stage_prelude(Stage::VsMain), "#version 330 core\n#define KELO_VS_MAIN 1\n");
  EXPECT_EQ(stage_prelude(Stage::FsMain), "#version 330 core\n#define KELO_FS_MAIN 1\n");
  EXPECT_EQ(stage_prelude(Stage::FsDepth), "#version 330 core\n#define KELO_FS_DEPTH 1\n");
}

}  // namespace
