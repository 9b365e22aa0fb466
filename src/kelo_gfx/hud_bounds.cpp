#include "kelo_gfx/hud_bounds.h"

#include "kelo_gfx/placement.h"

#include <algorithm>

namespace kelo_gfx::renderer {

OpaqueRect opaque_rect(const kelo_formats::TextureImage& image) {
  const std::size_t w = image.width, h = image.height;
  OpaqueRect r;
  if (w == 0 || h == 0) return r;
  // Texels whose bytes lie beyond the image data do not count.
  const std::size_t texels = std::min(w * h, image.rgba.size() / 4);
  std::size_t min_x = w, min_y = h, max_x = 0, max_y = 0;
  for (std::size_t i = 0; i < texels; ++i) {
    if (image.rgba[i * 4 + 3] == 0) continue;
    const std::size_t x = i % w, y = i / w;
    min_x = std::min(min_x, x);
    max_x = std::max(max_x, x);
    min_y = std::min(min_y, y);
    max_y = std::max(max_y, y);
    r.valid = true;
  }
  if (!r.valid) return r;
  r.x0 = float(min_x) / float(w);
  r.y0 = float(min_y) / float(h);
  r.x1 = float(max_x + 1) / float(w);
  r.y1 = float(max_y + 1) / float(h);
  return r;
}

std::pair<float, float> clamp_hud_offset(const std::array<float, 4>& rect, std::pair<float, float> offset, float scale,
                                         const std::array<float, 4>& bounds) {
  if (!(scale > 0.0f)) return {0.0f, 0.0f};
  // One axis: the shift that keeps [r0, r1] inside [b0, b1], or 0 when it does not fit (or a
  // value is not a number).
  auto axis = [scale](float r0, float r1, float b0, float b1, float d) {
    const float lo = b0 - r0, hi = b1 - r1;
    if (!(lo <= hi)) return 0.0f;
    const float v = d * scale;
    if (v != v) return 0.0f;
    return std::min(std::max(v, lo), hi) / scale;
  };
  return {axis(rect[0], rect[2], bounds[0], bounds[2], offset.first),
          axis(rect[1], rect[3], bounds[1], bounds[3], offset.second)};
}

HudOffsets slot_offsets(const HudBoundsSet& bounds, const HudOffsets& offsets, const HudPlacement& placement,
                        std::uint32_t width, std::uint32_t height) {
  HudOffsets out{};
  const bool all_zero =
      std::all_of(offsets.begin(), offsets.end(), [](const auto& o) { return o.first == 0.0f && o.second == 0.0f; });
  if (all_zero) return out;
  // The viewport without fill screen: an element stays inside the picture's own height.
  const Viewport vp = game_viewport(placement.aspect_mode, placement.aspect, false, width, height);
  const std::array<float, 4> view = {vp.x, vp.y, vp.x + vp.width, vp.y + vp.height};
  const float scale = vp.height / 240.0f;
  for (std::size_t slot = 0; slot < HUD_SLOTS; ++slot) {
    const auto& o = offsets[slot];
    const HudBounds& b = bounds[slot];
    if ((o.first == 0.0f && o.second == 0.0f) || !b.valid()) continue;
    out[slot] = clamp_hud_offset({b.x0, b.y0, b.x1, b.y1}, o, scale, view);
  }
  return out;
}

}  // namespace kelo_gfx::renderer
