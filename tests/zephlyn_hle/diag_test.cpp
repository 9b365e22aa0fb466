// The texts of the frame diagnostics over hand-made draw lists.
#include "zephlyn/hle/diag.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace zephlyn::hle;

// Text is split at commas and a piece counts only if all of it is a number, so a bad piece is
// dropped and the ones after it are still read. In "10, 20" the second piece is " 20", whose space
// rules it out, leaving {10}. A leading plus is accepted, a minus is not. 18446744073709551616 is
// one past UINT64_MAX, so it is dropped rather than wrapped, and the 3 behind it is kept.
TEST(NumberList, PiecesAreNotTrimmed) {
  struct Case {
    std::string_view text;
    std::vector<uint64_t> numbers;
  } cases[] = {
      {"10,20", {10, 20}},
      {"10, 20", {10}},
      {" 10,20", {20}},
      {"+5,7", {5, 7}},
      {"", {}},
      {",,", {}},
      {"1,x,2", {1, 2}},
      {"-1,4", {4}},
      {"1.5,2", {2}},
      {"18446744073709551615", {UINT64_MAX}},
      {"18446744073709551616,3", {3}},
      {"10,20,30,", {10, 20, 30}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_number_list(c.text), c.numbers) << c.text;

  // The cursor keeps its place between calls. The second call passes over the empty piece and "x"
  // to reach 8, and a cursor that has run out goes on giving nullopt.
  NumberCursor cursor{"7,,x,8"};
  EXPECT_EQ(next_number(cursor), 7u);
  EXPECT_EQ(next_number(cursor), 8u);
  EXPECT_EQ(next_number(cursor), std::nullopt);
  EXPECT_EQ(next_number(cursor), std::nullopt);
}

// A pixel needs exactly two numbers, x below the width and y below the height: 639,479 is the last
// one in 640 x 480.
TEST(NumberList, TracedPixel) {
  using P = std::optional<std::pair<uint32_t, uint32_t>>;
  EXPECT_EQ(traced_pixel("10,20", 640, 480), P({10, 20}));
  EXPECT_EQ(traced_pixel("639,479", 640, 480), P({639, 479}));
  EXPECT_EQ(traced_pixel("640,0", 640, 480), std::nullopt);
  EXPECT_EQ(traced_pixel("0,480", 640, 480), std::nullopt);
  EXPECT_EQ(traced_pixel("10, 20", 640, 480), std::nullopt);  // the second piece is no number
  // A third number voids the whole text; the first two are not taken on their own.
  EXPECT_EQ(traced_pixel("1,2,3", 640, 480), std::nullopt);
  // An empty picture has no pixels, so even 0,0 is out of range.
  EXPECT_EQ(traced_pixel("0,0", 0, 0), std::nullopt);
  EXPECT_EQ(traced_pixel(std::nullopt, 640, 480), std::nullopt);
}

kelo_gfx::DrawList two_draws() {
  kelo_gfx::DrawList list;
  // Nine vertices cover both draws: 0-2 for the first and 3-8 for the second.
  list.vertices.resize(9);
  kelo_gfx::Draw a;
  a.first = 0;
  a.count = 3;
  a.is_triangle = true;
  a.hud = true;
  a.hud_element = 3;
  a.anchor = 0;
  a.scissor = {0, 0, 320, 240};
  // Texture keys are printed in decimal, so this one appears as 4660.
  a.tex0.key = 0x1234;
  a.tex0.bilinear = 1;
  a.uniforms.prim = {1, 0.5f, 0.25f, 1};
  a.uniforms.blend = {0, 0, 0, 0.125f};
  a.pipeline.shader.mode = kelo_gfx::combiner::DrawMode::Normal;
  a.pipeline.shader.combiner.mux = 0x00fc1e0bfffffe38ull;
  // A set value prints as Some(...); the second draw leaves it unset to show None.
  a.pipeline.shader.blend.pre = kelo_gfx::combiner::BlendCycle{0, 0, 1, 0};
  a.pipeline.shader.blend.kind = kelo_gfx::combiner::BlendKind::Alpha;
  a.pipeline.shader.blend.alpha_test = kelo_gfx::combiner::AlphaTest::Threshold;
  a.pipeline.depth = {true, false, true};
  a.pipeline.cull = 2;
  kelo_gfx::Draw b;
  b.first = 3;
  b.count = 6;
  b.kind = kelo_gfx::DrawKind::FullWidth;
  b.band_x = {10, 310};
  b.anchor = 2;
  b.scissor = {10, 8, 310.5f, 222};
  b.tex1.key = 99;
  b.tex1.bilinear = 0;
  b.pipeline.shader.mode = kelo_gfx::combiner::DrawMode::Fill;
  // 0.1f has to print as 0.1, without the extra digits it would show if widened to double.
  b.uniforms.env = {0.1f, 0, 0, 1};
  list.draws = {a, b};
  return list;
}

TEST(DrawLines, EveryFieldInItsDebugForm) {
  const kelo_gfx::DrawList list = two_draws();
  EXPECT_EQ(draw_lines(list),
            "draw 0: verts 0+3 3d=true wide Fixed Left hud true elem 3 scissor [0.0, 0.0, 320.0, 240.0] "
            "PipelineKey { shader: ShaderKey { mode: Normal, combiner: CombinerKey { mux: 0x00fc1e0bfffffe38, "
            "two_cycle: false }, blend: BlendState { pre: Some(BlendCycle { p: 0, a: 0, m: 1, b: 0 }), "
            "last: BlendCycle { p: 0, a: 0, m: 0, b: 0 }, kind: Alpha, alpha_test: Threshold }, "
            "alpha_cvg_sel: false }, cull: 2, depth: DepthState { test: true, write: false, decal: true } } "
            "tex [Some(4660), None] prim [1.0, 0.5, 0.25, 1.0] env [0.0, 0.0, 0.0, 0.0] "
            "blend [0.0, 0.0, 0.0, 0.125]\n"
            "draw 1: verts 3+6 3d=false wide Stretch([10.0, 310.0]) Right hud false elem 0 "
            "scissor [10.0, 8.0, 310.5, 222.0] "
            "PipelineKey { shader: ShaderKey { mode: Fill, combiner: CombinerKey { mux: 0x0000000000000000, "
            "two_cycle: false }, blend: BlendState { pre: None, last: BlendCycle { p: 0, a: 0, m: 0, b: 0 }, "
            "kind: Opaque, alpha_test: None }, alpha_cvg_sel: false }, cull: 0, "
            "depth: DepthState { test: false, write: false, decal: false } } "
            "tex [None, Some(99)] prim [0.0, 0.0, 0.0, 0.0] env [0.1, 0.0, 0.0, 1.0] blend [0.0, 0.0, 0.0, 0.0]\n");
  EXPECT_EQ(draw_lines(kelo_gfx::DrawList{}), "");
  kelo_gfx::Draw centre;
  // rfind with position 0 can match only at the start of the line, so a result of 0 means the line
  // begins with this text.
  EXPECT_EQ(draw_line(7, centre).rfind("draw 7: verts 0+0 3d=false wide Fixed Centre hud false elem 0 ", 0), 0u);
  centre.kind = kelo_gfx::DrawKind::Widened;
  EXPECT_NE(draw_line(7, centre).find(" wide Extend Centre "), std::string::npos);
}

// A 2 x 1 "render" whose pixel (1, 0) is the colour given for the number of draws in the list.
RenderList fake_render(std::vector<std::array<uint8_t, 4>> by_draws, std::vector<size_t>& seen) {
  // The colours are copied into the closure but `seen` is held by reference, so the caller's
  // vector must outlive the returned function.
  return [by_draws, &seen](const kelo_gfx::DrawList& prefix) {
    seen.push_back(prefix.draws.size());
    // Indexed by draw count including zero, so a list of n draws needs n + 1 colours; at() throws
    // if one is short.
    const auto& c = by_draws.at(prefix.draws.size());
    return std::vector<uint8_t>{0, 0, 0, 0, c[0], c[1], c[2], c[3]};
  };
}

TEST(PixelTrace, OneLinePerChangeAfterEachPrefix) {
  kelo_gfx::DrawList list = two_draws();
  list.draws.push_back(list.draws[0]);
  std::vector<size_t> seen;
  // Unchanged before the first draw and across draw 1: two lines.
  const RenderList changing = fake_render({{0, 0, 0, 0}, {255, 0, 0, 255}, {255, 0, 0, 255}, {0, 9, 0, 255}}, seen);
  // The colour for k draws is the state after draw k - 1. Entry 1 differs from entry 0 and is
  // reported as draw 0, entry 2 repeats it and gives no line, entry 3 is reported as draw 2.
  EXPECT_EQ(pixel_trace(list, 1, 0, 2, changing),
            "pixel (1,0) after draw 0: [255, 0, 0, 255]\n"
            "pixel (1,0) after draw 2: [0, 9, 0, 255]\n");
  EXPECT_EQ(seen, (std::vector<size_t>{0, 1, 2, 3}));
  // A picture that is not transparent black before any draw starts with "after draw -1".
  seen.clear();
  const RenderList opaque = fake_render({{0, 0, 0, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}}, seen);
  EXPECT_EQ(pixel_trace(list, 1, 0, 2, opaque), "pixel (1,0) after draw -1: [0, 0, 0, 255]\n");
  // The prefixes keep the list's vertices and textures.
  seen.clear();
  // Draws refer to vertices by offset (draw 1 starts at 3), so a prefix with fewer vertices would
  // break them.
  pixel_trace(list, 0, 0, 2, [&](const kelo_gfx::DrawList& prefix) {
    EXPECT_EQ(prefix.vertices.size(), list.vertices.size());
    for (size_t i = 0; i < prefix.draws.size(); ++i) EXPECT_EQ(prefix.draws[i].first, list.draws[i].first);
    return std::vector<uint8_t>(8, 0);
  });
}

TEST(HudBoundsLine, SlotsWithBoundsInOrder) {
  kelo_gfx::renderer::HudBoundsSet bounds{};
  // With no valid slot the line still ends in the space after "bounds".
  EXPECT_EQ(hud_bounds_line(60, bounds), "[hud] retrace 60 bounds ");
  // The first value marks the slot as valid. The others are rounded to whole numbers: 10.4 gives
  // 10 and 20.6 gives 21.
  bounds[3] = {1, 10.4f, 20.6f, 300, 40};
  bounds[12] = {1, 0, 0, 1.5f, 2};
  bounds[5] = {0, 1, 1, 2, 2};  // not valid
  EXPECT_EQ(hud_bounds_line(120, bounds), "[hud] retrace 120 bounds 3:[10, 21, 300, 40] 12:[0, 0, 2, 2]");
}

}  // namespace
