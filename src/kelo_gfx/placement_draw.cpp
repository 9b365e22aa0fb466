// place_draw over a draw list's `Draw` record.
#include "kelo_gfx/draw.h"
#include "kelo_gfx/placement.h"

namespace kelo_gfx::renderer {

PlacementMarkers placement_markers(const Draw& draw) {
  PlacementMarkers m;
  m.scissor = draw.scissor;
  m.kind = static_cast<std::uint32_t>(draw.kind);
  m.band_x = draw.band_x;
  m.band_y = draw.band_y;
  // The split counts as active for the value 1 alone; the corners below are copied in every case.
  m.split_active = draw.split_view.active == 1;
  m.split = {draw.split_view.x0, draw.split_view.y0, draw.split_view.x1, draw.split_view.y1};
  m.anchor = draw.anchor;
  m.vanchor = draw.vanchor;
  m.hud = draw.hud;
  return m;
}

// Flattens the draw with placement_markers first, so place_markers works from plain fields. Only
// the aspect mode, aspect and fill setting of p reach it.
DrawPlacement place_draw(const HudPlacement& p, const Draw& draw, std::uint32_t width, std::uint32_t height,
                         std::pair<float, float> offset) {
  return place_markers(p.aspect_mode, p.aspect, p.fill_screen, placement_markers(draw), width, height, offset);
}

}  // namespace kelo_gfx::renderer
