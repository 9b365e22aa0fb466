/*
 * Checks how a draw in the 320 x 240 screen space lands on a render target: its scissor in pixels
 * and its transform to clip space. Small builders make the markers of a plain, HUD, band or
 * split-screen draw, and tables pair them with a target and the expected result. Every table goes
 * through check(), which compares the scissor exactly and only those transform components that a
 * case pins. The last test looks at the viewport by itself, including odd aspects and an empty
 * target.
 */
#include "kelo_gfx/placement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace {

using namespace kelo_gfx::renderer;

constexpr std::uint32_t PLAIN = 0, WIDENED = 1, FULL_WIDTH = 2;
// The two axes share their numbering, with 1 as the middle, so CENTRE also serves as the neutral
// vertical anchor that hud() uses by default.
constexpr std::uint8_t LEFT = 0, CENTRE = 1, RIGHT = 2, TOP = 0, BOTTOM = 2;

PlacementMarkers draw(std::array<float, 4> scissor, std::uint32_t kind = PLAIN) {
  PlacementMarkers d;
  d.scissor = scissor;
  d.kind = kind;
  return d;
}

PlacementMarkers hud(std::array<float, 4> scissor, std::uint8_t anchor, std::uint8_t vanchor = 1) {
  PlacementMarkers d = draw(scissor);
  d.hud = true;
  d.anchor = anchor;
  d.vanchor = vanchor;
  return d;
}

// The scissor spans the whole screen, so the expected rectangle depends on the band's stretching
// and not on a narrower clip.
PlacementMarkers band(std::array<float, 2> band_x, std::array<float, 2> band_y) {
  PlacementMarkers d = draw({0, 0, 320, 240}, FULL_WIDTH);
  d.band_x = band_x;
  d.band_y = band_y;
  return d;
}

PlacementMarkers hud_band(std::array<float, 2> band_x, std::array<float, 2> band_y) {
  PlacementMarkers d = band(band_x, band_y);
  d.hud = true;
  return d;
}

// Takes the draw by value and adds the player's view, so any of the builders above can be wrapped.
PlacementMarkers in_split(PlacementMarkers d, std::array<float, 4> view) {
  d.split_active = true;
  d.split = view;
  return d;
}

// Mode 0 is a 4:3 picture, 1 follows the target's shape and 2 uses the given aspect.
struct Target {
  std::uint32_t mode;
  float aspect;
  bool fill;
  std::uint32_t w, h;
};
constexpr Target BOX_320{0, 0, false, 320, 240};
constexpr Target BOX_720P{0, 0, false, 1280, 720};
constexpr Target WIDE_720P{1, 0, false, 1280, 720};
constexpr Target FILL_320{0, 0, true, 320, 240};
constexpr Target ULTRA_21_9{1, 0, false, 2560, 1080};
// At 1024 x 768 a 16:9 picture is 576 high and starts at y 96. The 4:3 box inside it has scale 576
// / 240 = 2.4, so it is 768 wide and starts at x 128.
constexpr Target FIXED_16_9_ON_4_3{2, 16.0f / 9.0f, false, 1024, 768};

struct Case {
  const char* what;
  Target target;
  PlacementMarkers draw;
  std::pair<float, float> offset;
  PixelRect scissor;
  // Screen components that the case pins (others follow from the same transform).
  std::array<std::optional<float>, 4> screen;
};

// The components of screen are x scale, x offset, y scale, y offset. At scale 3 on 1280 pixels
// with the box at 160, the x scale is 2 * 3 / 1280 = 0.0046875 and the offset 2 * 160 / 1280 - 1 =
// -0.75. The y scale is negative because y runs down on the screen and up in clip space.
void check(const Case& c) {
  const DrawPlacement p =
      place_markers(c.target.mode, c.target.aspect, c.target.fill, c.draw, c.target.w, c.target.h, c.offset);
  EXPECT_EQ(p.pixel_scissor, c.scissor) << c.what << ": got (" << p.pixel_scissor.x << ", " << p.pixel_scissor.y << ", "
                                        << p.pixel_scissor.width << ", " << p.pixel_scissor.height << ")";
  for (int i = 0; i < 4; ++i) {
    if (c.screen[i]) {
      // The tolerance covers expected values written with few digits, such as -0.0083333 for -2 /
      // 240.
      EXPECT_NEAR(p.screen[i], *c.screen[i], 1e-6f) << c.what << " screen[" << i << "]";
    }
  }
}

constexpr std::nullopt_t ANY = std::nullopt;

// Scissors are limited to the target after they are placed. The right-anchored one from 300 to 400
// starts at 300 * 3 + 320 = 1220 and would end at 1520, so 60 pixels remain up to 1280. One wholly
// to the left collapses to width 0 at x 0.
TEST(Placement, BoxAndViewport) {
  // clang-format off
  const Case cases[] = {
      {"4:3 target", BOX_320, draw({0, 0, 320, 240}), {0, 0}, {0, 0, 320, 240}, {0.00625f, -1.0f, -0.0083333f, 1.0f}},
      {"4:3 picture on 16:9 keeps the box", BOX_720P, draw({0, 0, 320, 240}), {0, 0}, {160, 0, 960, 720},
       {0.0046875f, -0.75f, -0.0083333f, 1.0f}},
      {"plain draw in the wide viewport stays in the box", WIDE_720P, draw({0, 0, 320, 240}), {0, 0},
       {160, 0, 960, 720}, {0.0046875f, -0.75f, ANY, ANY}},
      {"21:9: box of 1440 x 1080 at x 560", ULTRA_21_9, draw({0, 0, 320, 240}), {0, 0}, {560, 0, 1440, 1080},
       {2.0f * 4.5f / 2560.0f, 2.0f * 560.0f / 2560.0f - 1.0f, -2.0f * 4.5f / 1080.0f, 1.0f}},
      {"16:9 picture on a 4:3 target is letterboxed", FIXED_16_9_ON_4_3, draw({0, 0, 320, 240}), {0, 0},
       {128, 96, 768, 576}, {ANY, ANY, ANY, 1.0f - 2.0f * 96.0f / 768.0f}},
      {"scissor left of the target", BOX_720P, draw({-100, 0, -60, 240}), {0, 0}, {0, 0, 0, 720}, {ANY, ANY, ANY, ANY}},
      {"scissor beyond the right edge is limited to the target", WIDE_720P, hud({300, 0, 400, 240}, RIGHT), {0, 0},
       {1220, 0, 60, 720}, {ANY, ANY, ANY, ANY}},
      {"aspect 1.3334 is not wide: nothing moves", {2, 1.3334f, false, 1280, 720}, hud({20, 20, 100, 60}, LEFT), {0, 0},
       {220, 60, 240, 120}, {ANY, ANY, ANY, ANY}},
  };
  // clang-format on
  for (const auto& c : cases) check(c);
}

// In a wide viewport the anchor picks the origin: 0 for left, 160 for centre and 320 for right on
// 1280 pixels. An offset counts in screen units, so 2 at scale 3 adds 6 pixels, giving 220 * 3 +
// 326 = 986. With 1.5 the origin 164.5 becomes 165, which keeps the scissor and the transform on
// the same whole pixel.
TEST(Placement, HudAnchors) {
  // clang-format off
  const Case cases[] = {
      {"16:9 left", WIDE_720P, hud({20, 20, 100, 60}, LEFT), {0, 0}, {60, 60, 240, 120}, {0.0046875f, -1.0f, ANY, ANY}},
      {"16:9 centre", WIDE_720P, hud({140, 20, 180, 60}, CENTRE), {0, 0}, {580, 60, 120, 120}, {ANY, -0.75f, ANY, ANY}},
      {"16:9 right with offset (2, 0)", WIDE_720P, hud({220, 20, 300, 60}, RIGHT), {2, 0}, {986, 60, 240, 120},
       {ANY, 2.0f * 326.0f / 1280.0f - 1.0f, ANY, ANY}},
      {"4:3 right does not move", BOX_720P, hud({220, 20, 300, 60}, RIGHT), {0, 0}, {820, 60, 240, 120},
       {ANY, -0.75f, ANY, ANY}},
      {"4:3 offset (1.5, -2) rounds to whole pixels", BOX_720P, hud({20, 20, 100, 60}, LEFT), {1.5f, -2.0f},
       {225, 54, 240, 120}, {ANY, 2.0f * 165.0f / 1280.0f - 1.0f, ANY, 1.0f - 2.0f * -6.0f / 720.0f}},
      {"offset ignored outside the HUD bracket", WIDE_720P, draw({20, 20, 100, 60}), {2, 0}, {220, 60, 240, 120},
       {ANY, -0.75f, ANY, ANY}},
      {"21:9 left", ULTRA_21_9, hud({20, 20, 100, 60}, LEFT), {0, 0}, {90, 90, 360, 180}, {ANY, -1.0f, ANY, ANY}},
      {"21:9 right", ULTRA_21_9, hud({220, 20, 300, 60}, RIGHT), {0, 0}, {2110, 90, 360, 180}, {ANY, ANY, ANY, ANY}},
      {"21:9 centre", ULTRA_21_9, hud({140, 20, 180, 60}, CENTRE), {0, 0}, {1190, 90, 180, 180}, {ANY, ANY, ANY, ANY}},
      {"fill-screen top moves up 8", FILL_320, hud({20, 10, 60, 30}, LEFT, TOP), {0, 0}, {20, 2, 40, 20},
       {ANY, ANY, ANY, 1.0666667f}},
      {"fill-screen bottom moves down 12", FILL_320, hud({20, 200, 60, 220}, LEFT, BOTTOM), {0, 0}, {20, 212, 40, 20},
       {ANY, ANY, ANY, 1.0f - 2.0f * 12.0f / 240.0f}},
  };
  // clang-format on
  for (const auto& c : cases) check(c);
}

// A widened view keeps the box's transform and only opens its scissor, and only if that spans the
// full 320 units. A band changes the transform: 10 to 310 on 2560 pixels gives 2560 / 300 per
// unit, with unit 10 at the left edge. An empty band keeps the box's transform, as its width of 0
// cannot be divided by.
TEST(Placement, WidenedViewsAndBands) {
  // clang-format off
  const Case cases[] = {
      {"widened view unclipped to the viewport", WIDE_720P, draw({0, 0, 320, 240}, WIDENED), {0, 0}, {0, 0, 1280, 720},
       {0.0046875f, -0.75f, ANY, ANY}},
      {"widened view in 4:3 stays in the box", BOX_720P, draw({0, 0, 320, 240}, WIDENED), {0, 0}, {160, 0, 960, 720},
       {0.0046875f, ANY, ANY, ANY}},
      {"narrow widened view keeps its scissor", WIDE_720P, draw({20, 0, 300, 240}, WIDENED), {0, 0},
       {220, 0, 840, 720}, {ANY, ANY, ANY, ANY}},
      {"21:9 widened view", ULTRA_21_9, draw({0, 0, 320, 240}, WIDENED), {0, 0}, {0, 0, 2560, 1080},
       {ANY, ANY, ANY, ANY}},
      {"full-width band stretched", WIDE_720P, band({0, 320}, {0, 240}), {0, 0}, {0, 0, 1280, 720},
       {0.00625f, -1.0f, -2.0f * 3.0f / 720.0f, 1.0f}},
      {"band in 4:3 stays in the box", BOX_720P, band({0, 320}, {0, 240}), {0, 0}, {160, 0, 960, 720},
       {0.0046875f, -0.75f, ANY, ANY}},
      {"21:9 band from 10 to 310", ULTRA_21_9, band({10, 310}, {100, 140}), {0, 0}, {0, 0, 2560, 1080},
       {2.0f * (2560.0f / 300.0f) / 2560.0f, 2.0f * (-10.0f * 2560.0f / 300.0f) / 2560.0f - 1.0f, ANY, ANY}},
      {"fill-screen band stretched on both axes", FILL_320, band({0, 320}, {0, 240}), {0, 0}, {0, 0, 320, 240},
       {0.00625f, -1.0f, -2.0f / 240.0f, 1.0f}},
      {"empty band is not stretched", WIDE_720P, band({160, 160}, {0, 240}), {0, 0}, {160, 0, 960, 720},
       {0.0046875f, ANY, ANY, ANY}},
  };
  // clang-format on
  for (const auto& c : cases) check(c);
}

// A split HUD draw has one scale for both axes, 360 / 214, about 1.682. The expected rectangles
// fit an area of units 10 to 310 by 8 to 222: the left edge at 20 gives (20 - 10) * 1.682 = 16.8,
// so 17, and the top at 10 gives (10 - 8) * 1.682 = 3.4, so 3. A split view that is no HUD
// stretches x by 4 and keeps y at 3.
TEST(Placement, TwoPlayerSplit) {
  // Top and bottom halves of a 16:9 target.
  const std::array<float, 4> p1 = {0, 0, 320, 120}, p2 = {0, 120, 320, 240};
  // clang-format off
  const Case cases[] = {
      {"player 1 view", WIDE_720P, in_split(draw({0, 0, 320, 240}), p1), {0, 0}, {0, 0, 1280, 360},
       {0.00625f, -1.0f, -2.0f * 3.0f / 720.0f, 1.0f}},
      {"player 2 view", WIDE_720P, in_split(draw({0, 0, 320, 240}), p2), {0, 0}, {0, 360, 1280, 360},
       {0.00625f, -1.0f, ANY, 1.0f}},
      {"player 1 HUD, left/top", WIDE_720P, in_split(hud({20, 10, 60, 30}, LEFT, TOP), p1), {0, 0}, {17, 3, 67, 34},
       {2.0f * (360.0f / 214.0f) / 1280.0f, ANY, ANY, ANY}},
      {"player 2 HUD, right/bottom", WIDE_720P, in_split(hud({260, 200, 300, 220}, RIGHT, BOTTOM), p2), {0, 0},
       {1196, 683, 67, 34}, {ANY, ANY, ANY, ANY}},
      {"player 1 HUD, centre with offset", WIDE_720P, in_split(hud({140, 100, 180, 130}, CENTRE), p1), {3, 0},
       {611, 155, 68, 50}, {ANY, ANY, ANY, ANY}},
      {"player 1 HUD, full-width band", WIDE_720P, in_split(hud_band({0, 320}, {0, 240}), p1), {0, 0}, {0, 0, 1280, 360},
       {2.0f * (1280.0f / 300.0f) / 1280.0f, ANY, ANY, ANY}},
      {"split in 4:3: rectangle inside the box", BOX_720P, in_split(draw({0, 0, 320, 240}), p2), {0, 0},
       {160, 360, 960, 360}, {0.0046875f, ANY, ANY, ANY}},
      {"inverted split view draws nothing", WIDE_720P, in_split(draw({0, 0, 320, 240}), {320, 120, 0, 0}), {0, 0},
       {160, 0, 0, 0}, {ANY, ANY, ANY, ANY}},
  };
  // clang-format on
  for (const auto& c : cases) check(c);
  // A widened HUD draw inside a split view takes the general path.
  PlacementMarkers widened = in_split(draw({0, 0, 320, 240}, WIDENED), p1);
  widened.hud = true;
  const DrawPlacement p = place_markers(1, 0, false, widened, 1280, 720, {0, 0});
  // The result is the whole target and not player 1's upper half, so the split view does not limit
  // this draw.
  EXPECT_EQ(p.pixel_scissor, (PixelRect{0, 0, 1280, 720}));
}

TEST(Placement, GameViewport) {
  const Viewport v = game_viewport(0, 0, false, 1280, 720);
  EXPECT_EQ(v.x, 160.0f);
  EXPECT_EQ(v.width, 960.0f);
  EXPECT_EQ(v.y, 0.0f);
  EXPECT_EQ(v.height, 720.0f);
  EXPECT_EQ(v.scale, 3.0f);
  EXPECT_FALSE(v.wide);
  EXPECT_TRUE(game_viewport(1, 0, false, 1280, 720).wide);
  EXPECT_FALSE(game_viewport(2, NAN, false, 1280, 720).wide) << "an aspect that is not a number is 4:3";
  // Fill counts as wide even on a 4:3 target, where the picture's shape alone would not.
  EXPECT_TRUE(game_viewport(0, 0, true, 320, 240).wide);
  EXPECT_EQ(game_viewport(2, 1.0f, false, 1280, 720).width, 960.0f) << "narrower than 4:3 is 4:3";
  // A target without pixels gives an empty scissor, so the scale is never taken from a zero size.
  EXPECT_EQ(place_markers(1, 0, false, draw({0, 0, 320, 240}), 0, 0, {0, 0}).pixel_scissor, (PixelRect{}));
}

}  // namespace
