#include "zephlyn/app/app.h"

#include "kelo_base/panic.h"
#include "kelo_base/printable.h"
#include "kelo_platform/os/os.h"
#include "kelo_sys/files.h"
#include "kelo_sys/process.h"
#include "zephlyn/env.h"
#include "zephlyn/firstrun/first_run.h"
#include "zephlyn/firstrun/module_lookup.h"
#include "zephlyn/firstrun/module_wait.h"
#include "zephlyn/firstrun/rom_select.h"
#include "zephlyn/firstrun/screen.h"
#include "zephlyn/hle/hle.h"
#include "zephlyn/hle/thread.h"
#include "zephlyn/input/flags.h"
#include "zephlyn/input/names.h"
#include "zephlyn/input/publish.h"
#include "zephlyn/lib.h"
#include "zephlyn/link/exit.h"
#include "zephlyn/menu/pass.h"
#include "zephlyn/settings/settings.h"
#include "zephlyn/settings/store.h"
#include "zephlyn/sys/sys.h"
#include "zephlyn/window/display_loss.h"
#include "zephlyn/window/keys.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

namespace zephlyn::app {

namespace {

// Every line of the window goes to stderr with its line feed.
void line(const std::string& text) { settings::stderr_line(text); }

uint32_t g_wake_type = 0;

uint8_t key_of(std::string_view name) { return *input::parse_key(name); }

bool menu_open() { return MENU_OPEN.load(); }

// The App whose window is watched for the display's loss, and the thread that runs it.
App* g_watched = nullptr;
std::thread::id g_main_thread;

// Once the window or the display has gone away, one thread ends the program.
std::atomic<bool> g_ending{false};
std::atomic<std::thread::id> g_ending_thread{};

bool claim_end() {
  if (g_ending.exchange(true)) return false;
  g_ending_thread.store(std::this_thread::get_id());
  return true;
}

bool ending_here() { return g_ending.load() && g_ending_thread.load() == std::this_thread::get_id(); }

// Another thread ends the program; the game thread stopped here counts as parked.
[[noreturn]] void stop_here() {
  if (hle::on_game_thread()) link::GAME_PARKED.store(true);
  for (;;) {
    std::atomic<bool> never{false};
    never.wait(false);
  }
}

// The orderly exit's steps that make no call on the display.
[[noreturn]] void finish_exit(int code) {
  kelo_sys::process::kill_captured_runs();  // a first-run build's tools end with the program
  (void)sys::remove_running_lock();
  (void)link::park_game();
  // Window shots still being written are finished (within the exit's second).
  (void)hle::wait_for_png_writes(std::chrono::seconds(1));
  std::fflush(stdout);
  std::fflush(stderr);
  kelo::exit_now(code);
}

// The end as a close request's, from inside the window system's client library: no call on the
// display, whose library is in the middle of a request and would wait for ever for a second one's
// reply. (So a monitor in exclusive mode is left in the game's mode when the window was destroyed
// from outside; a display that is gone takes its modes with it.)
[[noreturn]] void end_from_inside(const char* text) {
  line(text);
  if (hle::on_game_thread()) link::GAME_PARKED.store(true);
  // The App is the main thread's alone.
  if (g_watched && std::this_thread::get_id() == g_main_thread) g_watched->end_as_closed();
  finish_exit(0);
}

}  // namespace

uint32_t wake_event_type() { return g_wake_type; }

// ---- the window ------------------------------------------------------------------------------------

void App::resumed() {
  if (gfx) return;
  window::OpenedWindow opened = window::open_window();
  software_notice = std::move(opened.software_notice);
  last_pacing = opened.pacing;
  gfx.emplace(std::move(opened.gfx));
  // A window destroyed from outside and a display that goes away end the program as a close does.
  g_watched = this;
  g_main_thread = std::this_thread::get_id();
  (void)window::watch_display_loss(gfx->window, &window_lost, &display_lost);
  // The configured display mode, then the pacing for it.
  opts::apply_display_mode(*gfx, gfx->display_mode);
  window::publish_pacing(*slot, last_pacing, opts::choose_present_pacing(*gfx));
  // Before the game's first frames are applied, the window shows a first frame: black, made by a
  // clear of the window (the surface's copy and the notices' fonts and shader come with the next).
  if (!rom_select && !needs_first_run && !module_lookup) {
    gfx->device().clear_window({0.0f, 0.0f, 0.0f, 1.0f});
    SDL_GL_SwapWindow(gfx->window);
    window_presented();
  }
  // The game starts (or the wait for its module, or, when the game module must first be built, the
  // first run).
  start();
}

App::~App() {
  if (g_watched == this) g_watched = nullptr;
}

void App::quit(int code) { exit(code); }

void App::window_presented() {
  if (window_presents++ == 0 && env::present("KELO_MARK_FIRST_PRESENT")) line("[window] first present");
}

// ---- user events ---------------------------------------------------------------------------------

void App::user_event(const link::AppEvent& event) {
  if (event.is<link::AppEvent::FrameReady>()) {
    // With a window the redraw takes the frame, so that every take is shown before the next one:
    // taking here as well would apply frame after frame while the picture stays behind. Without one
    // the take lets the game go on.
    if (gfx) request_redraw();
    else take_game_frame();
  } else if (const auto* stopped = event.get<link::AppEvent::GameStopped>()) {
    if (stopped->code != 0) report_stop(stopped->report);
    line("[window] game stopped; exiting");
    exit(stopped->code);
  } else if (event.is<link::AppEvent::ToggleMenu>()) {
    toggle_menu();
  } else if (const auto* toast = event.get<link::AppEvent::Toast>()) {
    toasts.push(toast->text, 6);
  } else if (event.is<link::AppEvent::AutoPause>()) {
    auto_pause();
  } else if (event.is<link::AppEvent::Redraw>()) {
    if (gfx) request_redraw();
  } else if (event.is<link::AppEvent::SetupUpdate>()) {
    if (!first_run) return;
    if (first_run->setup_update()) {
      // The module is loaded: the screen goes and the game starts.
      first_run.reset();
      needs_first_run = false;
      start_game();
    }
    if (gfx) request_redraw();
  }
}

// ---- window events and keys ------------------------------------------------------------------------

void App::refresh_present_rate() {
  if (gfx) window::publish_pacing(*slot, last_pacing, opts::choose_present_pacing(*gfx));
}

void App::auto_pause() {
  if (!dialogs_allowed() || menu_open() || !gfx || !gfx->pause_in_background || before_game()) return;
  if (menu) menu->open(*this);
}

void App::toggle_menu() {
  if (before_game()) return;
  if (hud_edit) {
    // Any request for the menu ends Move HUD, which saves and reopens the menu itself.
    finish_hud_edit();
    return;
  }
  if (!menu_open()) {
    if (menu) menu->open(*this);
    return;
  }
  // The menu's file dialog is open: the menu stays with it (the game must not go on under it).
  if (menu && menu->waiting_for_dialog()) return;
  if (menu) menu->close(*this);
  kelo_platform::os::GAME_PAUSED.store(0);
}

void App::close_requested() {
  line("[window] close requested");
  end_as_closed();
}

void App::window_gone() {
  if (!claim_end()) return;
  line("[window] the window went away; exiting");
  end_as_closed();
}

void App::end_as_closed() {
  if (before_game()) link::GAME_PARKED.store(true);  // no game thread to wait for
  if (menu_open()) {
    if (menu) menu->close(*this);
    kelo_platform::os::GAME_PAUSED.store(0);
  }
  exit_requested = true;
}

void App::focus_changed(bool focused) {
  if (input::WINDOW_FOCUSED.exchange(focused) != focused) {
    std::lock_guard g(input::registry_lock());
    input::publish(input::registry());
  }
  const auto now = Clock::now();
  if (focused) {
    if (gfx && gfx->left_exclusive_on_focus_loss) {
      SDL_RestoreWindow(gfx->window);
      opts::apply_display_mode(*gfx, opts::DisplayMode::Exclusive);
      refresh_present_rate();
    }
    return;
  }
  input::release_all();
  if (gfx && !cursor_visible) {
    SDL_ShowCursor(SDL_ENABLE);
    cursor_visible = true;
  }
  const bool settled = gfx && now - gfx->display_mode_changed >= std::chrono::seconds(1);
  if (settled) auto_pause();
  // The focus went to the menu's own file dialog, which stands above the window: the window stays in
  // exclusive fullscreen under it (minimised, it would take its dialog with it).
  const bool to_own_dialog = menu && menu->waiting_for_dialog();
  if (settled && !to_own_dialog &&
      (SDL_GetWindowFlags(gfx->window) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN) {
    (void)window::switch_fullscreen(gfx->window, 0);
    SDL_MinimizeWindow(gfx->window);
    gfx->left_exclusive_on_focus_loss = true;
    refresh_present_rate();
  }
}

void App::key_event(const SDL_KeyboardEvent& k) {
  const std::optional<uint8_t> code = window::key_code(k.keysym.scancode);
  if (!code) return;
  const bool pressed = k.state == SDL_PRESSED;
  const bool repeat = k.repeat != 0;
  modifiers = k.keysym.mod;
  const bool alt = (modifiers & KMOD_ALT) != 0;
  const bool enter = *code == key_of("Enter") || *code == key_of("NumpadEnter");
  const bool toggle = *code == key_of("F11") || (alt && enter);
  if (rom_select && !(pressed && !repeat && toggle)) {
    // The ROM-needed screen: Enter checks again, Escape quits.
    if (pressed && !repeat && (enter || *code == key_of("Escape"))) {
      (enter ? rom_select->check_again_requested : rom_select->quit_requested) = true;
      request_redraw();
    }
    return;
  }
  if (pressed) {
    if (toggle && !repeat) {
      if (gfx) gfx->toggle_fullscreen();
      refresh_present_rate();
      return;
    }
    if (first_run) {
      // The build-failed screen: Enter retries, Escape quits; the progress screen takes no keys.
      if (first_run->failure && !repeat && (enter || *code == key_of("Escape"))) {
        (enter ? first_run->retry_requested : first_run->quit_requested) = true;
        request_redraw();
      }
      return;
    }
    if (needs_first_run || module_wait) return;
    if (*code == key_of("Escape") && !repeat && !menu_open() && !input::key_binding(*code)) {
      toggle_menu();
      return;
    }
    if (!repeat && *code == window::settings_key_code()) {
      toggle_menu();
      return;
    }
  } else if (needs_first_run || module_wait) {
    return;
  }
  // Alt+Enter's release and auto-repeats go nowhere, the menu included.
  if (alt && enter) return;
  if (menu_open()) {
    if (menu) {
      menu->handle_key(*this, *code, repeat, pressed);
      request_redraw();
    }
    return;
  }
  input::key_event(*code, pressed);
}

void App::window_event(const SDL_Event& e) {
  switch (e.type) {
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          if (gfx) {
            const auto [w, h] = gfx->drawable_size();
            if (w != gfx->config.width || h != gfx->config.height) {
              gfx->config.width = w;
              gfx->config.height = h;
              gfx->configure_surface();
              request_redraw();
            }
          }
          break;
        case SDL_WINDOWEVENT_MOVED:
        case SDL_WINDOWEVENT_DISPLAY_CHANGED: refresh_present_rate(); break;
        case SDL_WINDOWEVENT_CLOSE: close_requested(); break;
        case SDL_WINDOWEVENT_FOCUS_GAINED: focus_changed(true); break;
        case SDL_WINDOWEVENT_FOCUS_LOST: focus_changed(false); break;
        case SDL_WINDOWEVENT_EXPOSED:
          if (gfx) request_redraw();
          break;
        default: break;
      }
      break;
    case SDL_QUIT: close_requested(); break;
    case SDL_SYSWMEVENT:
      if (window::destroyed_from_outside(e)) window_gone();
      break;
    case SDL_DROPFILE:
      // Only the ROM-needed screen takes dropped files; the last one before a redraw is tried.
      if (rom_select && gfx && e.drop.file) {
        rom_select->dropped = std::filesystem::path(e.drop.file);
        request_redraw();
      }
      SDL_free(e.drop.file);
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: key_event(e.key); break;
    case SDL_MOUSEMOTION: {
      const float x = float(e.motion.x), y = float(e.motion.y);
      if (x != cursor_x || y != cursor_y) {
        last_pointer = Clock::now();
        if (gfx && !cursor_visible) {
          SDL_ShowCursor(SDL_ENABLE);
          cursor_visible = true;
        }
      }
      cursor_x = x;
      cursor_y = y;
      // The screens take physical pixels. The first-run screen redraws on its own clock.
      const float s = gfx ? gfx->scale_factor() : 1.0f;
      if ((rom_select || first_run) && gfx) {
        (rom_select ? rom_select->gui : first_run->gui).pointer_moved(x * s, y * s, s);
        if (rom_select) request_redraw();
      }
      if (menu_open() && menu) {
        menu->pointer_moved(x * s, y * s);
        if (gfx) request_redraw();
      }
      if (hud_dragging && hud_edit && gfx) {
        const float s = gfx->scale_factor();
        drag_hud_edit(hud_edit::DragKind::Move, x * s, y * s);
      }
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (e.button.button == SDL_BUTTON_LEFT && rom_select && gfx) {
        const float s = gfx->scale_factor();
        rom_select->pointer_event(cursor_x * s, cursor_y * s, s, e.type == SDL_MOUSEBUTTONDOWN);
        request_redraw();
      } else if (e.button.button == SDL_BUTTON_LEFT && first_run && gfx) {
        const float s = gfx->scale_factor();
        first_run->pointer_event(cursor_x * s, cursor_y * s, s, e.type == SDL_MOUSEBUTTONDOWN);
        request_redraw();
      } else if (e.button.button == SDL_BUTTON_LEFT && menu_open() && menu) {
        const float s = gfx ? gfx->scale_factor() : 1.0f;
        menu->pointer_button(cursor_x * s, cursor_y * s, e.type == SDL_MOUSEBUTTONDOWN);
        if (gfx) request_redraw();
      } else if (e.button.button == SDL_BUTTON_LEFT && hud_edit && gfx) {
        const bool down = e.type == SDL_MOUSEBUTTONDOWN;
        hud_dragging = down;
        const float s = gfx->scale_factor();
        drag_hud_edit(down ? hud_edit::DragKind::Press : hud_edit::DragKind::Release, cursor_x * s, cursor_y * s);
      }
      break;
    default: break;
  }
}

// ---- game start and orderly exit -------------------------------------------------------------------

void App::start() {
  if (rom_select) {
    request_redraw();  // the ROM-needed screen comes first
    return;
  }
  // A lookup of the cache's module that waits for the toolchain's version: its screen until it has the
  // module (redrawn ten times a second, as the first run's), then the module loaded.
  if (module_lookup) module_wait = std::make_shared<firstrun::ModuleWait>(std::exchange(module_lookup, nullptr));
  if (module_wait) {
    if (!module_wait->poll()) {
      redraw_deadline = Clock::now();
      request_redraw();
      return;
    }
    const std::optional<std::filesystem::path> found = module_wait->module();
    module_wait.reset();
    needs_first_run = !load_start_module(found);
  }
  if (!needs_first_run) {
    start_game();
    return;
  }
  // No usable game module: the first-run screen while the worker builds it.
  first_run = std::make_shared<firstrun::FirstRun>([p = proxy.clone()] { link::notify_setup(p); });
  first_run->start_worker();
  redraw_deadline = Clock::now();
  request_redraw();
}

bool load_start_module(const std::optional<std::filesystem::path>& module) {
  if (!module) return false;
  auto loaded = firstrun::load_game_module(*module);
  if (loaded) return true;
  if (!env::text("KELO_GAME_DLL").value_or("").empty()) fatal(loaded.error().details_text());
  line(firstrun::rebuilding_line(loaded.error()));
  return false;
}

void App::start_game() {
  if (!gfx) return;
  hle::GameStart s;
  s.frame_proxy = proxy.clone();
  s.stop_proxy = proxy.clone();
  s.pacing = last_pacing ? *last_pacing : std::nullopt;
  s.mailbox = mailbox;
  s.slot = slot;
  hle::start_game_thread(std::move(s));
  const sys::RunningMark mark = sys::mark_running();
  if (mark.error) line(fmt::format("[window] running.lock: {}", *mark.error));
  push_start_notices(mark.left_behind);
  // Keep the display awake while the game runs.
  SDL_DisableScreenSaver();
}

void App::push_start_notices(bool not_closed_properly) {
  // Said at the window's creation and by the start's lookup of the cache's module, and shown from the
  // game's start, for their whole time.
  if (software_notice) toasts.push(*software_notice, 10);
  if (const std::optional<std::string> went_on = firstrun::lookup_notice())
    toasts.push(firstrun::screen_sentence(*went_on) + ".", 10);
  // What the restart that started this run carried over: the outcome of the import, unlock or
  // restore that asked for it.
  if (const std::optional<std::string> notice = sys::restart_notice()) toasts.push(*notice, 10);
  if (not_closed_properly) {
    toasts.push("Zephlyn didn't close properly last time. If it crashed, crash.log in the save folder helps us fix it.",
                10);
  }
  if (const std::optional<sys::DataDirProblem> install = sys::unwritable_install()) toasts.push(install->user, 15);
  window::HintInputs hint;
  hint.data_dir_variable = env::present("KELO_DATA_DIR");
  if (auto exe = kelo_sys::process::exe_path()) hint.exe = *exe;
  hint.appdata = sys::appdata_dir();
  hint.data = sys::data_dir();
  hint.is_file = [](const std::filesystem::path& p) { return kelo_sys::files::is_file(p); };
  if (const std::optional<std::string> text = window::data_folder_hint(hint)) {
    line(fmt::format("[paths] {}", *text));
    toasts.push(*text, 15);
  }
  if (const std::vector<std::string>& ignored = settings::SETTINGS->ignored_keys; !ignored.empty()) {
    std::string keys;
    for (const std::string& k : ignored) {
      if (!keys.empty()) keys += ", ";
      keys += kelo::printable(k);
    }
    toasts.push(fmt::format("Some settings in kelo.toml were ignored: {}", keys), 10);
  }
}

void exit(int code) {
  window::leave_exclusive_for_exit();  // the monitor gets the desktop's mode back
  SDL_EnableScreenSaver();
  finish_exit(code);
}

void window_lost() {
  // The request under way cannot go on sensibly without its window (a GL driver's swap reads the
  // window's size from the reply that failed), so the program ends here rather than returning to it.
  if (claim_end()) end_from_inside("[window] the window went away; exiting");
  // On the thread that ends the program, an echo of the window's end: dropped.
  if (ending_here()) return;
  stop_here();
}

void display_lost() {
  if (claim_end()) end_from_inside("[window] the display went away; exiting");
  if (ending_here()) finish_exit(0);
  stop_here();
}

void end_loop(const kelo::Status& result) {
  if (result) exit(0);
  line(fmt::format("error: event loop: {}", result.error()));
  exit(1);
}

// ---- the loop ------------------------------------------------------------------------------------

std::unique_ptr<App> create_app(bool needs_first_run) {
  // Without a display SDL would fall back to its drivers that show nothing (offscreen, dummy), and
  // the game would run with no window at all: they are used only when SDL_VIDEODRIVER names them.
  if (env::text("SDL_VIDEODRIVER").value_or("").empty()) {
    std::string drivers;
    for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
      const std::string_view d = SDL_GetVideoDriver(i) ? SDL_GetVideoDriver(i) : "";
      if (d.empty() || d == "offscreen" || d == "dummy") continue;
      if (!drivers.empty()) drivers += ',';
      drivers += d;
    }
    if (drivers.empty()) {
      line("error: no window system (SDL has no video driver that shows a window); set KELO_HEADLESS=1");
      std::fflush(stderr);
      kelo::exit_now(1);
    }
    SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
  }
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    line(fmt::format("error: no window system ({}); set KELO_HEADLESS=1", kelo::printable(SDL_GetError())));
    std::fflush(stderr);
    kelo::exit_now(1);
  }
  if (g_wake_type == 0) g_wake_type = SDL_RegisterEvents(1);
  auto app = std::make_unique<App>();
  app->events = link::EventQueue::make([] {
    SDL_Event e{};
    e.type = g_wake_type;
    SDL_PushEvent(&e);
  });
  app->proxy = app->events->proxy();
  link::set_event_proxy(app->proxy);
  app->needs_first_run = needs_first_run;
  app->menu = std::make_unique<menu::MenuScreen>(menu::program_menu_parts());
  if (const std::vector<uint64_t> shot = opts::env_list("KELO_SETTINGS_SHOT"); !shot.empty())
    app->settings_shot_trigger = shot.front();
  return app;
}

void App::window_events_between_frames() {
  SDL_PumpEvents();
  SDL_Event e;
  // Window events only: the queued AppEvents (a FrameReady would take frames again from in here)
  // wait for the loop.
  while (!exit_requested && SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_USEREVENT - 1) == 1)
    window_event(e);
}

kelo::Result<bool> pump(App& app, bool wait) {
  if (app.exit_requested) return false;  // asked for while a redraw applied the game's frames
  SDL_Event e;
  bool any = false;
  // A bounded batch, so that a game sending frames faster than they are drawn cannot starve the
  // redraw; one wake-up drains every queued AppEvent, so the wake-ups still waiting are dropped.
  for (int n = 0; n < 256 && SDL_PollEvent(&e); ++n) {
    any = true;
    if (e.type == g_wake_type) {
      SDL_FlushEvent(g_wake_type);
      for (const link::AppEvent& ev : app.events->drain()) app.user_event(ev);
    } else {
      app.window_event(e);
    }
    if (app.exit_requested) return false;
  }
  if (app.redraw_requested) {
    app.redraw_requested = false;
    app.redraw();
    if (app.after_first_frame) std::exchange(app.after_first_frame, nullptr)();
    return true;
  }
  // About to wait: without a first-run state or a wait for the cache's module, until the next event;
  // with one, at most until its next redraw (ten a second).
  if (app.first_run || app.module_wait) {
    const auto now = App::Clock::now();
    if (now >= app.redraw_deadline) {
      app.redraw_deadline = now + std::chrono::milliseconds(100);
      app.request_redraw();
      return true;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(app.redraw_deadline - now).count();
    if (wait && !any) SDL_WaitEventTimeout(nullptr, int(left));
    return true;
  }
  if (wait && !any && !SDL_WaitEvent(nullptr)) return kelo::unexpected(kelo::printable(SDL_GetError()));
  return true;
}

void run(bool needs_first_run, bool no_rom, std::function<void()> after_first_frame,
         std::shared_ptr<firstrun::ModuleLookup> lookup) {
  std::unique_ptr<App> app = create_app(needs_first_run);
  app->after_first_frame = std::move(after_first_frame);
  app->module_lookup = std::move(lookup);
  if (no_rom) app->rom_select = firstrun::RomSelect::make();
  app->resumed();
  for (;;) {
    kelo::Result<bool> more = pump(*app, true);
    if (!more) end_loop(kelo::unexpected(std::move(more).error()));
    if (!*more) end_loop({});
  }
}

}  // namespace zephlyn::app
