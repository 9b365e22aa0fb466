// The renderer's options as the display settings give them: the one place where a renderer of the
// game (the window's, or the host's own for frame dumps) gets its aspect, fill screen, MSAA, HUD
// offsets, texture filter and OLED options.
#pragma once

#include "kelo_gfx/renderer/renderer.h"
#include "zephlyn/settings/display.h"

#include <utility>

namespace zephlyn::opts {

// The HUD drift: one circle of radius 2 N64 pixels every 240 s, starting at (2, 0).
std::pair<float, float> drift_offset(double seconds);

// The options a renderer starts with: widescreen's aspect (4:3 when off) and fill screen, the MSAA
// count asked for lowered to what `formats` offers, the HUD offsets, the N64 texture filter, the
// OLED brightness and, with the OLED drift on, the drift's starting offset (a window moves it on
// with time).
kelo_gfx::renderer::RenderOptions render_options(const MsaaFormats& formats);

}  // namespace zephlyn::opts
