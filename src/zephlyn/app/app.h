// The windowed front end: the one App on the main thread, its event loop, the game start, the frame
// hand-off and redraw, and the orderly exit.
//
// The loop owns the main thread once start-up hands it over (`run`); the program ends through the
// orderly exit (`exit`) or a direct process exit, never by returning. Other threads reach the App only
// through AppEvent values and the shared mailbox and pacing slot.
#pragma once

#include "kelo_base/expected.h"
#include "zephlyn/hud_edit/editor.h"
#include "zephlyn/link/events.h"
#include "zephlyn/link/mailbox.h"
#include "zephlyn/perf/overlay.h"
#include "zephlyn/toast.h"
#include "zephlyn/window/gfx.h"
#include "zephlyn/window/layer.h"

#include <SDL.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zephlyn::firstrun {
struct RomSelect;
class FirstRun;
}  // namespace zephlyn::firstrun

namespace zephlyn::window {

struct App;

// What one GUI pass over the game picture draws into: the frame's surface texture on the window's
// device, with the window's pixels per point.
struct PassTarget {
  kelo_gfx::gl::Device& device;
  const kelo_gfx::gl::Texture& texture;
  uint32_t width, height;
  float pixels_per_point;
};

// One pass of the game-screen redraw (toasts and cards, performance overlay, Move HUD). The owners of
// those behaviours implement it; an App without one draws nothing there.
class ScreenPass {
 public:
  virtual ~ScreenPass() = default;
  virtual void draw(App& app, const PassTarget& target) = 0;
};

// The pause menu as the window drives it: opening and closing, its keys and pointer, and its pass.
class MenuPass : public ScreenPass {
 public:
  virtual bool is_open() const = 0;
  // Pauses the game, builds the menu and sets MENU_OPEN.
  virtual void open(App& app) = 0;
  // The menu's closing steps (captures stopped, settings saved, MENU_OPEN cleared, input resumed).
  virtual void close(App& app) = 0;
  virtual void handle_key(App& app, uint8_t key, bool repeat, bool pressed) = 0;
  virtual void pointer_moved(float x, float y) = 0;
  virtual void pointer_button(float x, float y, bool pressed) = 0;
  // The menu's pending notice (its save's result), taken.
  virtual std::optional<std::string> take_toast() = 0;
};

struct App {
  using Clock = SteadyClock;

  std::optional<uint64_t> settings_shot_trigger;
  std::shared_ptr<link::EventQueue> events;
  link::EventProxy proxy;
  toast::Toasts toasts;
  perf::PerfOverlay perf;
  std::optional<hud_edit::HudEdit> hud_edit;  // while the Move HUD editor is open
  std::unique_ptr<GuiLayer> hud_ui;           // the editor's pass, made on its first draw
  PublishedPacing last_pacing;                // not yet decided until the window exists
  std::optional<Gfx> gfx;
  std::optional<uint32_t> last_framebuffer;
  Clock::time_point title_start = Clock::now();
  Clock::time_point drift_start = Clock::now();
  Clock::time_point last_pointer = Clock::now();
  Clock::time_point redraw_deadline = Clock::now();
  std::shared_ptr<link::FrameMailbox> mailbox = link::FrameMailbox::make();
  std::shared_ptr<link::PacingSlot> slot = link::PacingSlot::make();
  uint64_t presented_frames = 0;
  float cursor_x = 0, cursor_y = 0;
  uint16_t modifiers = 0;
  uint32_t title_presents = 0;
  bool cursor_visible = true;
  bool needs_first_run = false;
  bool welcome_card = false;
  bool hud_dragging = false;
  uint8_t settings_shot_countdown = 0;

  // The passes of the redraw, in their order; empty until their owners provide them.
  std::unique_ptr<MenuPass> menu;
  // The ROM-needed screen, while a windowed run has no ROM; the first-run and build-failed screens,
  // while it has no game module.
  std::shared_ptr<firstrun::RomSelect> rom_select;
  std::shared_ptr<firstrun::FirstRun> first_run;

  bool redraw_requested = false;
  bool exit_requested = false;

  // The window and its graphics (once, on the loop's start), then the game.
  void resumed();
  void user_event(const link::AppEvent& event);
  void window_event(const SDL_Event& event);
  // The next stage once the window exists: the game, or the first run.
  void start();
  void start_game();
  // The main thread's side of the mailbox: applies the game's commands to the renderer.
  void take_game_frame();
  // One frame of the game screen.
  void redraw();
  void toggle_menu();
  void auto_pause();
  void refresh_present_rate();
  void request_redraw() { redraw_requested = true; }

 private:
  void key_event(const SDL_KeyboardEvent& key);
  void focus_changed(bool focused);
  void close_requested();
  void settings_shot_step(bool& shot_now);
};

// What the GPU probe's thread calls to make a context of the window's share group current on itself
// (made here, on the main thread); empty when no such context can be made.
std::function<bool()> probe_context_binder(Gfx& g);

// The key that opens the settings: input.settings_key, F10 when absent or naming no key (resolved once).
uint8_t settings_key_code();

// The SDL user-event type that wakes the loop for queued AppEvents.
uint32_t wake_event_type();

// The loop's channel and the App (the window system initialised, EVENT_PROXY stored); the window
// comes with App::resumed. Without a window system: "error: no window system ({}); set
// KELO_HEADLESS=1" and exit code 1.
std::unique_ptr<App> create_app(bool needs_first_run);
// One turn of the loop: every pending event, then the redraw when one was asked for; with `wait`, an
// idle turn waits for the next event. False once the loop is to end; the error when waiting failed.
kelo::Result<bool> pump(App& app, bool wait);

// The windowed hand-over: creates the loop, the App and the window, runs the loop. Never returns.
[[noreturn]] void run(bool needs_first_run, bool no_rom);
// What happens when the loop ends: the orderly exit with code 0, or after "error: event loop: {}"
// with code 1.
[[noreturn]] void end_loop(const kelo::Status& result);
// The orderly exit: deletes running.lock, ends the keep-awake request, sets EXITING, waits up to 1 s
// for the game thread to park, ends the process with the code.
[[noreturn]] void exit(int code);

}  // namespace zephlyn::window
