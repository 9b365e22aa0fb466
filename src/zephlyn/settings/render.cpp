/*
 * Gathers the separate display options into the one RenderOptions record a renderer starts with,
 * and computes the slow HUD drift.
 */
#include "zephlyn/settings/render.h"

#include "zephlyn/settings/hud.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zephlyn::opts {

// Moves round a circle of radius 2 once every 240 seconds: 60 seconds gives about (0, 2). Negative
// times count as 0.
std::pair<float, float> drift_offset(double seconds) {
  const double t = std::max(seconds, 0.0);
  const double phi = t * 2.0 * std::numbers::pi / 240.0;
  return {static_cast<float>(2.0 * std::cos(phi)), static_cast<float>(2.0 * std::sin(phi))};
}

kelo_gfx::renderer::RenderOptions render_options(const MsaaFormats& formats) {
  const WidescreenSetting ws = widescreen();
  kelo_gfx::renderer::RenderOptions ro;
  ro.aspect_mode = ws.is_on() ? 2 : 0;
  ro.aspect = ws.is_on() ? ws.aspect : 4.0f / 3.0f;
  ro.msaa = supported_msaa(formats, msaa());
  ro.hud_offsets = settings::hud_offsets();
  ro.n64_filter = texture_filter() == TextureFilter::N64;
  ro.fill_screen = fill_screen(ws.is_on());
  const OledOptions oled_options = oled();
  ro.brightness = oled_options.brightness;
  // Drift starts at (2, 0), not at the centre.
  if (oled_options.drift) ro.hud_drift = drift_offset(0.0);
  return ro;
}

}  // namespace zephlyn::opts
