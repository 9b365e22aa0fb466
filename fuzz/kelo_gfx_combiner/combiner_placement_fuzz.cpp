// Shader keys, draw markers and HUD rectangles from arbitrary bytes: generation never fails and
// keeps its shape, placements stay inside their target, clamped offsets keep rectangles inside.
#include "kelo_gfx/combiner.h"
#include "kelo_gfx/hud_bounds.h"
#include "kelo_gfx/placement.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace kelo_gfx::combiner;
using namespace kelo_gfx::renderer;

// Takes values off the front of the input, with p and n moving together. Reads past the end give
// zeros, so input of any size, even empty, fills every field. The order of the calls is the
// input's layout: a read added in the middle shifts the meaning of all later bytes.
struct Reader {
  const std::uint8_t* p;
  std::size_t n;
  template <class T>
  T get() {
    T v{};
    // With 3 bytes left, an 8-byte read copies those 3 and leaves the other 5 bytes of v zero.
    const std::size_t k = std::min(sizeof(T), n);
    std::memcpy(&v, p, k);
    p += k;
    n -= k;
    return v;
  }
  // Folds any float into the span from lo to hi, dropping its sign; NaN and infinities become lo.
  // For finite(-400, 800), an input of -1300 gives fmod(1300, 1200) - 400 = -300.
  float finite(float lo, float hi) {
    const float f = get<float>();
    if (!std::isfinite(f)) return lo;
    return std::fmod(std::fabs(f), hi - lo) + lo;
  }
};

void check(bool ok) {
  if (!ok) std::abort();
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader r{data, size};
  ShaderKey key;
  const std::uint8_t flags = r.get<std::uint8_t>();
  // The one byte feeds several choices, so they are not independent: 0x98 (152) gives mode 2, two
  // cycles, a pre cycle, blend kind 4 % 3 = 1 and alpha_cvg_sel set.
  key.mode = DrawMode(flags % 5);
  key.combiner = {r.get<std::uint64_t>() & 0x00FF'FFFF'FFFF'FFFFULL, (flags & 8) != 0};
  // Both bytes are read even when no pre cycle is set, so the flag never shifts the later fields.
  const std::uint8_t pre = r.get<std::uint8_t>(), last = r.get<std::uint8_t>();
  if (flags & 16)
    key.blend.pre = BlendCycle{std::uint8_t(pre & 3), std::uint8_t(pre >> 2 & 3), std::uint8_t(pre >> 4 & 3),
                               std::uint8_t(pre >> 6)};
  // Four 2-bit selectors, lowest bits first: 0xB4 gives 0, 1, 3, 2.
  key.blend.last = {std::uint8_t(last & 3), std::uint8_t(last >> 2 & 3), std::uint8_t(last >> 4 & 3),
                    std::uint8_t(last >> 6)};
  key.blend.kind = BlendKind((flags >> 5) % 3);
  key.blend.alpha_test = AlphaTest(pre & 3);
  key.alpha_cvg_sel = (flags & 0x80) != 0;

  const std::string combine = combine_expr(key);
  // One clamp line is expected per combiner cycle.
  check(count(combine, "    comb = clamp(vec4(") == (key.combiner.two_cycle ? 2u : 1u));
  check(!combine.empty() && combine.back() == '\n');
  for (bool n64 : {false, true}) {
    const std::string module = shader_source(key, n64);
    check(module.find(combine) != std::string::npos);
    check(module.find(blend_fn(key.blend, key.alpha_cvg_sel)) != std::string::npos);
    check((module.find("float fs_depth(VOut i) {") != std::string::npos) == (key.mode == DrawMode::DepthImage));
    check((module.find("vec4 texel3(") != std::string::npos) == n64);
  }
  const TexelUse use = key.combiner.texels_used();
  (void)use;
  (void)key.combiner.uses_lod_fraction();

  PlacementMarkers m;
  const std::uint8_t mf = r.get<std::uint8_t>();
  for (float& f : m.scissor) f = r.finite(-400, 800);
  m.kind = mf % 3;
  // A braced list evaluates left to right, which keeps the two reads in a fixed order.
  m.band_x = {r.finite(-50, 400), r.finite(-50, 400)};
  m.band_y = {r.finite(-50, 300), r.finite(-50, 300)};
  m.split_active = (mf & 4) != 0;
  for (float& f : m.split) f = r.finite(-50, 400);
  m.anchor = (mf >> 3) % 3;
  m.vanchor = (mf >> 5) % 3;
  m.hud = (mf & 0x80) != 0;
  const std::uint32_t w = r.get<std::uint16_t>() % 8192, h = r.get<std::uint16_t>() % 8192;
  const std::uint32_t mode = r.get<std::uint8_t>() % 3;
  // Left unfiltered, so NaN, infinite, zero and negative aspects also reach place_markers.
  const float aspect = r.get<float>();
  const std::pair<float, float> offset = {r.finite(-100, 100), r.finite(-100, 100)};
  const DrawPlacement p = place_markers(mode, aspect, (mf & 2) != 0, m, w, h, offset);
  // The 64-bit sum cannot wrap. A target width of 0 is possible and then demands x = 0 and width =
  // 0.
  check(std::uint64_t(p.pixel_scissor.x) + p.pixel_scissor.width <= w);
  check(std::uint64_t(p.pixel_scissor.y) + p.pixel_scissor.height <= h);

  std::array<float, 4> rect, bounds;
  for (float& f : rect) f = r.finite(-1000, 3000);
  for (float& f : bounds) f = r.finite(-1000, 3000);
  const float scale = r.finite(0.01f, 10);
  const auto [dx, dy] = clamp_hud_offset(rect, {r.finite(-500, 500), r.finite(-500, 500)}, scale, bounds);
  // Where the rectangle fits, it stays inside (up to rounding of the division by scale).
  const float slack = 1e-3f * (1 + std::fabs(bounds[2]) + std::fabs(bounds[3]));
  // The scaled offset has a valid range only if the rectangle fits: x from 10 to 60 within 0 to
  // 320 allows -10 to 260. A zero dx is exempt, as an unmoved rectangle may already lie outside.
  if (bounds[0] - rect[0] <= bounds[2] - rect[2] && dx != 0) {
    check(rect[0] + dx * scale >= bounds[0] - slack && rect[2] + dx * scale <= bounds[2] + slack);
  }
  if (bounds[1] - rect[1] <= bounds[3] - rect[3] && dy != 0) {
    check(rect[1] + dy * scale >= bounds[1] - slack && rect[3] + dy * scale <= bounds[3] + slack);
  }
  return 0;
}
