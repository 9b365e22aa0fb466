// The texts of the frame diagnostics: the number list of KELO_DUMP_PIXEL, the per-draw lines of a
// frame's draw-list file, the pixel trace through a frame's draws and the HUD bounds line.
#pragma once

#include "kelo_gfx/hud_bounds.h"
#include "kelo_gfx/interp.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zephlyn::hle {

// A cursor over the comma-separated pieces of a text.
struct NumberCursor {
  std::string_view rest;
  bool done = false;
};
// The next piece that is a decimal number (an optional leading "+", digits only, fits 64 bits),
// skipping the others; none at the end. Pieces are not trimmed: " 5" is not a number.
std::optional<uint64_t> next_number(NumberCursor& cursor);
// Every such number of the text, in order.
std::vector<uint64_t> parse_number_list(std::string_view text);

// "draw {}: verts {}+{} 3d={} wide {} {} hud {} elem {} scissor {} {} tex {} prim {} env {} blend {}"
// for the draw at `index`, every field in its debug form; no line feed.
std::string draw_line(size_t index, const kelo_gfx::Draw& draw);
// One draw_line per draw, each ended by a line feed.
std::string draw_lines(const kelo_gfx::DrawList& list);

// The pixel KELO_DUMP_PIXEL asks to trace in a width x height dump: exactly two numbers, x below
// width and y below height; else none.
std::optional<std::pair<uint32_t, uint32_t>> traced_pixel(std::optional<std::string_view> text, uint32_t width,
                                                          uint32_t height);

// Renders a draw list at the dump size and gives its RGBA8 bytes (width x height x 4).
using RenderList = std::function<std::vector<uint8_t>(const kelo_gfx::DrawList&)>;
// The pixel (x, y) of the list cut to its first k draws, for k = 0 up to all draws, as
// "pixel ({},{}) after draw {}: {}" lines (k - 1, the RGBA bytes as a list), each ended by a line
// feed; a line only where the pixel differs from the one before (transparent black before any).
std::string pixel_trace(const kelo_gfx::DrawList& list, uint32_t x, uint32_t y, uint32_t width,
                        const RenderList& render);

// "[hud] retrace {} bounds {}": "slot:[x0, y0, x1, y1]" without decimals for every slot that holds
// bounds, separated by blanks; no line feed.
std::string hud_bounds_line(uint64_t retrace, const kelo_gfx::renderer::HudBoundsSet& bounds);

}  // namespace zephlyn::hle

namespace zephlyn::opts {
struct MsaaFormats;
}

namespace zephlyn::hle {

// The sample counts the current OpenGL context allows for multisampled RGBA8 colour textures and for
// the renderer's depth-stencil format (the driver's list where it can be asked, else every power of
// two up to the context's limits).
opts::MsaaFormats gl_msaa_formats();

}  // namespace zephlyn::hle
