// The window's menu pass: opening over the window's state, the per-frame duties around the GUI pass,
// and the closing steps.
#include "zephlyn/menu/pass.h"

#include <SDL.h>

#include "kelo_platform/os/os.h"
#include "zephlyn/input/flags.h"
#include "zephlyn/input/publish.h"
#include "zephlyn/settings/display.h"
#include "zephlyn/window/keys.h"

#include <algorithm>

namespace zephlyn::menu {

namespace {

ResolutionChoice choice_of(const std::optional<opts::FullscreenResolution>& r) {
  if (!r) return ResolutionChoice::desktop();
  if (r->refresh_hz) return ResolutionChoice::size_at(r->width, r->height, *r->refresh_hz);
  return ResolutionChoice::size(r->width, r->height);
}

std::optional<opts::FullscreenResolution> resolution_of(const ResolutionChoice& c) {
  switch (c.tag) {
    case ResolutionChoice::Tag::Desktop: return std::nullopt;
    case ResolutionChoice::Tag::SizeAt: return opts::FullscreenResolution{c.width, c.height, c.refresh_hz};
    case ResolutionChoice::Tag::Size: break;
  }
  return opts::FullscreenResolution{c.width, c.height, std::nullopt};
}

}  // namespace

WindowSnapshot window_snapshot(window::Screen& screen) {
  WindowSnapshot s;
  const window::Gfx* gfx = screen.graphics();
  s.has_graphics = gfx && screen.game_running();
  if (!gfx) return s;
  const window::Gfx& g = *gfx;
  s.vsync = g.vsync;
  s.render_scale = g.render_scale;
  s.scale_linear = g.scale_filter != opts::ScaleFilter::Nearest;
  s.texture_n64 = g.renderer && g.renderer->options.n64_filter;
  s.hud_drift = g.hud_drift;
  s.hud_brightness = g.hud_brightness;
  s.pause_in_background = g.pause_in_background;
  s.display_mode = g.display_mode;
  s.resolution = choice_of(g.fullscreen_resolution);
  s.fps = g.fps;
  if (const auto [found, mhz] = window::monitor_refresh_mhz(g.window); found) s.monitor_refresh_mhz = mhz;
  const int display = g.window ? SDL_GetWindowDisplayIndex(g.window) : -1;
  if (SDL_DisplayMode mode; display >= 0 && SDL_GetDesktopDisplayMode(display, &mode) == 0) {
    s.monitor_width = static_cast<std::uint32_t>(mode.w);
    s.monitor_height = static_cast<std::uint32_t>(mode.h);
  }
  for (int i = 0, n = display >= 0 ? SDL_GetNumDisplayModes(display) : 0; i < n; ++i) {
    SDL_DisplayMode mode;
    if (SDL_GetDisplayMode(display, i, &mode) == 0 && mode.w > 0 && mode.h > 0)
      s.video_modes.push_back(
          {std::uint32_t(mode.w), std::uint32_t(mode.h), std::uint32_t(std::max(mode.refresh_rate, 0)) * 1000});
  }
  const float scale = g.scale_factor();
  s.scale_factor = scale;
  s.logical_height = float(g.config.height) / scale;
  s.render_size = [&g](float r) { return g.render_size(r); };
  return s;
}

float PainterArt::draw(std::optional<std::string_view> slot, float max_height) {
  if (!device_) return 0.0f;
  return pad_art::controller_image(*this, slot, max_height);
}

ImTextureID PainterArt::create(const pad_art::ArtImage& image, const char* name) {
  kelo_gfx::gl::TexturePtr t = device_->texture(name, image.width, image.height, 1, 1, kelo_gfx::gl::Format::Rgba8);
  device_->write_texture(*t, 0, image.width, image.height, image.rgba);
  return painter_.add_texture(std::move(t), image.premultiplied);
}

void PainterArt::release(ImTextureID texture) { painter_.remove_texture(texture); }

MenuScreen::MenuScreen(std::unique_ptr<MenuParts> parts, sys::Spawner spawner)
    : parts_(std::move(parts)),
      tools_(kelo_sys::dialog::system_dialogs()),
      host_(ble_, *parts_, tools_, std::move(spawner)) {
  tools_.attach(host_);
}

bool MenuScreen::is_open() const { return menu_.has_value() && MENU_OPEN.load(); }

void MenuScreen::open(window::Screen& screen) {
  open_over(window_snapshot(screen));
  screen.request_redraw();
}

void MenuScreen::open_over(const WindowSnapshot& window) {
  open_menu(menu_, window, host_);
  gui_.events.clear();
  window_area_.reset();  // until its first pass
}

void MenuScreen::close(window::Screen&) {
  if (menu_) menu_->close(host_);
}

void MenuScreen::handle_key(window::Screen&, uint8_t key, bool repeat, bool pressed) {
  if (menu_) menu::handle_key(*menu_, host_, key, repeat, pressed, window::settings_key_code());
}

// While the menu's file dialog is open the pointer neither selects (a move over a row would) nor
// presses; a release still goes through, so that the GUI never keeps a button held from before.
void MenuScreen::pointer_moved(float x, float y) {
  // After the window moved or changed its size (entering or leaving fullscreen, another resolution)
  // it says again where the pointer is, at the place it said last: the pointer did not move, it is
  // only placed anew over a window whose rows may have moved under it, and the row it is over then
  // does not take the selection from the keyboard or the pad.
  const bool moved = last_pointer_ != std::pair{x, y};
  last_pointer_ = std::pair{x, y};
  if (!menu_ || tools_.transfer_running()) return;
  if (moved) push_pointer_moved(*menu_, gui_, x, y);
  else push_pointer_placed(*menu_, gui_, x, y);
}

void MenuScreen::pointer_button(float x, float y, bool pressed) {
  if (menu_ && !(pressed && tools_.transfer_running())) push_pointer_button(*menu_, gui_, x, y, pressed);
}

bool MenuScreen::waiting_for_dialog() { return tools_.transfer_running(); }

std::optional<std::string> MenuScreen::take_toast() {
  if (!menu_) return std::nullopt;
  return std::exchange(menu_->pending_toast, std::nullopt);
}

namespace {

// What a notice under a row is about: the row's kind, counted from 1.
uint64_t about_row(MenuRow::Kind row) { return uint64_t(row) + 1; }

bool on_page(const Menu& menu, MenuRow::Kind row) {
  const std::vector<MenuRow> rows = menu.rows();
  return std::find(rows.begin(), rows.end(), MenuRow::of(row)) != rows.end();
}

}  // namespace

std::vector<window::MenuNotice> MenuScreen::poll(window::Screen& screen) {
  // A transfer, an opener or a restart starts only from the menu's rows, so what they leave always has
  // a menu to go to.
  if (!menu_) return {};
  // A folder that could not be shown is said under its row, and as a toast where the player does not
  // see that row: while the menu is closed or shows another page.
  std::vector<window::MenuNotice> toasts;
  for (Menu::FolderStatus& said : menu_->take_folder_failures(host_)) {
    if (!menu_->open || !on_page(*menu_, said.row)) toasts.push_back({std::move(said.text), about_row(said.row)});
  }
  if (std::optional<MenuSaveTools::Taken> taken = tools_.take_transfer_outcome(*menu_))
    if (taken->toast) toasts.push_back({std::move(*taken->toast), about_row(menu_->transfer_row)});
  // A restart's end: the new run started, and this one ends now (an open menu through its closing
  // steps, whether or not the window is drawn); or its failure, said under the row that asked for it,
  // and as a toast where that row is not on screen.
  if (const std::optional<Menu::RestartEnd> end = menu_->take_restart_outcome()) {
    if (*end == Menu::RestartEnd::Started) {
      if (is_open()) closing(screen);
      screen.quit(0);
    }
    const Menu::RestartFailure* failed = menu_->restart_failure ? &*menu_->restart_failure : nullptr;
    if (*end == Menu::RestartEnd::Failed && failed && (!is_open() || !on_page(*menu_, failed->row)))
      toasts.push_back({failed->text, about_row(failed->row)});
  }
  return toasts;
}

std::vector<uint64_t> MenuScreen::said_on_screen() const {
  if (!menu_ || !is_open()) return {};
  std::vector<uint64_t> said;
  if (menu_->folder_status && on_page(*menu_, menu_->folder_status->row))
    said.push_back(about_row(menu_->folder_status->row));
  if (menu_->transfer_status && on_page(*menu_, menu_->transfer_row)) said.push_back(about_row(menu_->transfer_row));
  if (menu_->restart_failure && on_page(*menu_, menu_->restart_failure->row))
    said.push_back(about_row(menu_->restart_failure->row));
  return said;
}

void MenuScreen::draw(window::Screen& screen, const window::PassTarget& target) {
  window_area_.reset();
  window::Gfx* gfx = screen.graphics();
  if (!menu_ || !gfx) return;
  Menu& m = *menu_;
  window::Gfx& g = *gfx;
  const Instant now = host_.now();
  // The captures, the pad, the first presses.
  capture_step(m, host_, *parts_, now);
  if (!m.binding_capture.started && !m.p2_capture) pad_navigation(m, host_, input::ui_pad_state(), now);
  m.expire_first_presses(now);
  // The shown display state (a fullscreen key may have changed it), the zoom and the pass.
  m.window_display(g.display_mode, choice_of(g.fullscreen_resolution));
  const float scale = g.scale_factor();
  gui_.set_zoom(menu_zoom(float(g.config.height) / scale));
  m.pixels_per_point = gui_.zoom() * scale;
  m.render_size_of = [&g](float r) { return g.render_size(r); };
  m.set_render_scale(m.render_scale);
  const double t = std::chrono::duration<double>(now - m.created).count();
  art_.set_device(&target.device);
  gui_.frame(m, host_, &art_, target.width, target.height, m.pixels_per_point, t);
  // The window's place in the pass's points, on the surface in its pixels.
  const PassLayout::Box& placed = gui_.layout().window;
  const float ppp = gui_.pixels_per_point();
  window_area_ = window::SurfaceRect{placed.min.x * ppp, placed.min.y * ppp, placed.max.x * ppp, placed.max.y * ppp};
  painter_.paint(target.device, ImGui::GetIO(), *ImGui::GetDrawData(), target.texture, std::nullopt);
  after_pass(g, host_.now());
  if (m.open) screen.request_redraw();
  else closing(screen);
}

void MenuScreen::after_pass(window::Gfx& g, Instant now) {
  Menu& m = *menu_;
  // The resolution prompt's revert, the display mode and resolution rows.
  m.check_prompt(now);
  bool applied = false;
  if (m.apply_display_mode) {
    m.apply_display_mode = false;
    opts::apply_display_mode(g, m.display_mode());
    applied = true;
  }
  if (m.apply_resolution) {
    m.start_resolution_prompt(now, g.display_mode, choice_of(g.fullscreen_resolution));
    g.fullscreen_resolution = resolution_of(m.resolution());
    opts::apply_display_mode(g, opts::DisplayMode::Exclusive);
    applied = true;
  }
  if (m.revert && m.prompt) {
    const Menu::ResolutionPrompt back = *m.prompt;
    g.fullscreen_resolution = resolution_of(back.resolution);
    opts::apply_display_mode(g, back.display_mode);
    m.reverted(back.display_mode, back.resolution);
    applied = true;
  }
  m.revert = false;
  // The menu's own display changes are recorded as they came out, before the next pass looks for
  // changes the window made by itself.
  if (applied) {
    g.display_changed = true;
    m.display_applied(g.display_mode, choice_of(g.fullscreen_resolution));
  }
  // The working values act on the window at once.
  g.render_scale = m.render_scale;
  g.scale_filter = m.scale_linear ? opts::ScaleFilter::Linear : opts::ScaleFilter::Nearest;
  if (g.renderer) g.renderer->options.n64_filter = m.texture_n64;
  g.hud_drift = m.hud_drift;
  g.hud_brightness = m.hud_brightness;
  g.pause_in_background = m.pause_in_background;
  opts::set_perf_overlay_config(m.perf);
  if (!(m.frame_rate() == g.fps) || m.vsync != g.vsync) {
    g.fps = m.frame_rate();
    g.vsync = m.vsync;
    g.display_changed = true;
  }
}

void MenuScreen::closing(window::Screen& screen) {
  Menu& m = *menu_;
  // Move HUD: the editor's start closes the menu (with its save) and keeps the game paused until the
  // editor hands back to the menu.
  if (std::exchange(m.move_hud, false)) {
    screen.open_hud_editor();
    return;
  }
  m.close(host_);
  kelo_platform::os::GAME_PAUSED.store(0);
  if (std::exchange(m.quit, false) || std::exchange(m.exit_after_restart, false)) screen.quit(0);
}

}  // namespace zephlyn::menu
