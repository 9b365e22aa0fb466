// The program's windowed side and the composition root of the window: the one App on the main
// thread, which owns the window's graphics, the GUI layers and the game's start, runs the event loop,
// takes the game's frames, redraws and ends the program in order.
//
// The loop owns the main thread once start-up hands it over (`run`); the program ends through the
// orderly exit (`exit`) or a direct process exit, never by returning. Other threads reach the App only
// through AppEvent values and the shared mailbox and pacing slot (zephlyn/link/). The GUI layers see it
// as a window::Screen.
#pragma once

#include "kelo_base/expected.h"
#include "zephlyn/hud_edit/editor.h"
#include "zephlyn/link/events.h"
#include "zephlyn/link/mailbox.h"
#include "zephlyn/link/pacing.h"
#include "zephlyn/perf/overlay.h"
#include "zephlyn/toast.h"
#include "zephlyn/window/gfx.h"
#include "zephlyn/window/layer.h"
#include "zephlyn/window/pass.h"

#include <SDL.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zephlyn::firstrun {
struct RomSelect;
class FirstRun;
class ModuleLookup;
class ModuleWait;
}  // namespace zephlyn::firstrun

namespace zephlyn::app {

struct App final : window::Screen {
  using Clock = window::SteadyClock;

  App() = default;
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App() override;

  std::optional<uint64_t> settings_shot_trigger;
  std::shared_ptr<link::EventQueue> events;
  link::EventProxy proxy;
  toast::Toasts toasts;
  perf::PerfOverlay perf;
  std::optional<hud_edit::HudEdit> hud_edit;  // while the Move HUD editor is open
  std::unique_ptr<window::GuiLayer> hud_ui;   // the editor's pass, made on its first draw
  window::PublishedPacing last_pacing;        // not yet decided until the window exists
  std::optional<window::Gfx> gfx;
  std::optional<uint32_t> last_framebuffer;
  Clock::time_point title_start = Clock::now();
  Clock::time_point drift_start = Clock::now();
  Clock::time_point last_pointer = Clock::now();
  Clock::time_point redraw_deadline = Clock::now();
  std::shared_ptr<link::FrameMailbox> mailbox = link::FrameMailbox::make();
  std::shared_ptr<link::PacingSlot> slot = link::PacingSlot::make();
  uint64_t presented_frames = 0;
  uint64_t window_presents = 0;  // swaps of the window, the first black one included
  float cursor_x = 0, cursor_y = 0;
  uint16_t modifiers = 0;
  uint32_t title_presents = 0;
  bool cursor_visible = true;
  // The software adapter's notice, from the window's creation until the game starts.
  std::optional<std::string> software_notice;
  bool needs_first_run = false;
  bool welcome_card = false;
  bool hud_dragging = false;
  uint8_t settings_shot_countdown = 0;

  // The menu pass, last in the redraw; empty until its owner provides it.
  std::unique_ptr<window::MenuPass> menu;
  // The ROM-needed screen, while a windowed run has no ROM; the first-run and build-failed screens,
  // while it has no game module.
  std::shared_ptr<firstrun::RomSelect> rom_select;
  std::shared_ptr<firstrun::FirstRun> first_run;
  // The start's lookup of the cache's module when it had to wait for the toolchain's version, until
  // the next stage starts; then the screen of that wait, until the lookup has its module.
  std::shared_ptr<firstrun::ModuleLookup> module_lookup;
  std::shared_ptr<firstrun::ModuleWait> module_wait;

  bool redraw_requested = false;
  bool exit_requested = false;
  // What starts once the window has drawn its first frame (the gamepads).
  std::function<void()> after_first_frame;
  // Called after each game frame the renderer applied (tests make frames slow with it).
  std::function<void()> game_frame_applied;
  // Swaps the game screen's buffers; empty: SDL's swap (tests stand in for a swap that blocks).
  std::function<void(SDL_Window*)> swap_window;

  // The window and its graphics (once, on the loop's start), then the game.
  void resumed();
  void user_event(const link::AppEvent& event);
  void window_event(const SDL_Event& event);
  // The next stage once the window exists: the wait for the cache's module while its lookup waits for
  // the toolchain, then the game, or the first run.
  void start();
  void start_game();
  // The notices of a game start, as toasts, each for its whole time however long the start waited
  // before it (the ROM-needed screen, the wait for the toolchain, a first run): the software adapter's
  // notice, a start that went on without the toolchain's version, the restart's notice, a run that did
  // not close properly (running.lock was there), the data-folder hint, ignored settings.
  void push_start_notices(bool not_closed_properly);
  // The main thread's side of the mailbox: applies the game's commands to the renderer, handling the
  // window's events between two of them, then lets the game go on.
  void take_game_frame();
  // The window events that are waiting (not the AppEvents), each through window_event.
  void window_events_between_frames();
  // One frame of the game screen.
  void redraw();
  // One frame of the ROM-needed screen: a dropped or chosen ROM starts the next stage, Quit ends the
  // program with code 0.
  void rom_needed_frame();
  void toggle_menu();
  void auto_pause();
  void refresh_present_rate();
  // What a close request does, its line aside: the menu closed (its settings saved) and the loop
  // asked to end, whose end is the orderly exit with code 0.
  void end_as_closed();

  // The Move HUD editor's flow, main thread only (the App holds the editor while it is open): the
  // start over the paused game when the menu asks for it; at the top of every game redraw, changed
  // offsets to the renderer and the overlay's position to its configuration, and the paused frame
  // redrawn; the editor's pass after the overlay's; pointer input of the left button in physical
  // pixels (Done finishes); the end, which saves the layout and reopens the pause menu.
  void start_hud_edit();
  void apply_hud_edit();
  void draw_hud_edit(const window::PassTarget& target);
  void drag_hud_edit(hud_edit::DragKind kind, float x, float y);
  void finish_hud_edit();

  // window::Screen
  window::Gfx* graphics() override { return gfx ? &*gfx : nullptr; }
  void request_redraw() override { redraw_requested = true; }
  bool game_running() const override { return !before_game(); }
  void open_hud_editor() override { start_hud_edit(); }
  [[noreturn]] void quit(int code) override;

 private:
  // A screen stands in for the game: the ROM-needed screen, the wait for the cache's module, or the
  // first run (no game thread runs yet).
  bool before_game() const { return needs_first_run || rom_select || module_wait; }
  void key_event(const SDL_KeyboardEvent& key);
  void focus_changed(bool focused);
  void close_requested();
  // Another program destroyed the window: "[window] the window went away; exiting", then as a close.
  void window_gone();
  void settings_shot_step(bool& shot_now);
  // Counts a swap of the game screen; the first is marked on stderr for the start-up benchmark
  // (KELO_MARK_FIRST_PRESENT).
  void window_presented();
  void use_hud_offsets(const settings::HudOffsets& offsets);
};

// The SDL user-event type that wakes the loop for queued AppEvents.
uint32_t wake_event_type();

// The loop's channel and the App (the window system initialised, EVENT_PROXY stored); the window
// comes with App::resumed. Without a window system: "error: no window system ({}); set
// KELO_HEADLESS=1" and exit code 1.
std::unique_ptr<App> create_app(bool needs_first_run);
// One turn of the loop: every pending event, then the redraw when one was asked for; with `wait`, an
// idle turn waits for the next event. False once the loop is to end; the error when waiting failed.
kelo::Result<bool> pump(App& app, bool wait);

// The module the start found loaded into the game runtime: true once it is. A module KELO_GAME_DLL
// names that does not load ends the program with its failure; the cache's own is built again by the
// first run ("cached game module unusable, rebuilding: {}" on stderr); no module: the first run.
bool load_start_module(const std::optional<std::filesystem::path>& module);

// The windowed hand-over: creates the loop, the App and the window, runs the loop, and calls
// `after_first_frame` after the first redraw. `lookup`: the start's lookup of the cache's module that
// still waits for the toolchain's version, which the window waits for, showing the wait. Never returns.
[[noreturn]] void run(bool needs_first_run, bool no_rom, std::function<void()> after_first_frame = {},
                      std::shared_ptr<firstrun::ModuleLookup> lookup = {});
// What happens when the loop ends: the orderly exit with code 0, or after "error: event loop: {}"
// with code 1.
[[noreturn]] void end_loop(const kelo::Status& result);
// The orderly exit: deletes running.lock, ends the keep-awake request, sets EXITING, waits up to 1 s
// for the game thread to park, ends the process with the code.
[[noreturn]] void exit(int code);
// The window or the display went away under the program, as the window system's client library
// reports it from inside a request, on the thread that found out (kelo_sys/display.h). The first
// thread to find out prints "[window] the window went away; exiting" or "[window] the display went
// away; exiting" and ends the program there as a close request does (on the main thread with the
// menu closed and its settings saved), with every step of the orderly exit that makes no call on the
// display. A thread that comes later stops for good (the game thread as parked); on the thread that
// is ending the program, a window error is dropped and a lost display finishes the exit.
void window_lost();
[[noreturn]] void display_lost();

}  // namespace zephlyn::app
