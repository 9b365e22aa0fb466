#include "zephlyn/window/gfx.h"
#include "zephlyn/settings/settings.h"

#include "kelo_base/panic.h"
#include "zephlyn/settings/display.h"
#include "zephlyn/window/rules.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace zephlyn::window {

namespace {

// Every line of the window goes to stderr with its line feed.
void line(const std::string& text) { settings::stderr_line(text); }

int swap_interval(PresentMode m) { return m == PresentMode::Immediate ? 0 : 1; }

int display_of(SDL_Window* window) {
  const int d = SDL_GetWindowDisplayIndex(window);
  return d < 0 ? 0 : d;
}

}  // namespace

namespace {
bool g_mailbox_warned = false;
FullscreenSwitch g_fullscreen_switch = nullptr;
// The window while it is in exclusive fullscreen (main thread).
SDL_Window* g_exclusive_window = nullptr;
}  // namespace

void set_fullscreen_switch(FullscreenSwitch fn) { g_fullscreen_switch = fn; }

int switch_fullscreen(SDL_Window* window, Uint32 flags) {
  const int r = g_fullscreen_switch ? g_fullscreen_switch(window, flags) : SDL_SetWindowFullscreen(window, flags);
  if (r == 0) g_exclusive_window = flags == SDL_WINDOW_FULLSCREEN ? window : nullptr;
  return r;
}

void leave_exclusive_for_exit() {
  if (!g_exclusive_window) return;
  if ((SDL_GetWindowFlags(g_exclusive_window) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN)
    (void)switch_fullscreen(g_exclusive_window, 0);
  g_exclusive_window = nullptr;
}

void warn_mailbox_fallback(const PacingChoice& c) {
  if (!c.mailbox_fallback || g_mailbox_warned) return;
  g_mailbox_warned = true;
  line(fmt::format("[opts] Mailbox present mode not supported here; using {}", present_mode_name(c.mode)));
}

std::optional<Monitor> primary_monitor() {
  SDL_Rect r;
  if (SDL_GetNumVideoDisplays() < 1 || SDL_GetDisplayBounds(0, &r) != 0 || r.w <= 0 || r.h <= 0) return std::nullopt;
  // SDL reports X11 and KMS sizes in pixels without a scale factor of its own.
  return Monitor{uint32_t(r.w), uint32_t(r.h), 1.0};
}

std::pair<bool, uint32_t> monitor_refresh_mhz(SDL_Window* window) {
  SDL_DisplayMode mode;
  if (SDL_GetCurrentDisplayMode(display_of(window), &mode) != 0 || mode.refresh_rate <= 0) return {false, 0};
  return {true, uint32_t(mode.refresh_rate) * 1000};
}

std::pair<uint32_t, uint32_t> Gfx::drawable_size() const {
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(window, &w, &h);
  return {uint32_t(std::max(w, 1)), uint32_t(std::max(h, 1))};
}

float Gfx::scale_factor() const {
  if (forced_scale > 0.0f) return forced_scale;
  int ww = 0, wh = 0, dw = 0, dh = 0;
  SDL_GetWindowSize(window, &ww, &wh);
  SDL_GL_GetDrawableSize(window, &dw, &dh);
  if (ww <= 0 || dw <= 0) return 1.0f;
  return float(dw) / float(ww);
}

void Gfx::configure_surface(bool quiet) {
  // A GL window always presents its drawable in RGBA, so the surface is never unpresentable here.
  not_presentable = false;
  if (!quiet)
    line(fmt::format("[window] surface configure {}x{} {}", config.width, config.height,
                     present_mode_name(config.mode)));
  if (config.mode == PresentMode::AutoVsync) {
    if (SDL_GL_SetSwapInterval(-1) != 0) SDL_GL_SetSwapInterval(1);
  } else {
    SDL_GL_SetSwapInterval(swap_interval(config.mode));
  }
  if (surface.width() != config.width || surface.height() != config.height)
    surface = renderer->color_target(config.width, config.height, "kelo surface");
}

std::pair<uint32_t, uint32_t> Gfx::render_size(float scale) const {
  const uint32_t max_side = std::min(renderer->device().max_texture_size(), 8192u);
  return window::render_size(config.width, config.height, renderer->options.aspect_mode, renderer->options.aspect,
                             max_side, scale);
}

void Gfx::toggle_fullscreen() {
  const bool fullscreen = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0;  // either kind
  opts::apply_display_mode(*this, fullscreen ? opts::DisplayMode::Windowed : fullscreen_kind);
}

}  // namespace zephlyn::window

namespace zephlyn::opts {

std::optional<link::PresentPacing> choose_present_pacing(window::Gfx& gfx) {
  bool found;
  uint32_t mhz;
  if (gfx.display_mode == DisplayMode::Exclusive && gfx.exclusive_refresh_mhz) {
    found = true;
    mhz = *gfx.exclusive_refresh_mhz;
  } else {
    std::tie(found, mhz) = window::monitor_refresh_mhz(gfx.window);
  }
  const window::PacingChoice c = window::choose_pacing(gfx.vsync, gfx.fps, found, mhz, gfx.present_modes);
  window::warn_mailbox_fallback(c);
  if (c.mode != gfx.config.mode) {
    window::line(fmt::format("[window] present mode {} → {}", window::present_mode_name(gfx.config.mode),
                             window::present_mode_name(c.mode)));
    const bool reconfigure = !window::same_swap_behaviour(c.mode, gfx.config.mode);
    gfx.config.mode = c.mode;
    if (reconfigure) {
      gfx.device().finish();
      gfx.configure_surface();
    }
  }
  return c.pacing;
}

void apply_display_mode(window::Gfx& gfx, DisplayMode mode) {
  DisplayMode entered = mode;
  std::optional<window::VideoMode> chosen;  // the exclusive mode tried
  int refused = 0;
  if (mode == DisplayMode::Exclusive && !gfx.exclusive_offered) entered = DisplayMode::Borderless;
  if (entered == DisplayMode::Exclusive) {
    const int display = window::display_of(gfx.window);
    SDL_Rect bounds{0, 0, 0, 0};
    SDL_GetDisplayBounds(display, &bounds);
    const uint32_t want_w = gfx.fullscreen_resolution ? gfx.fullscreen_resolution->width : uint32_t(bounds.w);
    const uint32_t want_h = gfx.fullscreen_resolution ? gfx.fullscreen_resolution->height : uint32_t(bounds.h);
    std::optional<uint32_t> target;
    if (gfx.fullscreen_resolution && gfx.fullscreen_resolution->refresh_hz) {
      target = *gfx.fullscreen_resolution->refresh_hz * 1000;
    } else if (SDL_DisplayMode current; SDL_GetCurrentDisplayMode(display, &current) == 0 && current.refresh_rate > 0) {
      target = uint32_t(current.refresh_rate) * 1000;
    }
    std::vector<window::VideoMode> modes;
    const int n = SDL_GetNumDisplayModes(display);
    for (int i = 0; i < n; ++i) {
      SDL_DisplayMode m;
      if (SDL_GetDisplayMode(display, i, &m) != 0) continue;
      modes.push_back({uint32_t(m.w), uint32_t(m.h), uint16_t(SDL_BITSPERPIXEL(m.format)),
                       uint32_t(std::max(m.refresh_rate, 0)) * 1000, i});
    }
    const std::optional<window::VideoMode> best = window::best_video_mode(modes, want_w, want_h, target);
    // Whatever of the saved mode the monitor lacks, its size or its refresh rate, is said in the window
    // too: a resolution saved on another monitor would otherwise leave the player in another mode
    // without a word.
    const std::optional<uint32_t> want_hz =
        gfx.fullscreen_resolution ? gfx.fullscreen_resolution->refresh_hz : std::nullopt;
    if (!best) {
      window::line(fmt::format("[window] no exclusive video mode at {}x{}; using borderless", want_w, want_h));
      gfx.pending_toast = window::no_video_mode_text(want_w, want_h, want_hz, std::nullopt);
      entered = DisplayMode::Borderless;
    } else {
      if (window::lacks_refresh(*best, want_hz)) {
        window::line(fmt::format("[window] no exclusive video mode at {}x{}@{}; using {}x{}@{}", want_w, want_h,
                                 *want_hz, best->width, best->height, best->refresh_mhz / 1000));
        gfx.pending_toast = window::no_video_mode_text(want_w, want_h, want_hz, best);
      }
      // SDL has no driver test of its own: the mode is stored for the window, and the switch below
      // (which is where a display refuses it) decides.
      // A window that is already exclusive would take the new mode without a word of refusal: it
      // leaves first, so that the switch is the checked one.
      if ((SDL_GetWindowFlags(gfx.window) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN)
        (void)window::switch_fullscreen(gfx.window, 0);
      SDL_DisplayMode m;
      SDL_GetDisplayMode(display, best->index, &m);
      if (SDL_SetWindowDisplayMode(gfx.window, &m) != 0) refused = -1;
      chosen = *best;
    }
  }
  const auto reject = [&](int code) {
    window::line(fmt::format("[window] display driver rejects {}x{}@{} ({} bit): code {}", chosen->width,
                             chosen->height, chosen->refresh_mhz / 1000, chosen->bit_depth, code));
    gfx.pending_toast = "That resolution isn't supported, using borderless fullscreen.";
    entered = DisplayMode::Borderless;
  };
  if (refused != 0) reject(refused);
  if (entered == DisplayMode::Exclusive) {
    if (const int code = window::switch_fullscreen(gfx.window, SDL_WINDOW_FULLSCREEN); code != 0) {
      reject(code);
    } else {
      // A mode listed at 0 Hz has an unknown rate: the pacing then follows the monitor's report.
      gfx.exclusive_refresh_mhz = chosen->refresh_mhz > 0 ? std::optional<uint32_t>(chosen->refresh_mhz) : std::nullopt;
    }
  }
  gfx.left_exclusive_on_focus_loss = false;
  gfx.display_mode_changed = window::SteadyClock::now();
  gfx.display_mode = entered;
  if (entered != DisplayMode::Windowed) gfx.fullscreen_kind = entered;
  if (entered != DisplayMode::Exclusive)
    (void)window::switch_fullscreen(gfx.window, entered == DisplayMode::Borderless ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
}

}  // namespace zephlyn::opts
