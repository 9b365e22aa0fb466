// Where each movable HUD element lands on screen, and how far the user may move it.
//
// The game tags its movable HUD elements with slot numbers 1 to 15. For every slot the frame pass
// collects the target-pixel rectangle its draws cover (tightened to the texels that are not fully
// transparent); the user's offset of a slot is then limited so that the element stays inside the
// game viewport. The HUD editor uses the same clamp for its own rectangles.
#pragma once

#include "kelo_formats/texture_image.h"
#include "kelo_gfx/placement.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>

namespace kelo_gfx {
struct DrawList;
}

namespace kelo_gfx::renderer {

inline constexpr std::size_t HUD_SLOTS = 16;

// The screen bounds of one HUD slot in target pixels; bit 0 of `flags` marks them valid.
struct HudBounds {
  std::uint32_t flags = 0;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool valid() const { return (flags & 1) != 0; }
  friend bool operator==(const HudBounds&, const HudBounds&) = default;
};
using HudBoundsSet = std::array<HudBounds, HUD_SLOTS>;

// One (dx, dy) offset in console pixels per HUD slot.
using HudOffsets = std::array<std::pair<float, float>, HUD_SLOTS>;

// The smallest box holding every texel whose alpha byte is not 0, as fractions of the image's
// width and height (x1, y1 exclusive); invalid when there is no such texel.
struct OpaqueRect {
  bool valid = false;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  friend bool operator==(const OpaqueRect&, const OpaqueRect&) = default;
};
OpaqueRect opaque_rect(const kelo_formats::TextureImage& image);

// Opaque boxes by texture key, filled on first use and never invalidated (a renderer keeps one).
using OpaqueBoundsCache = std::unordered_map<std::uint64_t, OpaqueRect>;

// The bounds of every slot that the draws of `list` cover on a width x height target, placed with
// the HUD drift alone (no slot offsets). Slot 0 never becomes valid.
HudBoundsSet hud_bounds(const DrawList& list, const HudPlacement& options, std::uint32_t width, std::uint32_t height,
                        OpaqueBoundsCache& opaque);

// Each slot's user offset, limited to keep the slot's bounds inside the game viewport; (0, 0) for
// slots without bounds or offset.
HudOffsets slot_offsets(const HudBoundsSet& bounds, const HudOffsets& offsets, const HudPlacement& placement,
                        std::uint32_t width, std::uint32_t height);

// Limits `offset` (console pixels) so that `rect` moved by offset * scale stays inside `bounds` on
// every axis where it fits; an axis where it does not fit gets 0. Rectangles are (x0, y0, x1, y1)
// in target pixels, `scale` target pixels per console pixel.
std::pair<float, float> clamp_hud_offset(const std::array<float, 4>& rect, std::pair<float, float> offset, float scale,
                                         const std::array<float, 4>& bounds);

}  // namespace kelo_gfx::renderer
