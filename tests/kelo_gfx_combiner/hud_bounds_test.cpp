#include "kelo_gfx/hud_bounds.h"
#include "kelo_gfx/draw.h"
#include "kelo_gfx/interp.h"
#include "kelo_gfx/placement.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace kelo_gfx;
using namespace kelo_gfx::renderer;

constexpr std::uint64_t KEY = 0x1234;

// A 4 x 2 texture whose texels x0 <= x < x1 are opaque.
std::shared_ptr<const kelo_formats::TextureImage> texture(int x0, int x1) {
  auto img = std::make_shared<kelo_formats::TextureImage>();
  img->width = 4;
  img->height = 2;
  img->rgba.assign(4 * 2 * 4, 0);
  for (int y = 0; y < 2; ++y) {
    for (int x = x0; x < x1; ++x) img->rgba[(y * 4 + x) * 4 + 3] = 255;
  }
  return img;
}

// Builds draw lists of HUD rectangles on a 320 x 240 target, where console and target pixels agree.
struct ListBuilder {
  DrawList list;

  // A rectangle over console pixels (x0, y0)-(x1, y1) whose texture coordinate s runs from 0 to
  // s_max texels of the 4 x 2 texture (u = s / 4), t over both rows.
  Draw& rect(std::uint8_t slot, std::array<float, 4> r, bool textured = true, float u_max = 1.0f) {
    Draw d;
    d.first = std::uint32_t(list.vertices.size());
    d.count = 6;
    d.hud = true;
    d.hud_element = slot;
    d.anchor = 1;
    d.scissor = {0, 0, 320, 240};
    d.uniforms.tile0 = {1, 1, 0, 0};
    d.uniforms.size0 = {0.25f, 0.5f, 0, 0};
    if (textured) {
      d.tex0.key = KEY;
      d.tex0.width = 4;
      d.tex0.height = 2;
      d.tex0.bilinear = 0;
    }
    const float s1 = 4.0f * u_max;
    auto v = [&](float x, float y, float s, float t) {
      return Vertex{{x, y, 0, 1}, {0, 0, 0, textured ? 0.0f : 1.0f}, {s, t}, NO_CLAMP};
    };
    const Vertex quad[6] = {v(r[0], r[1], 0, 0),  v(r[2], r[1], s1, 0), v(r[0], r[3], 0, 2),
                            v(r[2], r[1], s1, 0), v(r[2], r[3], s1, 2), v(r[0], r[3], 0, 2)};
    list.vertices.insert(list.vertices.end(), std::begin(quad), std::end(quad));
    list.draws.push_back(d);
    return list.draws.back();
  }
};

// Alpha selectors of a cycle (colour nothing): (A - B) * C + D with 3 primitive, 4 shade, 7 zero.
combiner::CycleSelectors alpha_cycle(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return {15, 15, 31, 7, a, b, c, d};
}

// Colour and alpha from the shade, blended over the picture by that alpha.
combiner::ShaderKey shade_alpha_blended() {
  combiner::ShaderKey k;
  k.combiner.mux = combiner::pack_mux(alpha_cycle(7, 7, 7, 4), alpha_cycle(7, 7, 7, 4));
  k.blend.kind = combiner::BlendKind::Alpha;
  k.blend.last = {0, 0, 1, 0};
  return k;
}

HudBoundsSet bounds_of(const DrawList& list, OpaqueBoundsCache& cache) {
  return hud_bounds(list, HudPlacement{0, 0, false, {0, 0}}, 320, 240, cache);
}

// Bounds go through the clip-space round trip of the vertex shader, so they are exact to f32 rounding.
void expect_bounds(const HudBounds& b, std::array<float, 4> want, const char* what) {
  EXPECT_TRUE(b.valid()) << what;
  EXPECT_NEAR(b.x0, want[0], 1e-3f) << what;
  EXPECT_NEAR(b.y0, want[1], 1e-3f) << what;
  EXPECT_NEAR(b.x1, want[2], 1e-3f) << what;
  EXPECT_NEAR(b.y1, want[3], 1e-3f) << what;
}

TEST(HudBounds, TightenedToOpaqueTexels) {
  ListBuilder b;
  b.list.textures[KEY] = texture(0, 2);  // left half opaque
  b.rect(1, {100, 50, 200, 70});
  OpaqueBoundsCache cache;
  const HudBoundsSet got = bounds_of(b.list, cache);
  expect_bounds(got[1], {100, 50, 150, 70}, "left half of 100..200");
  ASSERT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.at(KEY), (OpaqueRect{true, 0, 0, 0.5f, 1}));
  for (std::size_t s = 0; s < HUD_SLOTS; ++s) EXPECT_EQ(got[s].valid(), s == 1) << s;

  // The cache is used from then on: a cached entry stands for the texture.
  cache[KEY] = OpaqueRect{true, 0.5f, 0, 1, 1};
  expect_bounds(bounds_of(b.list, cache)[1], {150, 50, 200, 70}, "cached right half");
}

TEST(HudBounds, TransparentTexturesAndPartialTextures) {
  {
    ListBuilder b;
    b.list.textures[KEY] = texture(0, 0);
    b.rect(2, {100, 50, 200, 70});
    OpaqueBoundsCache cache;
    EXPECT_FALSE(bounds_of(b.list, cache)[2].valid()) << "a fully transparent texture adds nothing";
  }
  {
    ListBuilder b;
    b.list.textures[KEY] = texture(0, 2);
    b.rect(2, {100, 50, 200, 70}, true, 1.05f);  // shows more than the texture
    OpaqueBoundsCache cache;
    expect_bounds(bounds_of(b.list, cache)[2], {100, 50, 200, 70}, "u up to 1.05 keeps the full box");
    EXPECT_TRUE(cache.empty());
  }
  {
    ListBuilder b;  // the list does not carry the texture
    b.rect(2, {100, 50, 200, 70});
    OpaqueBoundsCache cache;
    expect_bounds(bounds_of(b.list, cache)[2], {100, 50, 200, 70}, "unknown key keeps the full box");
  }
}

TEST(HudBounds, ScissorAndUnion) {
  ListBuilder b;
  b.list.textures[KEY] = texture(0, 4);
  b.rect(3, {10, 10, 20, 20});
  b.rect(3, {30, 5, 40, 15});
  b.rect(4, {100, 100, 140, 120}).scissor = {120, 0, 320, 240};  // partly outside its scissor
  b.rect(5, {100, 100, 140, 120}).scissor = {200, 0, 320, 240};  // wholly outside
  OpaqueBoundsCache cache;
  const HudBoundsSet got = bounds_of(b.list, cache);
  expect_bounds(got[3], {10, 5, 40, 20}, "two draws of one slot");
  expect_bounds(got[4], {120, 100, 140, 120}, "intersection with the scissor");
  EXPECT_FALSE(got[5].valid());
}

TEST(HudBounds, DrawsThatNeverContribute) {
  ListBuilder b;
  b.list.textures[KEY] = texture(0, 4);
  b.rect(0, {10, 10, 20, 20});              // no slot
  b.rect(6, {10, 10, 20, 20}).hud = false;  // outside the bracket
  b.rect(7, {10, 10, 20, 20}).kind = DrawKind::Widened;
  b.rect(8, {10, 10, 20, 20}).kind = DrawKind::FullWidth;
  Draw& split = b.rect(9, {10, 10, 20, 20});
  split.split_view = {1, 0, 0, 320, 120};
  b.rect(10, {10, 10, 20, 20}, false).count = 0;
  b.rect(11, {10, 10, 20, 20}).first = 1000;  // beyond the vertices
  // Untextured, blended by its shade alpha, and every vertex alpha 0: skipped; with alpha it counts.
  Draw& clear = b.rect(12, {10, 10, 20, 20}, false);
  clear.pipeline.shader = shade_alpha_blended();
  for (std::uint32_t i = clear.first; i < clear.first + 6; ++i) b.list.vertices[i].color[3] = 0;
  b.rect(13, {50, 60, 70, 80}, false).pipeline.shader = shade_alpha_blended();
  OpaqueBoundsCache cache;
  const HudBoundsSet got = bounds_of(b.list, cache);
  for (std::size_t s = 0; s < HUD_SLOTS; ++s) EXPECT_EQ(got[s].valid(), s == 13) << "slot " << s;
  expect_bounds(got[13], {50, 60, 70, 80}, "untextured rectangle with alpha");
  // An empty list has no bounds.
  EXPECT_EQ(bounds_of(DrawList{}, cache), HudBoundsSet{});
}

// Rectangles carry a shade alpha of 0 and may take colour and alpha from the primitive colour: such
// a rectangle is skipped only when what its combiner, alpha test and blender make of it is clear.
TEST(HudBounds, UntexturedRectanglesCountUnlessTheyDrawNothing) {
  using combiner::BlendKind;
  const combiner::CycleSelectors PRIM = alpha_cycle(7, 7, 7, 3), SHADE = alpha_cycle(7, 7, 7, 4);
  struct Case {
    const char* what;
    combiner::CycleSelectors cycle;
    BlendKind kind;
    float prim_alpha;
    bool counts;
  } cases[] = {
      {"primitive colour, not blended (the filled bar)", PRIM, BlendKind::Opaque, 1.0f, true},
      {"shade alpha 0, not blended: written all the same", SHADE, BlendKind::Opaque, 1.0f, true},
      {"primitive alpha 1, blended", PRIM, BlendKind::Alpha, 1.0f, true},
      {"primitive alpha 0, blended", PRIM, BlendKind::Alpha, 0.0f, false},
      {"shade alpha 0, blended", SHADE, BlendKind::Alpha, 1.0f, false},
      {"keeps the colour there", PRIM, BlendKind::KeepDst, 1.0f, false},
  };
  for (const Case& c : cases) {
    ListBuilder b;
    Draw& d = b.rect(2, {40, 12, 96, 20}, false);
    for (std::uint32_t i = d.first; i < d.first + 6; ++i) b.list.vertices[i].color = {0, 0, 0, 0};
    d.uniforms.prim = {1, 1, 1, c.prim_alpha};
    d.pipeline.shader.combiner.mux = combiner::pack_mux(c.cycle, c.cycle);
    d.pipeline.shader.blend.kind = c.kind;
    d.pipeline.shader.blend.last =
        c.kind == BlendKind::KeepDst ? combiner::BlendCycle{1, 0, 1, 0} : combiner::BlendCycle{0, 0, 1, 0};
    OpaqueBoundsCache cache;
    const HudBounds got = bounds_of(b.list, cache)[2];
    EXPECT_EQ(got.valid(), c.counts) << c.what;
    if (c.counts) expect_bounds(got, {40, 12, 96, 20}, c.what);
  }
}

TEST(HudBounds, PlacedWithTheDrift) {
  ListBuilder b;
  b.rect(1, {20, 20, 100, 60}, false).anchor = 0;
  OpaqueBoundsCache cache;
  // 16:9 on 1280 x 720: the left-anchored element moves to the left edge, the drift by 3 px per unit.
  const HudBoundsSet got = hud_bounds(b.list, HudPlacement{1, 0, false, {2, 1}}, 1280, 720, cache);
  expect_bounds(got[1], {66, 63, 306, 183}, "anchored and drifted");
}

TEST(PlaceDraw, UsesTheDrawMarkers) {
  Draw d;
  d.scissor = {220, 20, 300, 60};
  d.hud = true;
  d.anchor = 2;
  const DrawPlacement p = place_draw(HudPlacement{1, 0}, d, 1280, 720, {2, 0});
  EXPECT_EQ(p.pixel_scissor, (PixelRect{986, 60, 240, 120}));
  d.split_view = {1, 0, 0, 320, 120};
  d.hud = false;
  d.scissor = {0, 0, 320, 240};
  EXPECT_EQ(place_draw(HudPlacement{1, 0}, d, 1280, 720, {0, 0}).pixel_scissor, (PixelRect{0, 0, 1280, 360}));
}

}  // namespace
