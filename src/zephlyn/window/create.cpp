// The window's creation on the loop's start: window, context, renderer, surface, display options and
// pacing.
#include "kelo_base/printable.h"
#include "kelo_sys/env.h"
#include "zephlyn/env.h"
#include "zephlyn/hle/diag.h"
#include "zephlyn/lib.h"
#include "zephlyn/settings/display.h"
#include "zephlyn/settings/hud.h"
#include "zephlyn/settings/render.h"
#include "zephlyn/settings/settings.h"
#include "zephlyn/settings/store.h"
#include "zephlyn/window/dialog_owner.h"
#include "zephlyn/window/gfx.h"

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <string>

namespace zephlyn::window {

namespace {

// Every line of the window goes to stderr with its line feed.
void line(const std::string& text) { settings::stderr_line(text); }

// The window icon, drawn here: a 64 x 64 disc of the program's blue with a light ring.
void set_icon(SDL_Window* window) {
  static std::array<uint32_t, 64 * 64> pixels;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const float dx = float(x) - 31.5f, dy = float(y) - 31.5f;
      const float r = dx * dx + dy * dy;
      uint32_t c = 0;                                                            // transparent
      if (r < 30.0f * 30.0f) c = r > 25.0f * 25.0f ? 0xFFE8F0FFu : 0xFF8A4A1Eu;  // ABGR in memory order RGBA
      pixels[size_t(y) * 64 + size_t(x)] = c;
    }
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(pixels.data(), 64, 64, 32, 64 * 4, SDL_PIXELFORMAT_RGBA32);
  if (!s) return;  // no icon, silently
  SDL_SetWindowIcon(window, s);
  SDL_FreeSurface(s);
}

}  // namespace

OpenedWindow open_window() {
  OpenedWindow opened;
  // The runtime widescreen value from the primary monitor.
  const std::optional<Monitor> monitor = primary_monitor();
  if (monitor) opts::set_runtime_widescreen(monitor->width, monitor->height);
  // The start size, from the monitor and the aspect.
  const opts::WidescreenSetting ws = opts::widescreen();
  const double aspect = ws.is_on() ? double(ws.aspect) : 4.0 / 3.0;
  const StartSize size = start_size(monitor, aspect);
  line(start_size_line(size, aspect, monitor));

  // The fallback request: Mesa's software rasteriser, asked for before any context exists.
  if (env::present("KELO_FALLBACK_ADAPTER")) kelo_sys::env::set("LIBGL_ALWAYS_SOFTWARE", "1");

  // The window, with its GL attributes (3.3 core, double-buffered, no depth: the renderer draws into its own
  // targets).
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
  Gfx g;
  g.window =
      SDL_CreateWindow("Zephlyn", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, int(size.width), int(size.height),
                       SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN);
  if (!g.window) fatal(fmt::format("Zephlyn could not create its window. ({})", kelo::printable(SDL_GetError())));
  SDL_SetWindowMinimumSize(g.window, int(SMALLEST_WINDOW.width), int(SMALLEST_WINDOW.height));
  set_icon(g.window);
  // Centring on the primary monitor, by the outer frame. The frame's size is known once the window
  // manager has framed the window: before it is shown the inner size is centred, and once it is shown
  // (SDL waits for the map) the frame's extents have arrived with its first events and the window
  // moves to centre the frame.
  const auto centre = [&] {
    if (!monitor) return;
    SDL_Rect b{0, 0, int(monitor->width), int(monitor->height)};
    SDL_GetDisplayBounds(0, &b);
    int top = 0, left = 0, bottom = 0, right = 0;
    if (SDL_GetWindowBordersSize(g.window, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
    int iw = 0, ih = 0;
    SDL_GetWindowSize(g.window, &iw, &ih);
    const auto [ox, oy] = centred_position(b.x, b.y, uint32_t(b.w), uint32_t(b.h), uint32_t(iw + left + right),
                                           uint32_t(ih + top + bottom));
    int x = 0, y = 0;
    SDL_GetWindowPosition(g.window, &x, &y);
    if (x != ox + left || y != oy + top) SDL_SetWindowPosition(g.window, ox + left, oy + top);
  };
  centre();
  SDL_ShowWindow(g.window);
  SDL_PumpEvents();
  centre();
  own_dialogs(g.window);

  // The context (the window's GPU surface) and the device with the renderer on it.
  g.context = SDL_GL_CreateContext(g.window);
  if (!g.context) {
    fatal(
        fmt::format("No compatible graphics adapter was found. Zephlyn needs a GPU with Vulkan, DirectX 12 or "
                    "OpenGL support. Updating your graphics driver may help. ({})",
                    kelo::printable(SDL_GetError())));
  }
  if (SDL_GL_MakeCurrent(g.window, g.context) != 0) {
    fatal(fmt::format("Zephlyn could not set up graphics for its window. Updating your graphics driver may help. ({})",
                      kelo::printable(SDL_GetError())));
  }
  g.adapter_name = kelo_gfx::gl::Device::renderer_name();
  auto renderer = kelo_gfx::renderer::Renderer::create({});
  if (!renderer) fatal(no_device_text(g.adapter_name, renderer.error()));
  g.renderer = std::move(*renderer);

  // Software adapters get gentler defaults; the notice and the line say what is in effect once both
  // are read.
  const bool software = g.device().software_adapter();
  if (software) SOFTWARE_GPU.store(true);

  // What the surface offers: a GL drawable swaps on the vertical blank or at once.
  g.present_modes = {PresentMode::Fifo, PresentMode::Immediate};
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver && std::string_view(driver) == "wayland" && g.adapter_name.find("NVIDIA") != std::string::npos) {
    line("[opts] Wayland + NVIDIA: Fifo present mode only");
    g.present_modes = {PresentMode::Fifo};
  }
  // Window shots; the surface texture can always be read back.
  g.win_shot_frames = opts::env_list("KELO_WIN_SHOT");

  // Pacing, from the vsync and fps options and the monitor's refresh rate.
  g.vsync = opts::vsync();
  g.fps = opts::fps(true);
  const auto [found, mhz] = monitor_refresh_mhz(g.window);
  const PacingChoice choice = choose_pacing(g.vsync, g.fps, found, mhz, g.present_modes);
  warn_mailbox_fallback(choice);
  line(pacing_line(g.fps, found, mhz, g.vsync, choice));

  // The surface's first configuration: the drawable size and the present mode.
  std::tie(g.config.width, g.config.height) = g.drawable_size();
  g.config.mode = choice.mode;
  g.configure_surface(true);

  // The renderer's options.
  const kelo_gfx::renderer::RenderOptions ro = opts::render_options(hle::gl_msaa_formats());
  g.renderer->options = ro;

  // The remaining display options.
  g.render_scale = opts::render_scale();
  if (software) {
    const SoftwareSettings in_use{g.fps, opts::fps_is_own(), g.render_scale, opts::render_scale_is_own()};
    line(software_line(g.adapter_name, in_use));
    opened.software_notice = software_notice_text(in_use);
  }
  g.scale_filter = opts::scale_filter();
  const opts::DisplayMode configured = opts::display_mode();
  g.fullscreen_resolution = opts::fullscreen_resolution();
  g.display_mode = configured;
  g.fullscreen_kind = configured == opts::DisplayMode::Windowed ? opts::DisplayMode::Borderless : configured;

  // The window's summary line.
  line(fmt::format("[window] GPU: {}, surface {}, msaa {}×, scale {}×, display mode {}",
                   kelo::printable(g.adapter_name), "Rgba8", ro.msaa, g.render_scale, opts::text(configured)));
  // The game thread starts with this pacing.
  opened.pacing = choice.pacing;
  // The HUD settings, the display-mode clock and the settings the window keeps reading.
  const opts::OledOptions oled = opts::oled();
  g.hud_drift = oled.drift;
  g.hud_brightness = oled.brightness;
  g.hud_offsets = ro.hud_offsets;
  g.display_mode_changed = SteadyClock::now();
  g.show_fps = settings::SETTINGS->show_fps;
  g.pause_in_background = settings::SETTINGS->pause_in_background;
  opened.gfx = std::move(g);
  return opened;
}

}  // namespace zephlyn::window
