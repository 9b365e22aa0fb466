#include "kelo_gfx/placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelo_gfx::renderer {

namespace {

constexpr std::uint32_t KIND_PLAIN = 0;
constexpr std::uint32_t KIND_WIDENED = 1;
constexpr std::uint32_t KIND_FULL_WIDTH = 2;

// Edge tests of full-screen spans in console pixels: a span from at most 16 to at least 304 covers
// the width, one from at most 10 to at least 220 the height.
bool spans_width(float x0, float x1) { return x0 <= 16.0f && x1 >= 304.0f; }
bool spans_height(float y0, float y1) { return y0 <= 10.0f && y1 >= 220.0f; }

float clamp_to(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

std::uint32_t to_pixel(float v, std::uint32_t limit) {
  const float r = std::round(v);  // halves away from zero
  std::uint32_t p = 0;
  if (r >= 4294967295.0f) {
    p = std::numeric_limits<std::uint32_t>::max();
  } else if (r > 0.0f) {
    p = std::uint32_t(r);
  }
  return std::min(p, limit);
}

// -1, 0, +1 for a left/top, centre/middle, right/bottom anchor.
float anchor_sign(std::uint8_t anchor) { return anchor == 0 ? -1.0f : anchor == 2 ? 1.0f : 0.0f; }

struct Transform {
  float xs, xo, ys, yo;
  float left, right, top, bottom;  // the scissor in target pixels
};

}  // namespace

Viewport game_viewport(std::uint32_t aspect_mode, float aspect, bool fill_screen, std::uint32_t width,
                       std::uint32_t height) {
  const float w = float(width), h = float(height);
  float a = 0.0f;
  if (aspect_mode == 1) {
    a = w / float(std::max<std::uint32_t>(height, 1));
  } else if (aspect_mode == 2) {
    a = aspect;
  }
  const float four_three = 4.0f / 3.0f;
  const float k = std::isnan(a) ? four_three : std::max(a, four_three);
  Viewport v;
  if (w / h > k) {
    v.width = k * h;
    v.height = h;
    v.x = (w - k * h) / 2.0f;
    v.y = 0.0f;
  } else {
    v.width = w;
    v.height = w / k;
    v.x = 0.0f;
    v.y = (h - w / k) / 2.0f;
  }
  v.box_width = v.height * 4.0f / 3.0f;
  v.box_x = (v.width - v.box_width) / 2.0f + v.x;
  v.scale = std::min(v.box_width, v.width) / 320.0f;
  v.wide = k > 1.3334334f || fill_screen;
  return v;
}

namespace {

// Split-screen views: the rectangle of the view, then its world draws or its HUD fitted into it.
Transform place_split(const Viewport& vp, const PlacementMarkers& d, float dx, float dy) {
  const auto [x0, y0, x1, y1] = d.split;
  const auto& sc = d.scissor;
  const float s = vp.scale;
  const float left = vp.wide && x0 <= 16.0f ? vp.x : vp.box_x + x0 * s;
  const float right = vp.wide && x1 >= 304.0f ? vp.x + vp.width : vp.box_x + x1 * s;
  const float top = vp.y + y0 * s;
  const float bottom = vp.y + y1 * s;
  Transform t{};
  if (!d.hud) {
    // The player's world view: x stretched onto the split rectangle, y as on the full screen.
    t.xs = (right - left) / std::max(x1 - x0, 1.0f);
    t.xo = left - x0 * t.xs;
    t.ys = s;
    t.yo = top - y0 * s;
    t.left = clamp_to(t.xo + sc[0] * t.xs, left, right);
    t.right = clamp_to(t.xo + sc[2] * t.xs, left, right);
    t.top = clamp_to(t.yo + sc[1] * t.ys, top, bottom);
    t.bottom = clamp_to(t.yo + sc[3] * t.ys, top, bottom);
  } else {
    // The player's HUD: the console HUD area (10..310, 8..222) fitted into the split rectangle.
    const float xsc = (right - left) / 300.0f;
    const float ysc = (bottom - top) / 214.0f;
    const float hs = std::min({xsc, ysc, s});
    const float ox = std::round(hs * dx), oy = std::round(hs * dy);
    if (d.kind == KIND_FULL_WIDTH && d.band_x[0] <= 16.0f && d.band_x[1] >= 304.0f) {
      t.xs = xsc;
      t.xo = left - 10.0f * xsc;
    } else {
      const float ref = d.anchor == 0 ? left : d.anchor == 2 ? right : (left + right) / 2.0f;
      const float a = d.anchor == 0 ? 10.0f : d.anchor == 2 ? 310.0f : 160.0f;
      t.xs = hs;
      t.xo = ox + ref - a * hs;
    }
    if (d.kind == KIND_FULL_WIDTH && d.band_y[0] <= 10.0f && d.band_y[1] >= 220.0f) {
      t.ys = ysc;
      t.yo = top - 8.0f * ysc;
    } else {
      const float ref = d.vanchor == 0 ? top : d.vanchor == 2 ? bottom : (top + bottom) / 2.0f;
      const float a = d.vanchor == 0 ? 8.0f : d.vanchor == 2 ? 222.0f : 115.0f;
      t.ys = hs;
      t.yo = oy + ref - a * hs;
    }
    if (spans_width(sc[0], sc[2])) {
      t.left = left;
      t.right = right;
    } else {
      t.left = clamp_to(t.xo + sc[0] * t.xs, left, right);
      t.right = clamp_to(t.xo + sc[2] * t.xs, left, right);
    }
    if (spans_height(sc[1], sc[3])) {
      t.top = top;
      t.bottom = bottom;
    } else {
      t.top = clamp_to(t.yo + sc[1] * t.ys, top, bottom);
      t.bottom = clamp_to(t.yo + sc[3] * t.ys, top, bottom);
    }
  }
  if (!(right >= left) || !(bottom >= top)) {
    // An inverted split rectangle draws nothing.
    t.right = t.left;
    t.bottom = t.top;
  }
  return t;
}

// Every draw outside a split view (and widened HUD draws inside one).
Transform place_general(const Viewport& vp, bool fill_screen, const PlacementMarkers& d, float dx, float dy) {
  const float vx = vp.x, vy = vp.y, vw = vp.width, vh = vp.height, s = vp.scale;
  const float z = std::min(vp.box_width, vw);
  const auto& sc = d.scissor;
  Transform t{s, vp.box_x, vh / 240.0f, vy, 0, 0, 0, 0};
  bool x_from_scissor = true, y_from_scissor = true;
  if (d.kind == KIND_PLAIN) {
    // Anchored: HUD elements move to the viewport's edges (nowhere when it is 4:3).
    float ox = 0.0f, oy = 0.0f;
    if (d.hud) {
      ox = std::round(z * dx / 320.0f);
      oy = std::round(vh * dy / 240.0f);
    }
    t.xo = vp.box_x + (vw - z) * anchor_sign(d.anchor) / 2.0f;
    if (fill_screen) {
      const float v = d.vanchor == 0 ? -8.0f : d.vanchor == 2 ? 12.0f : 0.0f;
      t.yo = vy + v * vh / 240.0f;
    }
    t.xo += ox;
    t.yo += oy;
  } else if (vp.wide && d.kind == KIND_WIDENED && spans_width(sc[0], sc[2])) {
    // A world view across the screen keeps the box transform, unclipped to the viewport.
    x_from_scissor = false;
    y_from_scissor = !(fill_screen && spans_height(sc[1], sc[3]));
  } else if (vp.wide && d.kind == KIND_FULL_WIDTH && spans_width(sc[0], sc[2]) && d.band_x[1] > d.band_x[0]) {
    // A band across the screen is stretched over the viewport's width (and height when filling).
    t.xs = vw / (d.band_x[1] - d.band_x[0]);
    t.xo = vx - d.band_x[0] * t.xs;
    x_from_scissor = false;
    if (fill_screen && d.band_y[0] <= 10.0f && d.band_y[1] >= 220.0f) {
      t.ys = vh / (d.band_y[1] - d.band_y[0]);
      t.yo = vy - d.band_y[0] * t.ys;
      y_from_scissor = false;
    }
  }
  if (x_from_scissor) {
    t.left = t.xo + sc[0] * s;
    t.right = t.xo + sc[2] * s;
  } else {
    t.left = vx;
    t.right = vx + vw;
  }
  if (y_from_scissor) {
    t.top = t.yo + sc[1] * vh / 240.0f;
    t.bottom = t.yo + sc[3] * vh / 240.0f;
  } else {
    t.top = vy;
    t.bottom = vy + vh;
  }
  return t;
}

}  // namespace

DrawPlacement place_markers(std::uint32_t aspect_mode, float aspect, bool fill_screen, const PlacementMarkers& d,
                            std::uint32_t width, std::uint32_t height, std::pair<float, float> offset) {
  const Viewport vp = game_viewport(aspect_mode, aspect, fill_screen, width, height);
  const bool split = d.split_active && (!d.hud || d.kind != KIND_WIDENED);
  const Transform t = split ? place_split(vp, d, offset.first, offset.second)
                            : place_general(vp, fill_screen, d, offset.first, offset.second);
  const float w = float(width), h = float(height);
  DrawPlacement out;
  out.screen = {2.0f * t.xs / w, 2.0f * t.xo / w - 1.0f, -2.0f * t.ys / h, 1.0f - 2.0f * t.yo / h};
  const std::uint32_t left = to_pixel(t.left, width), right = to_pixel(t.right, width);
  const std::uint32_t top = to_pixel(t.top, height), bottom = to_pixel(t.bottom, height);
  out.pixel_scissor = {left, top, right > left ? right - left : 0, bottom > top ? bottom - top : 0};
  return out;
}

}  // namespace kelo_gfx::renderer
