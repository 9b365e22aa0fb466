// Texture filtering on the GL driver, compared with its formulas: bilinear magnification, the
// console's three-point filter with each wrap mode, the LOD chain's levels and fraction, and the HUD
// brightness of the frame pass.
#include "renderer_fixture.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

using namespace kelo_test;

namespace {

using Texel = std::array<float, 4>;  // 0..255

// A 2 x 2 texture of four colours.
const std::array<Texel, 4> TEXELS = {Texel{255, 0, 0, 255}, Texel{0, 255, 0, 255}, Texel{0, 0, 255, 255},
                                     Texel{255, 255, 255, 255}};
constexpr std::uint64_t KEY = 0x7e57;
constexpr CycleSelectors TEXEL0 = TEXEL_SHADE;                  // texel 0 times a white shade
constexpr CycleSelectors LOD_LERP = {2, 1, 13, 1, 7, 7, 7, 6};  // (t1 - t0) lf + t0, opaque

texture::SharedImage solid_or_quad(std::uint32_t size, std::optional<Texel> solid) {
  auto img = std::make_shared<texture::TextureImage>();
  img->width = img->height = size;
  for (std::uint32_t i = 0; i < size * size; ++i) {
    const Texel& t = solid ? *solid : TEXELS[i];
    for (float c : t) img->rgba.push_back(std::uint8_t(c));
  }
  return img;
}

// One rectangle over the whole 320 x 240 screen whose st runs from (from, from) to (s1, t1), sampling
// the texture `key` of `size` texels with the given filter and wraps.
Draw& textured_screen(DrawList& list, CycleSelectors sel, std::uint64_t key, std::uint32_t size, float s1, float t1,
                      std::uint8_t bilinear, std::uint8_t wrap_s = 0, std::uint8_t wrap_t = 0, float from = 0) {
  Draw& d = add_draw(list, shade_key(BlendKind::Opaque, sel), rect(0, 0, 320, 240), {1, 1, 1, 1});
  for (std::uint32_t v = d.first; v < d.first + d.count; ++v) {
    Vertex& x = list.vertices[v];
    x.st = {from + x.pos[0] / 320 * (s1 - from), from + x.pos[1] / 240 * (t1 - from)};
  }
  d.tex0.key = key;
  d.tex0.width = d.tex0.height = size;
  d.tex0.bilinear = bilinear;
  d.tex0.wrap_s = wrap_s;
  d.tex0.wrap_t = wrap_t;
  d.uniforms.tile0 = {1, 1, 0, 0};
  d.uniforms.size0 = {1.0f / float(size), 1.0f / float(size), 0, 0};
  return d;
}

int wrap(int i, int n, int mode) {
  auto emod = [](int a, int m) { return ((a % m) + m) % m; };
  if (mode == 1) return emod(i, n);
  if (mode == 2) {
    const int m = emod(i, 2 * n);
    return m >= n ? 2 * n - 1 - m : m;
  }
  return std::clamp(i, 0, n - 1);
}

Texel texel(int x, int y) { return TEXELS[std::size_t(y * 2 + x)]; }

// The 2 x 2 texture at texel position p (texel centres at +1/2): bilinear with clamped edges, or the
// three-point filter with wrapped indices.
Texel bilinear_at(float px, float py) {
  const float u = px - 0.5f, v = py - 0.5f;
  const int x0 = int(std::floor(u)), y0 = int(std::floor(v));
  const float fx = u - float(x0), fy = v - float(y0);
  Texel out{};
  for (int c = 0; c < 4; ++c) {
    auto at = [&](int x, int y) { return texel(std::clamp(x, 0, 1), std::clamp(y, 0, 1))[std::size_t(c)]; };
    const float top = at(x0, y0) + fx * (at(x0 + 1, y0) - at(x0, y0));
    const float bottom = at(x0, y0 + 1) + fx * (at(x0 + 1, y0 + 1) - at(x0, y0 + 1));
    out[std::size_t(c)] = top + fy * (bottom - top);
  }
  return out;
}
Texel three_point_at(float px, float py, int wrap_s, int wrap_t) {
  const float u = px - 0.5f, v = py - 0.5f;
  const int bx = int(std::floor(u)), by = int(std::floor(v));
  const float fx = u - float(bx), fy = v - float(by);
  const int x0 = wrap(bx, 2, wrap_s), x1 = wrap(bx + 1, 2, wrap_s), y0 = wrap(by, 2, wrap_t),
            y1 = wrap(by + 1, 2, wrap_t);
  Texel out{};
  for (std::size_t c = 0; c < 4; ++c) {
    const float t00 = texel(x0, y0)[c], t10 = texel(x1, y0)[c], t01 = texel(x0, y1)[c], t11 = texel(x1, y1)[c];
    out[c] =
        fx + fy < 1 ? t00 + fx * (t10 - t00) + fy * (t01 - t00) : t11 + (1 - fx) * (t01 - t11) + (1 - fy) * (t10 - t11);
  }
  return out;
}

// The largest channel difference over the picture against want(x, y).
template <class F>
int worst(const std::vector<std::uint8_t>& px, F want, std::string& where) {
  int w = 0;
  for (std::uint32_t y = 0; y < 240; ++y)
    for (std::uint32_t x = 0; x < 320; ++x) {
      const std::size_t i = (std::size_t(y) * 320 + x) * 4;
      const Rgba got = {px[i], px[i + 1], px[i + 2], px[i + 3]};
      const Texel t = want(x, y);
      for (std::size_t c = 0; c < 4; ++c) {
        const int d = std::abs(got[c] - int(std::lround(t[c])));
        if (d > w)
          w = d, where = fmt::format("({}, {}) channel {}: {} for {}; pixel {} {} {} {}", x, y, c, got[c], t[c], got[0],
                                     got[1], got[2], got[3]);
      }
    }
  return w;
}

// A 2 x 2 texture stretched over the screen: two texels' distance per 160 x 120 pixels.
TEST_F(RendererTest, BilinearMagnificationFollowsTheFormula) {
  DrawList list;
  textured_screen(list, TEXEL0, KEY, 2, 2, 2, 1);
  list.textures.emplace(KEY, solid_or_quad(2, std::nullopt));
  const auto px = renderer_->screenshot(list, 320, 240);
  std::string where;
  const int w = worst(
      px, [](std::uint32_t x, std::uint32_t y) { return bilinear_at((x + 0.5f) / 160, (y + 0.5f) / 120); }, where);
  EXPECT_LE(w, 2) << where;
}

TEST_F(RendererTest, ThreePointFilterFollowsTheFormulaInEachWrapMode) {
  renderer::RenderOptions options;
  options.n64_filter = true;
  make(options);
  struct Case {
    std::uint8_t wrap_s, wrap_t;
  };
  for (Case c : {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{1, 0}, Case{0, 2}}) {
    SCOPED_TRACE(fmt::format("wrap {} {}", c.wrap_s, c.wrap_t));
    DrawList list;
    // Three texels either side of the texture, where the wrap modes differ.
    textured_screen(list, TEXEL0, KEY, 2, 5, 5, 1, c.wrap_s, c.wrap_t, -3);
    list.textures.emplace(KEY, solid_or_quad(2, std::nullopt));
    const auto px = renderer_->screenshot(list, 320, 240);
    std::string where;
    const int w = worst(
        px,
        [&](std::uint32_t x, std::uint32_t y) {
          return three_point_at(-3 + (x + 0.5f) / 40, -3 + (y + 0.5f) / 30, c.wrap_s, c.wrap_t);
        },
        where);
    EXPECT_LE(w, 2) << where;
  }
  // A point-sampled texel 0 stays crisp under the three-point filter.
  DrawList list;
  textured_screen(list, TEXEL0, KEY, 2, 2, 2, 0);
  list.textures.emplace(KEY, solid_or_quad(2, std::nullopt));
  const auto px = renderer_->screenshot(list, 320, 240);
  std::string where;
  EXPECT_EQ(worst(
                px, [](std::uint32_t x, std::uint32_t y) { return texel(x / 160, y / 120); }, where),
            0)
      << where;
}

// An 8 x 8 chain of solid levels (red, green, blue, white), minified k texels per pixel: levels
// floor(log2 k) and the next, mixed by the LOD fraction k / 2^level - 1; from level 3 on, level 3.
TEST_F(RendererTest, LodChainLevelsAndFractionFollowTheFormula) {
  const std::array<Texel, 4> levels = {Texel{255, 0, 0, 255}, Texel{0, 255, 0, 255}, Texel{0, 0, 255, 255},
                                       Texel{255, 255, 255, 255}};
  for (bool n64 : {false, true}) {
    renderer::RenderOptions options;
    options.n64_filter = n64;
    make(options);
    for (float k : {0.5f, 1.5f, 3.0f, 6.0f, 10.0f}) {
      SCOPED_TRACE(fmt::format("n64 filter {}, {} texels per pixel", n64, k));
      DrawList list;
      auto keys = std::make_shared<std::vector<std::uint64_t>>();
      for (std::uint32_t l = 0; l < 4; ++l) {
        keys->push_back(0x100 + l);
        list.textures.emplace(0x100 + l, solid_or_quad(8 >> l, levels[l]));
      }
      list.chains.emplace(0xC4A1, keys);
      Draw& d = textured_screen(list, LOD_LERP, 0xC4A1, 8, 320 * k, 240 * k, 1, 1, 1);
      d.tex1 = d.tex0;
      d.uniforms.lodp = {2, 3, 0.5f, 0};
      const float level = k < 1 ? 0 : std::min(std::floor(std::log2(k)), 3.0f);
      const float fraction = k < 1 ? 0 : level >= 3 ? 1 : k / std::exp2(level) - 1;
      const Texel& t0 = levels[std::size_t(level)];
      const Texel& t1 = levels[std::size_t(std::min(level + (k < 1 ? 0 : 1), 3.0f))];
      Texel want{};
      for (std::size_t c = 0; c < 4; ++c) want[c] = c == 3 ? 255 : (t1[c] - t0[c]) * fraction + t0[c];
      const auto px = renderer_->screenshot(list, 320, 240);
      std::string where;
      EXPECT_LE(worst(
                    px, [&](std::uint32_t, std::uint32_t) { return want; }, where),
                1)
          << where;
    }
  }
}

// The frame pass dims the colour of HUD draws by the brightness option, and only theirs.
TEST_F(RendererTest, BrightnessDimsOnlyHudDraws) {
  for (float brightness : {1.0f, 0.5f, 0.25f}) {
    SCOPED_TRACE(brightness);
    renderer::RenderOptions options;
    options.brightness = brightness;
    make(options);
    DrawList list;
    add_draw(list, shade_key(), rect(0, 0, 160, 240), {1, 0.5f, 1, 1});
    add_draw(list, shade_key(), rect(160, 0, 320, 240), {1, 0.5f, 1, 1}).hud = true;
    const auto px = renderer_->screenshot(list, 320, 240);
    const Rgba world = at(px, 320, 80, 120), hud = at(px, 320, 240, 120);
    EXPECT_EQ(world, (Rgba{255, 128, 255, 255}));
    for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(hud[c], world[c] * brightness, 1) << c;
    EXPECT_EQ(hud[3], 255);
  }
}

}  // namespace
