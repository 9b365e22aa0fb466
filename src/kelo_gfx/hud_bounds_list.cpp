// The HUD bounds of one draw list.
#include "kelo_gfx/draw.h"
#include "kelo_gfx/hud_bounds.h"
#include "kelo_gfx/interp.h"
#include "kelo_gfx/placement.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace kelo_gfx::renderer {

namespace {

// An axis-aligned box in target pixels; empty unless x1 > x0 and y1 > y0.
struct Box {
  float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  bool empty() const { return !(x1 > x0 && y1 > y0); }
  void add_x(float x) {
    if (std::isnan(x)) return;
    x0 = std::min(x0, x);
    x1 = std::max(x1, x);
  }
  void add_y(float y) {
    if (std::isnan(y)) return;
    y0 = std::min(y0, y);
    y1 = std::max(y1, y);
  }
  void unite(const Box& b) {
    x0 = std::min(x0, b.x0);
    y0 = std::min(y0, b.y0);
    x1 = std::max(x1, b.x1);
    y1 = std::max(y1, b.y1);
  }
  void intersect(float lo_x, float lo_y, float hi_x, float hi_y) {
    x0 = std::max(x0, lo_x);
    y0 = std::max(y0, lo_y);
    x1 = std::min(x1, hi_x);
    y1 = std::min(y1, hi_y);
  }
};

bool counts(const Draw& d) {
  return d.hud_element >= 1 && d.hud_element < HUD_SLOTS && d.hud && d.kind == DrawKind::Plain &&
         d.split_view.active == 0 && d.count != 0;
}

// Whether an untextured draw leaves the picture as it was: decided from what its combiner, alpha
// test and blender make of its vertices' shade alpha and its constant colours, not from the shade
// alpha alone (a rectangle has a shade alpha of 0 and may take its colour and alpha elsewhere).
bool untextured_transparent(const Draw& d, std::span<const Vertex> vertices) {
  combiner::AlphaInputs in;
  in.shade = {INFINITY, -INFINITY};
  for (const Vertex& v : vertices) {
    in.shade.lo = std::min(in.shade.lo, v.color[3]);
    in.shade.hi = std::max(in.shade.hi, v.color[3]);
  }
  const DrawUniforms& u = d.uniforms;
  in.prim = u.prim[3];
  in.env = u.env[3];
  in.fog = u.fog[3];
  in.blend = u.blend[3];
  in.prim_lod_frac = u.lod[0];
  return combiner::fully_transparent(d.pipeline.shader, in);
}

// Whether the rectangle shows its whole texture (give or take 1 %).
bool shows_whole_texture(std::span<const Vertex> group, const DrawUniforms& u) {
  return std::all_of(group.begin(), group.end(), [&](const Vertex& v) {
    const float s = (v.st[0] * u.tile0[0] - u.tile0[2]) * u.size0[0];
    const float t = (v.st[1] * u.tile0[1] - u.tile0[3]) * u.size0[1];
    return s >= -0.01f && s <= 1.01f && t >= -0.01f && t <= 1.01f;
  });
}

// The box of one group of a draw's vertices, tightened to its texture's opaque texels.
Box group_box(const Draw& d, std::span<const Vertex> group, const Vec4& screen, float w, float h, const DrawList& list,
              OpaqueBoundsCache& opaque) {
  Box box;
  for (const Vertex& v : group) {
    if (!(v.pos[3] > 0.0f)) continue;
    const auto [px, py] = vertex_to_pixel(v, screen, w, h);
    box.add_x(px);
    box.add_y(py);
  }
  if (!d.tex0.present() || d.is_triangle || !shows_whole_texture(group, d.uniforms)) return box;
  const auto image = list.textures.find(d.tex0.key);
  if (image == list.textures.end() || !image->second) return box;
  auto cached = opaque.find(d.tex0.key);
  if (cached == opaque.end()) cached = opaque.emplace(d.tex0.key, opaque_rect(*image->second)).first;
  const OpaqueRect& rect = cached->second;
  if (!rect.valid) return Box{};  // a fully transparent texture covers nothing
  const std::array<float, 2> size = {d.uniforms.size0[0], d.uniforms.size0[1]};
  if (auto sx = uv_span_to_pixels(group, screen, w, h, d.uniforms.tile0, size, 0, rect.x0, rect.x1)) {
    box.x0 = std::max(box.x0, sx->first);
    box.x1 = std::min(box.x1, sx->second);
  }
  if (auto sy = uv_span_to_pixels(group, screen, w, h, d.uniforms.tile0, size, 1, rect.y0, rect.y1)) {
    box.y0 = std::max(box.y0, sy->first);
    box.y1 = std::min(box.y1, sy->second);
  }
  return box;
}

}  // namespace

HudBoundsSet hud_bounds(const DrawList& list, const HudPlacement& options, std::uint32_t width, std::uint32_t height,
                        OpaqueBoundsCache& opaque) {
  HudBoundsSet bounds{};
  const float w = float(width), h = float(height);
  for (const Draw& d : list.draws) {
    if (!counts(d)) continue;
    const DrawPlacement p = place_draw(options, d, width, height, options.hud_drift);
    if (std::uint64_t(d.first) + d.count > list.vertices.size()) continue;
    const std::span<const Vertex> vertices(list.vertices.data() + d.first, d.count);
    if (!d.tex0.present() && untextured_transparent(d, vertices)) continue;
    // Rectangles are six vertices each; anything else is one group.
    const std::size_t group_size = (d.count % 6 == 0 && !d.is_triangle) ? 6 : d.count;
    Box draw_box;
    for (std::size_t at = 0; at < vertices.size(); at += group_size) {
      const Box g = group_box(d, vertices.subspan(at, group_size), p.screen, w, h, list, opaque);
      if (!g.empty()) draw_box.unite(g);
    }
    const PixelRect& s = p.pixel_scissor;
    draw_box.intersect(float(s.x), float(s.y), float(s.x) + float(s.width), float(s.y) + float(s.height));
    if (draw_box.empty()) continue;
    HudBounds& slot = bounds[d.hud_element];
    if (slot.valid()) {
      slot.x0 = std::min(slot.x0, draw_box.x0);
      slot.y0 = std::min(slot.y0, draw_box.y0);
      slot.x1 = std::max(slot.x1, draw_box.x1);
      slot.y1 = std::max(slot.y1, draw_box.y1);
    } else {
      slot = {1, draw_box.x0, draw_box.y0, draw_box.x1, draw_box.y1};
    }
  }
  return bounds;
}

}  // namespace kelo_gfx::renderer
