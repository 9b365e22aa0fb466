// The display options: each from its KELO_ variable, else its kelo.toml key, else its default.
//
// A variable whose value its grammar does not understand prints
// "[kelo] NAME="value" not understood (hint); ignoring" and counts as unset; a key of `SETTINGS`
// is taken when the same grammar understands its text (the loader reported bad keys already). Each
// call reads the environment and the settings afresh, so a bad value is reported at each read.
//
// The `rules` namespace holds the same decisions over given inputs (the variable's value, the
// settings, the software-GPU flag), without the process state; the readers pass the real ones.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zephlyn/opts.h"
#include "zephlyn/settings/settings.h"

namespace zephlyn {

// Set once by the window, before it reads a display option or starts the game thread, when the GPU
// adapter is a software device. Lowers the defaults of the frame rate (60 Hz) and the render scale
// (0.75), here and in the settings writer. Never cleared.
inline std::atomic<bool> SOFTWARE_GPU{false};

}  // namespace zephlyn

namespace zephlyn::opts {

// The performance overlay's configuration, first filled from the settings.
struct PerfOverlayConfig {
  std::optional<std::pair<float, float>> position;  // perf.pos; none: placed by its corner
  bool shown = false;                               // graphics.show_fps
  bool frame_time = false;                          // perf.frametime
  bool frame_time_graph = false;                    // perf.graph
  bool lows = false;                                // perf.lows
  bool cpu = false;                                 // perf.cpu
  bool gpu = false;                                 // perf.gpu
  PerfCorner corner = PerfCorner::TopRight;         // perf.corner
  bool operator==(const PerfOverlayConfig&) const = default;
};

// The sample counts a GPU allows for the surface's colour format and for the depth-stencil format
// that goes with it, as bit sets (bit n set: n samples allowed), and the colour format's name.
struct MsaaFormats {
  std::string colour_format;
  std::uint32_t colour_counts = 1u << 1;
  std::uint32_t depth_counts = 1u << 1;
};

// The HUD brightness cap of KELO_OLED=1.
inline constexpr float OLED_BRIGHTNESS_CAP = 0.8f;

struct OledOptions {
  bool drift = false;
  float brightness = 1.0f;
  bool operator==(const OledOptions&) const = default;
};

// ---- readers of the process state ---------------------------------------------------------------

TextureFilter texture_filter();                               // KELO_FILTER, graphics.filter
ScaleFilter scale_filter();                                   // KELO_SCALE_FILTER, graphics.scale_filter
DisplayMode display_mode();                                   // KELO_DISPLAY_MODE, graphics.display_mode
std::optional<FullscreenResolution> fullscreen_resolution();  // KELO_FULLSCREEN_RES
float render_scale();                                         // KELO_SCALE, graphics.scale
WidescreenSetting widescreen();                               // KELO_WIDESCREEN, graphics.widescreen
FpsSetting fps(bool windowed);                                // KELO_FPS, graphics.fps
// Whether KELO_FPS or graphics.fps, and KELO_SCALE or graphics.scale, decide (rules::fps_is_own).
bool fps_is_own();
bool render_scale_is_own();
std::uint32_t msaa();  // KELO_MSAA, graphics.msaa
bool tex_packs_env();  // KELO_TEX_PACKS set and not empty
bool vsync();          // KELO_VSYNC, graphics.vsync
// KELO_FILL_SCREEN, graphics.fill_screen, else on exactly when widescreen is on.
bool fill_screen(bool widescreen_on);
bool infinite_lod();            // KELO_INFINITE_LOD
bool infinite_view_distance();  // KELO_INFINITE_VIEW_DISTANCE
OledOptions oled();             // KELO_OLED, the [oled] table

// The count to use for a requested MSAA count on this GPU; a lowered count prints
// "[kelo] MSAA 8× not supported for Rgba8 here; using 4×".
std::uint32_t supported_msaa(const MsaaFormats& formats, std::uint32_t requested);

// The widescreen state the window derives from its primary monitor (full size in pixels).
void set_runtime_widescreen(std::uint32_t width, std::uint32_t height);
WidescreenSetting runtime_widescreen();

PerfOverlayConfig perf_overlay_config();
void set_perf_overlay_config(const PerfOverlayConfig& config);

// ---- the same decisions over given inputs -------------------------------------------------------

namespace rules {

using Env = std::optional<std::string>;  // a variable's value, none when unset or not UTF-8

TextureFilter texture_filter(const Env& env, const settings::Settings& s);
ScaleFilter scale_filter(const Env& env, const settings::Settings& s);
DisplayMode display_mode(const Env& env, const settings::Settings& s);
std::optional<FullscreenResolution> fullscreen_resolution(const Env& env, const settings::Settings& s);
float render_scale(const Env& env, const settings::Settings& s, bool software_gpu);
WidescreenSetting widescreen(const Env& env, const settings::Settings& s, WidescreenSetting runtime);
FpsSetting fps(const Env& env, const settings::Settings& s, bool windowed, bool software_gpu);
// Whether the player's own value decides the option (a variable or a kelo.toml key that its reader
// takes), so that no default is in use, the software GPU's lowered one included. Nothing is printed.
bool fps_is_own(const Env& env, const settings::Settings& s);
bool render_scale_is_own(const Env& env, const settings::Settings& s);
std::uint32_t msaa(const Env& env, const settings::Settings& s);
OledOptions oled(std::optional<bool> env, const settings::Settings& s);
WidescreenSetting runtime_widescreen_for(std::uint32_t width, std::uint32_t height);
PerfOverlayConfig perf_overlay_config(const settings::Settings& s);

}  // namespace rules

}  // namespace zephlyn::opts
