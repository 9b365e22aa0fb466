// The window's graphics: the SDL window with its OpenGL 3.3 core context, the surface (the window's
// drawable, drawn through a surface texture of its size that can always be read back), the renderer
// on the same gl device layer as headless runs, present pacing, and the display modes.
#pragma once

#include "kelo_gfx/hud_bounds.h"
#include "kelo_gfx/renderer/renderer.h"
#include "zephlyn/opts.h"
#include "zephlyn/window/rules.h"

#include <SDL.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zephlyn::window {

using SteadyClock = std::chrono::steady_clock;

struct SurfaceConfig {
  uint32_t width = 1, height = 1;
  PresentMode mode = PresentMode::Fifo;
  uint32_t max_frame_latency = 2;
};

struct Gfx {
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
  std::vector<PresentMode> present_modes;  // offered by the surface
  std::vector<uint64_t> win_shot_frames;   // KELO_WIN_SHOT
  SurfaceConfig config;
  std::optional<std::string> pending_toast;
  std::unique_ptr<kelo_gfx::renderer::Renderer> renderer;
  kelo_gfx::renderer::GpuTexture surface;  // the frame's surface texture, config-sized
  std::optional<uint32_t> exclusive_refresh_mhz;
  opts::FpsSetting fps;
  std::optional<opts::FullscreenResolution> fullscreen_resolution;
  SteadyClock::time_point display_mode_changed = SteadyClock::now();
  kelo_gfx::renderer::HudOffsets hud_offsets{};
  opts::ScaleFilter scale_filter = opts::ScaleFilter::Linear;
  uint32_t acquire_failures = 0;
  float render_scale = 1.0f;
  float hud_brightness = 1.0f;
  bool not_presentable = false;
  bool vsync = false;
  bool hud_drift = false;
  bool exclusive_offered = true;
  bool left_exclusive_on_focus_loss = false;
  bool display_changed = false;
  bool pause_in_background = true;
  bool show_fps = false;
  bool title_shows_fps = false;
  opts::DisplayMode display_mode = opts::DisplayMode::Windowed;
  opts::DisplayMode fullscreen_kind = opts::DisplayMode::Borderless;
  std::string adapter_name;
  // A pixel scale in place of the platform's, for tests of scaled displays (0: the platform's).
  float forced_scale = 0.0f;

  kelo_gfx::gl::Device& device() { return renderer->device(); }
  // The window's drawable size in pixels, each side at least 1.
  std::pair<uint32_t, uint32_t> drawable_size() const;
  // The window's pixels per point (drawable size over window size; 1 where the platform has none), or
  // the forced scale.
  float scale_factor() const;
  // Applies the configuration: the swap interval of its present mode and a surface texture of its size;
  // prints "[window] surface configure {}x{} {:?}" (unless quiet: the first configuration).
  void configure_surface(bool quiet = false);
  // The internal render size for the surface at `scale`.
  std::pair<uint32_t, uint32_t> render_size(float scale) const;
  // F11 and Alt+Enter: windowed when fullscreen (either kind), else the fullscreen kind.
  void toggle_fullscreen();
};

// What opening the window gives: its graphics, the pacing the game starts with, and the notice of a
// software adapter's gentler defaults.
struct OpenedWindow {
  Gfx gfx;
  std::optional<link::PresentPacing> pacing;
  std::optional<std::string> software_notice;
};
// Opens the window on the primary monitor with its GL 3.3 context, the renderer with the display
// settings' options, the surface and the present pacing, printing the start-size, pacing and summary
// lines. The display mode is not applied yet. A window, context or device that cannot be made is a
// fatal error.
OpenedWindow open_window();

// The refresh of the window's current monitor: (found, millihertz).
std::pair<bool, uint32_t> monitor_refresh_mhz(SDL_Window* window);

// The first time Mailbox was wanted and not offered: "[opts] Mailbox present mode not supported here;
// using {}". Later fallbacks stay silent.
void warn_mailbox_fallback(const PacingChoice& choice);

// What the GPU probe's thread calls to make a context of the window's share group current on itself
// (made here, on the main thread); empty when no such context can be made.
std::function<bool()> probe_context_binder(Gfx& g);

// The call that switches a window's fullscreen state (SDL_SetWindowFullscreen: 0 on success, the
// flags SDL_WINDOW_FULLSCREEN, SDL_WINDOW_FULLSCREEN_DESKTOP or none). Tests stand in for a display
// that refuses a mode; null restores SDL's own.
using FullscreenSwitch = int (*)(SDL_Window* window, Uint32 flags);
void set_fullscreen_switch(FullscreenSwitch fn);
int switch_fullscreen(SDL_Window* window, Uint32 flags);

// Before the process ends: a window in exclusive fullscreen leaves it, which gives the monitor its
// desktop mode back (SDL restores it only then, or when its video system is shut down).
void leave_exclusive_for_exit();

// The primary monitor's full size in pixels, none without one. SDL reports X11 and KMS sizes without a
// scale factor of its own, so the scale is 1.
std::optional<Monitor> primary_monitor();

}  // namespace zephlyn::window

namespace zephlyn::opts {

// The pacing rule on the window's state: chooses the pacing and the present mode, reconfiguring the
// surface when the swap behaviour changes ("[window] present mode {:?} → {:?}").
std::optional<link::PresentPacing> choose_present_pacing(window::Gfx& gfx);
// The one operation that changes the display mode (windowed, borderless, exclusive with the wanted
// video mode or, failing that, borderless).
void apply_display_mode(window::Gfx& gfx, DisplayMode mode);

}  // namespace zephlyn::opts
