// The game-frame hand-off and the game-screen redraw.
#include "kelo_base/panic.h"
#include "kelo_platform/eeprom.h"
#include "kelo_platform/os/os.h"
#include "zephlyn/app/app.h"
#include "zephlyn/env.h"
#include "zephlyn/firstrun/first_run.h"
#include "zephlyn/firstrun/module_wait.h"
#include "zephlyn/firstrun/rom_select.h"
#include "zephlyn/hle/hle.h"
#include "zephlyn/input/flags.h"
#include "zephlyn/input/names.h"
#include "zephlyn/input/publish.h"
#include "zephlyn/link/exit.h"
#include "zephlyn/settings/display.h"
#include "zephlyn/settings/render.h"
#include "zephlyn/settings/settings.h"
#include "zephlyn/settings/store.h"
#include "zephlyn/window/keys.h"
#include "zephlyn/window/settings_shot.h"

#include <fmt/format.h>

#include <cstdio>

namespace zephlyn::app {

namespace {

// Every line of the window goes to stderr with its line feed.
void line(const std::string& text) { settings::stderr_line(text); }

// The game host's queued command as the renderer takes it.
kelo_gfx::FbCommand renderer_command(const link::FbCommand& c) {
  switch (c.kind) {
    case link::FbCommand::Kind::Frame: return {kelo_gfx::FbCommand::Frame{c.framebuffer, c.list}};
    case link::FbCommand::Kind::Pixels: return {kelo_gfx::FbCommand::Pixels{c.framebuffer, c.list}};
    case link::FbCommand::Kind::Copy: break;
  }
  return {kelo_gfx::FbCommand::Copy{c.framebuffer, c.source}};
}

// The labels of the buttons bound to Z for the pad family, " / "-joined; "?" without a Z slot.
std::string z_label(input::PadFamily family) {
  for (const auto& [slot, buttons] : input::gamepad_binding_names()) {
    if (slot != "Z") continue;
    return input::split_binding_list(buttons, [&](std::string_view name) {
      const std::optional<uint16_t> code = input::parse_pad_button(name);
      return code ? std::string(input::button_label(*code, family)) : std::string(name);
    });
  }
  return std::string(1, '?');
}

// The one-time card on the first presented frame, and the settings flag that it was shown.
void show_welcome_card(toast::Toasts& toasts) {
  if (env::present("KELO_INPUT_SCRIPT") || env::present("KELO_SETTINGS_SHOT") ||
      settings::SETTINGS->settings_hint_shown)
    return;
  const auto pad = input::last_pad_family();
  const input::PadFamily family = pad ? pad->second : input::PadFamily::Other;
  window::WelcomeInputs in;
  if (pad) {
    in.pad_name = pad->first;
    in.z_label = z_label(family);
  }
  const input::BindingMapRef keys = input::key_map();
  in.key_a = input::key_binding_text(*keys, "A");
  in.key_b = input::key_binding_text(*keys, "B");
  in.key_z = input::key_binding_text(*keys, "Z");
  in.key_start = input::key_binding_text(*keys, "START");
  in.settings_key = input::key_display_name(input::key_name(window::settings_key_code()));
  in.settings_button = std::string(input::button_label(input::settings_pad_button(), family));
  toasts.push_card("Welcome to Zephlyn", window::welcome_lines(in), 18);

  const auto lock = settings::lock_file();
  kelo::Status saved = [&]() -> kelo::Status {
    kelo::Result<toml::table> doc = settings::read_document();
    if (!doc) return kelo::unexpected(std::move(doc).error());
    toml::node* ui = doc->get("ui");
    if (!ui) ui = &doc->insert_or_assign("ui", toml::table{}).first->second;
    if (!ui->is_table()) return kelo::unexpected(std::string("[ui] is not a table in kelo.toml; not saved"));
    ui->as_table()->insert_or_assign("settings_hint_shown", true);
    return settings::write_file(*doc);
  }();
  if (!saved) line(fmt::format("[config] settings hint flag: {}", saved.error()));
}

}  // namespace

void App::take_game_frame() {
  // The game waits until this frame is done with: applied, or dropped here without a window (the
  // frame's end lets it go on every return).
  link::GameFrame frame = mailbox->take();
  if (!gfx) return;
  kelo_gfx::renderer::Renderer& r = *gfx->renderer;
  if (gfx->config.width >= 2 && gfx->config.height >= 2) {
    const auto [w, h] = gfx->render_size(gfx->render_scale);
    r.set_resolution(w, h);
  }
  const double t = std::chrono::duration<double>(Clock::now() - drift_start).count();
  r.options.hud_drift = gfx->hud_drift ? opts::drift_offset(t) : std::pair<float, float>{0.0f, 0.0f};
  r.options.brightness = gfx->hud_brightness;
  r.options.hud_offsets = gfx->hud_offsets;
  // Every frame is applied, however long drawing takes; between two of them the window's events are
  // handled, so that a close, Escape or the settings key is not left waiting behind a backlog.
  for (size_t i = 0; i < frame.commands.size(); ++i) {
    if (i > 0) {
      window_events_between_frames();
      if (exit_requested) return;  // the program ends: the rest would be drawn for nobody
    }
    r.apply(renderer_command(frame.commands[i]));
    if (game_frame_applied) game_frame_applied();
  }
  frame.done();
  if (frame.present) last_framebuffer = frame.present;
  perf.count_presents(frame.presents, perf::overlay_on(opts::perf_overlay_config()));
  if (frame.presents > 0) {
    title_presents += frame.presents;
    presented_frames += 1;
    if (!welcome_card) {
      welcome_card = true;
      show_welcome_card(toasts);
    }
  }
}

void App::rom_needed_frame() {
  if (!gfx || !rom_select) return;
  bool redraw = false;
  const firstrun::RomFrame done = firstrun::rom_select_frame(*rom_select, *gfx, redraw);
  if (redraw) request_redraw();
  if (done == firstrun::RomFrame::Quit) {
    std::fflush(stderr);
    kelo::exit_now(0);  // no game thread and no running.lock exist yet
  }
  if (done == firstrun::RomFrame::Accepted) {
    rom_select.reset();
    start();
    if (gfx) request_redraw();
  }
}

void App::settings_shot_step(bool& shot_now) {
  shot_now = false;
  if (settings_shot_trigger && presented_frames >= *settings_shot_trigger) {
    settings_shot_trigger.reset();
    toggle_menu();
    if (menu && menu->is_open()) {
      const std::string keys = env::text("KELO_SETTINGS_KEYS").value_or("");
      for (uint8_t key : window::settings_keys(keys, [](std::string_view n) { return input::parse_key(n); }))
        menu->handle_key(*this, key, false, true);
    }
    settings_shot_countdown = 48;
  } else if (settings_shot_countdown > 0) {
    --settings_shot_countdown;
    shot_now = settings_shot_countdown == 0 || !MENU_OPEN.load();
  }
}

void App::redraw() {
  if (rom_select) {
    rom_needed_frame();
    return;
  }
  if (module_wait) {
    // The lookup that has its module goes on to the game or the first run, whose frames come next.
    if (module_wait->poll()) {
      start();
      request_redraw();
    } else if (gfx) {
      module_wait->redraw(*gfx);
    }
    return;
  }
  if (first_run) {
    // Quit on the build-failed screen ends the program with code 1; no game thread runs yet.
    if (gfx && !first_run->redraw(*gfx)) {
      link::GAME_PARKED.store(true);
      exit(1);
    }
    return;
  }
  // In fullscreen the pointer hides after two idle seconds (not over the first-run screens or the menu).
  if (gfx) {
    const bool fullscreen = (SDL_GetWindowFlags(gfx->window) & SDL_WINDOW_FULLSCREEN) != 0;
    const bool idle = Clock::now() - last_pointer >= std::chrono::seconds(2);
    const bool hide = fullscreen && idle && !needs_first_run && !MENU_OPEN.load();
    if (hide == cursor_visible) {
      SDL_ShowCursor(hide ? SDL_DISABLE : SDL_ENABLE);
      cursor_visible = !hide;
    }
  }
  // The newest game frame; the settings screenshot opens the menu when it is due.
  take_game_frame();
  if (exit_requested) return;
  bool settings_shot_now = false;
  settings_shot_step(settings_shot_now);
  // A finished save export or import, and an opener that failed, are taken whether the menu is open
  // or not.
  if (menu)
    for (const window::MenuNotice& notice : menu->poll(*this)) toasts.push(notice.text, 8, Clock::now(), notice.about);
  // A GL drawable is always there to draw into: nothing to acquire, nothing to fail.
  if (!gfx) return;
  window::Gfx& g = *gfx;
  // A minimised or hidden window is not drawn: its game frames were applied above, and a swap that
  // blocks while the window is not shown (some compositors' do) would hold the game, its timers and
  // its sound back with it. The settings screenshot, which ends the run, is still taken.
  if (!settings_shot_now && (SDL_GetWindowFlags(g.window) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) != 0) return;
  kelo_gfx::gl::Device& device = g.device();
  const kelo_gfx::gl::Texture& target = *g.surface.texture;
  // The Move HUD editor's changes reach the renderer before the picture is drawn.
  if (hud_edit) apply_hud_edit();
  // Notices of the window, the console OS and the menu become toasts.
  if (g.pending_toast) toasts.push(*std::exchange(g.pending_toast, std::nullopt), 8);
  for (const std::string& notice : kelo_platform::headless::take_notices()) toasts.push(notice, 10);
  if (menu)
    if (std::optional<std::string> notice = menu->take_toast()) toasts.push(*notice, 8);
  // The game image into the surface.
  g.renderer->present(last_framebuffer.has_value(), last_framebuffer.value_or(0), g.surface,
                      g.scale_filter == opts::ScaleFilter::Nearest ? kelo_gfx::renderer::SCALE_NEAREST
                                                                   : kelo_gfx::renderer::SCALE_LINEAR);
  const window::PassTarget pass{device, target, g.config.width, g.config.height, g.scale_factor()};
  // Over it the toasts and the performance overlay, from the window's second present on: the first
  // frame comes up without building their fonts and shaders. While the menu is open the toasts come
  // after it instead, only beside its window (the menu dims everything under it); those without room
  // there wait for it, or for the menu's closing, with their time held.
  const bool notices = window_presents > 0;
  const bool menu_shown = menu && menu->is_open();
  if (notices) {
    if (!menu_shown) toasts.draw(pass);
    perf.show(pass, [&g] { return window::probe_context_binder(g); });
  }
  // Window shots hold the game image, the overlay and the toasts drawn so far; the PNG writer's
  // thread encodes them.
  if (const std::optional<uint64_t> due = window::take_due_shot(g.win_shot_frames, presented_frames))
    hle::window_shot(device, target, window::win_shot_path(*due), true);
  // The HUD editor and the menu come last, on top, with the toasts over the menu.
  if (hud_edit) draw_hud_edit(pass);
  if (menu_shown) menu->draw(*this, pass);
  // What the menu now says under its rows on screen is no toast any more.
  if (menu_shown)
    for (const uint64_t about : menu->said_on_screen()) toasts.take_back(about);
  if (notices && menu_shown) toasts.draw(pass, Clock::now(), menu->window_area());
  // The settings screenshot replaces the present and ends the program.
  if (settings_shot_now) {
    // The device reads back single-sampled RGBA8 textures only.
    const bool readable = target.format == kelo_gfx::gl::Format::Rgba8 && target.samples == 1;
    exit(window::settings_shot(
        readable, [&] { hle::window_shot(device, target, "tmp/win_settings.png"); }, line));
  }
  // Present.
  device.copy_to_window(target, g.config.width, g.config.height);
  if (swap_window) swap_window(g.window);
  else SDL_GL_SwapWindow(g.window);
  perf.record_present();
  window_presented();
  // The console OS counts presented frames (its present pacing reads them).
  kelo_platform::os::PRESENTED.fetch_add(1);
  // Pacing again after display changes; the title once a second.
  if (g.display_changed) {
    g.display_changed = false;
    window::publish_pacing(*slot, last_pacing, opts::choose_present_pacing(g));
  }
  const auto now = Clock::now();
  const double e = std::chrono::duration<double>(now - title_start).count();
  if (e >= 1.0) {
    if (g.show_fps) {
      SDL_SetWindowTitle(g.window, window::fps_title(title_presents, e).c_str());
      g.title_shows_fps = true;
    } else if (g.title_shows_fps) {
      SDL_SetWindowTitle(g.window, "Zephlyn");
      g.title_shows_fps = false;
    }
    title_presents = 0;
    title_start = now;
    g.display_changed = true;
  }
}

}  // namespace zephlyn::app
