// RDP command lists whose pictures were checked against the console: fill colours, clamped masks,
// fractional rectangle edges and T origins, point sampling of minified rectangles, TLUTs on RGBA
// tiles, the LOD fraction of rectangles and the rows of copy- and fill-mode rectangles. Each list is
// interpreted, rendered at 320 x 240 into its colour image and probed at the pixels where the
// console's picture differs from a naive one.
#include "renderer_fixture.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fixture.h"

using namespace kelo_gfx;

namespace {

constexpr std::uint32_t FRAMEBUFFER = 0x100000;
constexpr std::uint32_t TEXTURE = 0x2000;
constexpr std::uint32_t PALETTE = 0x3000;
constexpr std::uint32_t LIST = 0x8000;

// RGBA 5-5-5-1 colours.
constexpr std::uint16_t RED = 0xF801, GREEN = 0x07C1, BLUE = 0x003F, BLACK = 0x0001, WHITE = 0xFFFF, YELLOW = 0xFFC1,
                        GREY = 0x8421;

using Words = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// The background of every case: scissor, fill cycle, a 320 x 240 16-bit colour image, one fill.
Words background(std::uint16_t colour) {
  return {{0xED000000, 0x005003C0},
          {0xEF300000, 0x00000000},
          {0xFF10013F, FRAMEBUFFER},
          {0xF7000000, std::uint32_t{colour} << 16 | colour},
          {0xF64FC3BC, 0x00000000}};
}

// One cycle, point sampling, the texture-only combiner, and the 8 x 8 RGBA16 texture at TEXTURE
// loaded into tile 0 (line 2, TMEM 0).
const Words TEXTURED = {{0xEF000C00, 0x00000000},
                        {0xFC887F10, 0x88FCFC7E},
                        {0xFD100007, TEXTURE},
                        {0xF5100400, 0x00000000},
                        {0xF4000000, 0x0001C01C}};

struct Probe {
  std::uint32_t x, y;
  kelo_test::Rgba rgb;  // alpha is not compared
  int tolerance = 1;    // per channel
};

struct Case {
  const char* id;
  const char* name;
  Words words;
  std::function<void(kelo_test::Image&)> data;
  std::vector<Probe> probes;
};

// G_TEXRECT w0, w1 with the start st (s << 16 | t, 10.5 fixed point; 0 unless given) and the steps
// dsdt (dsdx << 16 | dtdy, 5.10 fixed point).
Words texrect(std::uint32_t w0, std::uint32_t w1, std::uint32_t dsdt, std::uint32_t st = 0) {
  return {{w0, w1}, {0xB4000000, st}, {0xB3000000, dsdt}};
}

// Every pixel of the box x0 <= x < x1, y0 <= y < y1 reads rgb within tolerance.
std::vector<Probe> box(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, kelo_test::Rgba rgb,
                       int tolerance) {
  std::vector<Probe> all;
  for (std::uint32_t y = y0; y < y1; ++y)
    for (std::uint32_t x = x0; x < x1; ++x) all.push_back({x, y, rgb, tolerance});
  return all;
}

std::vector<Probe> join(std::initializer_list<std::vector<Probe>> parts) {
  std::vector<Probe> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

Words join(std::initializer_list<Words> parts) {
  Words all;
  for (const Words& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A size x size RGBA16 texture at TEXTURE (8 x 8 unless given).
std::function<void(kelo_test::Image&)> texture16(std::function<std::uint16_t(int x, int y)> texel, int size = 8) {
  return [texel, size](kelo_test::Image& img) {
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) img.u16(TEXTURE + 2 * (size * y + x), texel(x, y));
  };
}

// The LOD modes: forced blending in one cycle with alpha = TEXEL0 x LOD_FRACTION. The console blends
// an opaque texel with a fraction of 1 at 31/32 over the memory colour (its blender's 5-bit alpha), so
// red over yellow reads about (255, 8, 0): within one 5-bit step of that, red is drawn; the yellow
// background means the rectangle was dropped.
const Words LOD_MODES = {{0xFC0000C1, 0x0F2001FF}, {0xEF002830, 0x00404040}};
constexpr kelo_test::Rgba LOD_RED = {255, 8, 0, 0};
constexpr int FIVE_BIT_STEP = 8;

std::vector<Case> cases() {
  std::vector<Case> all;
  all.push_back({"FillRgba8888",
                 "a 32-bit colour image fills with RGBA8888",
                 {{0xED000000, 0x005003C0},
                  {0xEF300000, 0x00000000},
                  {0xFF18013F, FRAMEBUFFER},
                  {0xF7000000, 0xFFFF00FF},
                  {0xF64FC3BC, 0x00000000}},
                 {},
                 {{100, 100, {255, 255, 0, 0}}, {300, 200, {255, 255, 0, 0}}}});
  all.push_back({"FillWordColumns",
                 "a 16-bit fill word fills alternate columns",
                 join({background(BLACK), {{0xF7000000, 0xFFFCFF00}, {0xF62CC22C, 0x00040020}}}),
                 {},
                 {{16, 8, {255, 255, 247, 0}},
                  {17, 8, {255, 231, 0, 0}},
                  {18, 8, {255, 255, 247, 0}},
                  {179, 139, {255, 231, 0, 0}},
                  {15, 8, {0, 0, 0, 0}},
                  {180, 8, {0, 0, 0, 0}}}});
  all.push_back(
      {"ClampWithMask",
       "a clamped axis with a mask wraps inside the clamp",
       join({background(BLACK), TEXTURED, {{0xF5100400, 0x00084000}}, texrect(0xE4060060, 0x00040040, 0x04000400)}),
       texture16([](int, int y) { return y == 0   ? GREEN
                                         : y == 1 ? RED
                                                  : BLUE; }),
       {{20, 16, {0, 255, 0, 0}},
        {20, 17, {255, 0, 0, 0}},
        {20, 18, {0, 255, 0, 0}},
        {20, 19, {255, 0, 0, 0}},
        {20, 23, {255, 0, 0, 0}}}});
  all.push_back(
      {"FractionalEdges",
       "fractional rectangle edges cover rows top <= y < bottom",
       join({background(BLACK), TEXTURED, {{0xF5100400, 0x0000C030}}, texrect(0xE4048049, 0x00028029, 0x04000400)}),
       texture16([](int, int y) { return y == 0 ? GREEN : RED; }),
       {{12, 10, {0, 0, 0, 0}},
        {12, 11, {255, 0, 0, 0}},
        {12, 17, {255, 0, 0, 0}},
        {12, 18, {0, 255, 0, 0}},
        {12, 19, {0, 0, 0, 0}}}});
  all.push_back(
      {"PointLevelZero",
       "point sampling without texture LOD reads level 0 when minifying",
       join({background(BLUE), TEXTURED, {{0xF5100400, 0x0000C030}}, texrect(0xE40E00C0, 0x000A00A0, 0x04000800)}),
       texture16([](int x, int) { return x % 2 ? RED : BLACK; }),
       {{40, 44, {0, 0, 0, 0}}, {41, 44, {255, 0, 0, 0}}, {46, 47, {0, 0, 0, 0}}, {47, 47, {255, 0, 0, 0}}}});

  // A TLUT of RGBA16 entries at TMEM 0x800 (tile 7), then an RGBA tile of indices.
  const Words tlut = {{0xEF008C00, 0x00000000},
                      {0xFC887F10, 0x88FCFC7E},
                      {0xFD100000, PALETTE},
                      {0xF5000100, 0x07000000},
                      {0xF0000000, 0x0707C000}};
  auto palette = [](kelo_test::Image& img) {
    const std::uint16_t entries[32] = {RED,  GREEN, BLUE,  WHITE, YELLOW, GREY, RED, GREEN,  // 0..7
                                       0,    0,     0,     0,     0,      0,    0,   0,
                                       BLUE, WHITE, GREEN, GREY,  RED,    0,    0,   YELLOW};  // 16..23
    for (int i = 0; i < 32; ++i) img.u16(PALETTE + 2 * i, entries[i]);
  };
  // Indices loaded as one block of 16-bit words, each row one TMEM word (odd rows swapped).
  const Words load_indices = {{0xFD100000, TEXTURE}, {0xF5100000, 0x07000000}};
  all.push_back({"TlutRgba8",
                 "a TLUT makes an RGBA8 tile a tile of palette indices",
                 join({background(BLACK),
                       tlut,
                       load_indices,
                       {{0xF3000000, 0x0701F800},   // 64 bytes
                        {0xF5080200, 0x0000C030},   // RGBA8, line 1, masks 3
                        {0xF2000000, 0x0001C01C}},  // 8 x 8
                       texrect(0xE41B01B0, 0x00190190, 0x04000400)}),
                 [palette](kelo_test::Image& img) {
                   palette(img);
                   for (int y = 0; y < 8; ++y)
                     for (int x = 0; x < 8; ++x) img.u8(TEXTURE + 8 * y + x, static_cast<std::uint8_t>(x));
                 },
                 {{100, 100, {255, 0, 0, 0}},
                  {101, 101, {0, 255, 0, 0}},
                  {104, 106, {255, 255, 0, 0}},
                  {103, 107, {255, 255, 255, 0}}}});
  all.push_back({"TlutRgba4",
                 "a TLUT makes an RGBA4 tile a tile of palette indices with its palette",
                 join({background(BLACK),
                       tlut,
                       load_indices,
                       {{0xF3000000, 0x0701F800},   // 64 bytes: rows of 16 texels
                        {0xF5000200, 0x0010C030},   // RGBA4, line 1, palette 1, masks 3
                        {0xF2000000, 0x0001C01C}},  // 8 x 8
                       texrect(0xE41B01B0, 0x00190190, 0x04000400)}),
                 [palette](kelo_test::Image& img) {
                   palette(img);
                   for (int y = 0; y < 8; ++y)
                     for (int x = 0; x < 8; x += 2)
                       img.u8(TEXTURE + 8 * y + x / 2, static_cast<std::uint8_t>(x << 4 | (x + 1)));
                 },
                 {{100, 100, {0, 0, 255, 0}},
                  {101, 102, {255, 255, 255, 0}},
                  {104, 103, {255, 0, 0, 0}},
                  {107, 107, {255, 255, 0, 0}}}});
  all.push_back(
      {"RectLodFraction",
       "a 1:1 texture rectangle has a LOD fraction of 1",
       join({background(BLUE),
             TEXTURED,
             {{0xFC0000C1, 0x0F2001FF}, {0xEF002830, 0x00404040}, {0xF5100400, 0x0000C030}},
             texrect(0xE4140208, 0x001201E8, 0x04000400)}),
       texture16([](int, int) { return RED; }),
       {{72, 122, {255, 0, 0, 0}}, {79, 129, {255, 0, 0, 0}}, {80, 125, {0, 0, 255, 0}}, {75, 130, {0, 0, 255, 0}}}});

  // The LOD fraction of rectangles from their exact steps: the highest level (0 here) is reached at
  // every step, magnified or not, so the fraction is 1. Probed inside and just outside.
  const kelo_test::Rgba black = {0, 0, 0, 0}, red = {255, 0, 0, 0}, green = {0, 255, 0, 0}, blue = {0, 0, 255, 0},
                        yellow = {255, 255, 0, 0};
  auto outside = [yellow](std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
    return std::vector<Probe>{
        {x0 - 1, y0, yellow}, {x1, y0, yellow}, {x0, y0 - 1, yellow}, {x0, y1, yellow}, {x1 - 1, y1, yellow}};
  };
  all.push_back({"MagnifiedRectLodFraction", "a magnified texture rectangle (steps 0.5) has a LOD fraction of 1",
                 join({background(YELLOW), TEXTURED, LOD_MODES, texrect(0xE4140110, 0x001000D0, 0x02000200)}),
                 texture16([](int, int) { return RED; }),
                 join({{{66, 54, LOD_RED, FIVE_BIT_STEP},
                        {72, 60, LOD_RED, FIVE_BIT_STEP},
                        {76, 64, LOD_RED, FIVE_BIT_STEP},
                        {64, 52, LOD_RED, FIVE_BIT_STEP},
                        {79, 67, LOD_RED, FIVE_BIT_STEP}},
                       outside(64, 52, 80, 68)})});
  // A 16 x 16 tile with shift 1 on both axes, so 32 x 32 pixels at one unshifted texel each.
  all.push_back({"OneTexelPerPixelShiftedTile",
                 "a rectangle at one texel per pixel of a shifted 16 x 16 tile is drawn whole",
                 join({background(YELLOW),
                       {{0xEF000C00, 0x00000000},
                        {0xFD10000F, TEXTURE},
                        {0xF5100800, 0x00000000},
                        {0xF4000000, 0x0003C03C},
                        {0xF5100800, 0x00000401}},
                       LOD_MODES,
                       texrect(0xE42A0130, 0x002200B0, 0x04000400)}),
                 texture16([](int, int) { return RED; }, 16),
                 join({box(136, 44, 168, 76, LOD_RED, FIVE_BIT_STEP), outside(136, 44, 168, 76)})});
  all.push_back(
      {"OneTexelPerPixel32", "a 1:1 rectangle of a 32 x 32 tile is drawn whole",
       join({background(YELLOW),
             {{0xEF000C00, 0x00000000}, {0xFD10001F, TEXTURE}, {0xF5101000, 0x00000000}, {0xF4000000, 0x0007C07C}},
             LOD_MODES,
             texrect(0xE4340220, 0x002C01A0, 0x04000400)}),
       texture16([](int, int) { return RED; }, 32),
       join({box(176, 104, 208, 136, LOD_RED, FIVE_BIT_STEP), outside(176, 104, 208, 136)})});

  // Row y of a point-sampled rectangle samples T + (y - floor(top)) * dtdy, with T = 0.5 here: row 0 of
  // the texture green, rows 1-6 red, row 7 blue, wrapped by mask 3.
  auto striped = [](int, int y) { return y == 0 ? GREEN : y == 7 ? BLUE : RED; };
  all.push_back(
      {"HalfTexelOriginWholeTop",
       "T origin 0.5 from top 154.0: texel row 0 at row 154",
       join({background(BLACK),
             TEXTURED,
             {{0xF5100400, 0x0000C030}},
             texrect(0xE4048288, 0x00028268, 0x04000400, 0x00000010)}),
       texture16(striped),
       {{12, 153, black}, {12, 154, green}, {12, 155, red}, {12, 160, red}, {12, 161, blue}, {12, 162, black}}});
  all.push_back(
      {"HalfTexelOriginHalfTop",
       "T origin 0.5 from top 154.5: row 154 empty, texel row 1 at row 155",
       join({background(BLACK),
             TEXTURED,
             {{0xF5100400, 0x0000C030}},
             texrect(0xE40C828A, 0x000A826A, 0x04000400, 0x00000010)}),
       texture16(striped),
       {{44, 154, black}, {44, 155, red}, {44, 160, red}, {44, 161, blue}, {44, 162, green}, {44, 163, black}}});

  // Copy and fill modes: rows run while y < the bottom edge (lry + 1) rounded down, so a rectangle
  // from row 42 with lry 42.5 draws row 42 only, and one from row 40 with lry 43.75 rows 40-43.
  const Words copy_mode = {{0xEF200000, 0x00000000},
                           {0xFD100007, TEXTURE},
                           {0xF5100400, 0x00000000},
                           {0xF4000000, 0x0001C01C},
                           {0xF5100400, 0x0000C030}};
  const std::vector<Probe> fractional_bottoms = {{10, 41, black}, {10, 42, green}, {10, 43, black}, {20, 42, green},
                                                 {21, 42, black}, {30, 40, green}, {30, 43, red},   {30, 44, black}};
  all.push_back({"CopyFractionalBottom", "copy-mode rectangles with lry 42.5 and 43.75 end with rows 42 and 43",
                 join({background(BLACK), copy_mode, texrect(0xE40500AA, 0x000200A8, 0x10000400),
                       texrect(0xE40A00AF, 0x000700A0, 0x10000400)}),
                 texture16([](int, int y) { return y == 0 ? GREEN : RED; }), fractional_bottoms});
  // The same rows filled: the fill word's halves fill even columns green and odd ones red.
  all.push_back(
      {"FillFractionalBottom",
       "filled rectangles with lry 42.5 and 43.75 end with rows 42 and 43",
       join({background(BLACK), {{0xF7000000, 0x07C1F801}, {0xF60500AA, 0x000200A8}, {0xF60A00AF, 0x000700A0}}}),
       {},
       {{10, 41, black},
        {10, 42, green},
        {10, 43, black},
        {19, 42, red},
        {20, 42, green},
        {21, 42, black},
        {30, 40, green},
        {31, 43, red},
        {30, 44, black}}});
  return all;
}

class ConsoleRules : public kelo_test::RendererTest, public ::testing::WithParamInterface<Case> {
 protected:
  // The case's list interpreted and rendered into its colour image at width x height.
  std::vector<std::uint8_t> render(const Case& c, std::uint32_t width, std::uint32_t height) {
    renderer_->set_resolution(width, height);
    kelo_test::Image img(0x10000);
    if (c.data) c.data(img);
    std::uint32_t at = LIST;
    for (const auto& [w0, w1] : c.words) {
      img.u32(at, w0);
      img.u32(at + 4, w1);
      at += 8;
    }
    img.u32(at, 0xB8000000);
    img.u32(at + 4, 0);
    interp::Interp in;
    auto list = std::make_shared<const DrawList>(kelo_test::interpret(in, img, LIST));
    renderer_->apply({FbCommand::Frame{FRAMEBUFFER, list}});
    auto pixels = renderer_->read_framebuffer(FRAMEBUFFER);
    EXPECT_TRUE(pixels);
    return pixels ? std::move(*pixels) : std::vector<std::uint8_t>{};
  }
};

TEST_P(ConsoleRules, PictureMatchesTheConsoleAtTheProbedPixels) {
  const Case& c = GetParam();
  const std::vector<std::uint8_t> pixels = render(c, 320, 240);
  ASSERT_EQ(pixels.size(), 320u * 240 * 4);
  // Every probe that misses, the first few of them described.
  std::size_t missed = 0;
  std::string first;
  for (const Probe& p : c.probes) {
    const kelo_test::Rgba got = RendererTest::at(pixels, 320, p.x, p.y);
    bool near = true;
    for (int i = 0; i < 3; ++i) near = near && std::abs(got[i] - p.rgb[i]) <= p.tolerance;
    if (near) continue;
    if (++missed <= 8)
      first += fmt::format("\n  pixel ({}, {}): got ({}, {}, {}), want ({}, {}, {}) within {}", p.x, p.y, got[0],
                           got[1], got[2], p.rgb[0], p.rgb[1], p.rgb[2], p.tolerance);
  }
  EXPECT_EQ(missed, 0u) << c.name << ": " << missed << " of " << c.probes.size() << " probed pixels differ" << first;
}

INSTANTIATE_TEST_SUITE_P(Lists, ConsoleRules, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.id); });

// At twice the console's size the fill word's halves still alternate by console column, two target
// pixels each.
TEST_F(ConsoleRules, FillColumnsAreConsoleColumnsAtTwiceTheSize) {
  const std::vector<Case> all = cases();
  const Case& c =
      *std::find_if(all.begin(), all.end(), [](const Case& k) { return std::string(k.id) == "FillWordColumns"; });
  const std::vector<std::uint8_t> pixels = render(c, 640, 480);
  ASSERT_EQ(pixels.size(), 640u * 480 * 4);
  const kelo_test::Rgba even{255, 255, 247, 0}, odd{255, 231, 0, 0};
  const std::pair<std::uint32_t, kelo_test::Rgba> probes[] = {{32, even}, {33, even}, {34, odd}, {35, odd}, {36, even}};
  for (const auto& [x, want] : probes) {
    const kelo_test::Rgba got = RendererTest::at(pixels, 640, x, 20);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1) << "pixel (" << x << ", 20) channel " << i;
  }
}

}  // namespace
