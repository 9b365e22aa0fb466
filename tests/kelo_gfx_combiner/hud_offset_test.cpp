#include "kelo_gfx/hud_bounds.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace kelo_gfx::renderer;

TEST(HudOffsetClamp, Cases) {
  struct Case {
    const char* what;
    std::array<float, 4> rect;
    std::pair<float, float> offset;
    float scale;
    std::array<float, 4> bounds;
    std::pair<float, float> expect;
  } cases[] = {
      {"inside", {100, 100, 200, 150}, {50, 0}, 3, {0, 0, 400, 240}, {50, 0}},
      {"clamped right", {100, 100, 200, 150}, {100, 0}, 3, {0, 0, 400, 240}, {200.0f / 3.0f, 0}},
      {"clamped left and down", {100, 100, 200, 150}, {-50, 50}, 2, {0, 0, 400, 240}, {-50, 45}},
      {"wider than the bounds", {0, 100, 500, 150}, {30, 10}, 3, {0, 0, 400, 240}, {0, 10}},
      {"exactly as wide: no room", {0, 0, 400, 10}, {5, 0}, 1, {0, 0, 400, 240}, {0, 0}},
      {"scale 0", {100, 100, 200, 150}, {50, 20}, 0, {0, 0, 400, 240}, {0, 0}},
      {"negative scale", {100, 100, 200, 150}, {50, 20}, -1, {0, 0, 400, 240}, {0, 0}},
      {"bounds not a number: that axis 0", {100, 100, 200, 150}, {5, 5}, 1, {NAN, 0, 400, 240}, {0, 5}},
      {"offset not a number", {100, 100, 200, 150}, {NAN, 5}, 1, {0, 0, 400, 240}, {0, 5}},
  };
  for (const auto& c : cases) {
    const auto got = clamp_hud_offset(c.rect, c.offset, c.scale, c.bounds);
    EXPECT_FLOAT_EQ(got.first, c.expect.first) << c.what;
    EXPECT_FLOAT_EQ(got.second, c.expect.second) << c.what;
  }
}

TEST(HudOffsetClamp, SlotOffsetsStayInTheViewport) {
  HudBoundsSet bounds{};
  bounds[3] = {1, 1000, 100, 1100, 160};  // 100 pixels from the viewport's right edge at 1120
  bounds[4] = {1, 200, 200, 300, 300};
  bounds[6] = {0, 200, 200, 300, 300};  // not valid
  HudOffsets offsets{};
  offsets[3] = {100, 0};  // 300 pixels at scale 3: limited to 20 pixels
  offsets[6] = {10, 10};
  // 4:3 on 1280 x 720: the viewport is (160, 0)-(1120, 720) at scale 3.
  HudOffsets got = slot_offsets(bounds, offsets, HudPlacement{0, 0}, 1280, 720);
  EXPECT_FLOAT_EQ(got[3].first, 20.0f / 3.0f);
  EXPECT_FLOAT_EQ(got[3].second, 0.0f);
  EXPECT_EQ(got[4], (std::pair<float, float>{0, 0})) << "no offset";
  EXPECT_EQ(got[6], (std::pair<float, float>{0, 0})) << "no bounds";
  // In the 16:9 viewport the same element may go up to the target's edge (1280).
  got = slot_offsets(bounds, offsets, HudPlacement{1, 0}, 1280, 720);
  EXPECT_FLOAT_EQ(got[3].first, 180.0f / 3.0f);
  // Offsets that are all zero skip the step.
  EXPECT_EQ(slot_offsets(bounds, HudOffsets{}, HudPlacement{0, 0}, 1280, 720), HudOffsets{});
  // A negative offset towards the left edge of the 4:3 viewport (160).
  offsets[4] = {-30, -100};
  got = slot_offsets(bounds, offsets, HudPlacement{0, 0}, 1280, 720);
  EXPECT_FLOAT_EQ(got[4].first, -40.0f / 3.0f);
  EXPECT_FLOAT_EQ(got[4].second, -200.0f / 3.0f);
}

TEST(OpaqueRect, SmallestBoxOfTexelsWithAlpha) {
  kelo_formats::TextureImage img;
  img.width = 4;
  img.height = 2;
  img.rgba.assign(4 * 2 * 4, 0);
  EXPECT_FALSE(opaque_rect(img).valid) << "fully transparent";
  img.rgba[(0 * 4 + 1) * 4 + 3] = 1;    // (1, 0)
  img.rgba[(1 * 4 + 2) * 4 + 3] = 255;  // (2, 1)
  img.rgba[(1 * 4 + 3) * 4 + 0] = 255;  // colour without alpha does not count
  EXPECT_EQ(opaque_rect(img), (OpaqueRect{true, 0.25f, 0.0f, 0.75f, 1.0f}));
  // Left half only.
  img.rgba.assign(4 * 2 * 4, 0);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) img.rgba[(y * 4 + x) * 4 + 3] = 200;
  }
  EXPECT_EQ(opaque_rect(img), (OpaqueRect{true, 0.0f, 0.0f, 0.5f, 1.0f}));
  // Bytes beyond the image data are ignored; a short buffer reads only whole texels.
  img.rgba.assign(4 * 2 * 4 + 8, 255);
  EXPECT_EQ(opaque_rect(img), (OpaqueRect{true, 0, 0, 1, 1}));
  img.rgba.assign(4 * 4 + 3, 0);  // row 0 and three bytes of texel (0, 1)
  img.rgba[3 * 4 + 3] = 9;        // (3, 0)
  EXPECT_EQ(opaque_rect(img), (OpaqueRect{true, 0.75f, 0.0f, 1.0f, 0.5f}));
  img.width = 0;
  EXPECT_FALSE(opaque_rect(img).valid);
}

}  // namespace
