// Where a draw lands on a render target: the screen transform from console pixels (320 x 240) to
// clip space, and the scissor in target pixels.
//
// One rule places every draw: the game viewport of aspect max(selected aspect, 4:3) centred in the
// target, a 4:3 box inside it that plain draws keep, HUD elements moved to the viewport's edges by
// their anchors, full-width bands and widened world views stretched or unclipped to the viewport,
// and each split-screen view and its HUD fitted into its rectangle. All arithmetic is f32.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

namespace kelo_gfx {
struct Draw;
}

namespace kelo_gfx::renderer {

struct PixelRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

struct DrawPlacement {
  // clip.x = pos.x * screen[0] + pos.w * screen[1], clip.y = pos.y * screen[2] + pos.w * screen[3]
  std::array<float, 4> screen{};
  PixelRect pixel_scissor;
};

// The markers of a draw that its placement depends on (console pixels).
struct PlacementMarkers {
  std::array<float, 4> scissor{};  // x0, y0, x1, y1
  std::uint32_t kind = 0;          // 0 plain, 1 widened, 2 full width
  std::array<float, 2> band_x{};   // full width only: smallest and largest x, then y
  std::array<float, 2> band_y{};
  bool split_active = false;
  std::array<float, 4> split{};  // the split view's x0, y0, x1, y1
  std::uint8_t anchor = 1;       // 0 left, 1 centre, 2 right
  std::uint8_t vanchor = 1;      // 0 top, 1 middle, 2 bottom
  bool hud = false;              // inside the HUD bracket
};

// How the game picture sits on a target: the aspect (aspect_mode 0: 4:3; 1: the target's own aspect;
// 2: `aspect`), fill screen, and the HUD drift every HUD draw moves by. The renderer's options hold
// one; the HUD bounds place the draws again with it.
struct HudPlacement {
  std::uint32_t aspect_mode = 0;
  float aspect = 4.0f / 3.0f;
  bool fill_screen = false;
  std::pair<float, float> hud_drift{0, 0};
};

// The game viewport and its 4:3 box in target pixels.
struct Viewport {
  float x = 0, y = 0, width = 0, height = 0;  // the viewport
  float box_x = 0, box_width = 0;             // the 4:3 box (same y range)
  float scale = 0;                            // target pixels per console pixel in the box
  bool wide = false;                          // wider than 4:3, or fill-screen
};

// aspect_mode 0: 4:3; 1: the target's own aspect; 2: `aspect`.
Viewport game_viewport(std::uint32_t aspect_mode, float aspect, bool fill_screen, std::uint32_t width,
                       std::uint32_t height);

// Places one draw on a `width` x `height` target. `offset` (console pixels) moves HUD draws.
DrawPlacement place_markers(std::uint32_t aspect_mode, float aspect, bool fill_screen, const PlacementMarkers& draw,
                            std::uint32_t width, std::uint32_t height, std::pair<float, float> offset);

}  // namespace kelo_gfx::renderer

namespace kelo_gfx::renderer {

// The placement markers of a draw-list record.
PlacementMarkers placement_markers(const Draw& draw);
// Places one draw of a draw list (place_markers of its markers); `offset` stands in for the drift.
DrawPlacement place_draw(const HudPlacement& placement, const Draw& draw, std::uint32_t width, std::uint32_t height,
                         std::pair<float, float> offset);

}  // namespace kelo_gfx::renderer
