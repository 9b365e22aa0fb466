// The passes over the game picture and what they may ask of the program's window.
//
// The GUI layers (toasts, performance overlay, Move HUD editor, menu, first-run screens) draw into a
// `PassTarget` and reach the rest of the window only through a `Screen`: its graphics, a redraw
// request, whether the game runs, opening the Move HUD editor and quitting. The program's App
// (zephlyn/app/app.h) is the one Screen; the layers never see it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelo_gfx::gl {
class Device;
struct Texture;
}  // namespace kelo_gfx::gl

namespace zephlyn::window {

struct Gfx;

// A rectangle of the surface in its physical pixels, measured from its top-left corner.
struct SurfaceRect {
  float left = 0, top = 0, right = 0, bottom = 0;
};

// What one GUI pass over the game picture draws into: the frame's surface texture on the window's
// device, with the window's pixels per point.
struct PassTarget {
  kelo_gfx::gl::Device& device;
  const kelo_gfx::gl::Texture& texture;
  uint32_t width, height;
  float pixels_per_point;
};

// The window as the GUI layers see it.
class Screen {
 public:
  virtual ~Screen() = default;
  // The window's graphics: its surface, renderer and display state; none before the window exists.
  virtual Gfx* graphics() = 0;
  virtual void request_redraw() = 0;
  // Whether the game runs (not while the first run or the ROM-needed screen stands in for it).
  virtual bool game_running() const = 0;
  // Closes the menu and opens the Move HUD editor over the paused game.
  virtual void open_hud_editor() = 0;
  // The orderly exit with the code.
  [[noreturn]] virtual void quit(int code) = 0;
};

// One pass of the game-screen redraw (toasts and cards, performance overlay, Move HUD). The owners of
// those behaviours implement it; a window without one draws nothing there.
class ScreenPass {
 public:
  virtual ~ScreenPass() = default;
  virtual void draw(Screen& screen, const PassTarget& target) = 0;
};

// A notice the menu hands to the window for a toast, and what it is about: the menu's own place for
// it (a row it says it under; 0: none), so that the toast can be taken back once the menu shows it
// there.
struct MenuNotice {
  std::string text;
  uint64_t about = 0;
};

// The pause menu as the window drives it: opening and closing, its keys and pointer, and its pass.
class MenuPass : public ScreenPass {
 public:
  virtual bool is_open() const = 0;
  // Pauses the game, builds the menu and sets MENU_OPEN.
  virtual void open(Screen& screen) = 0;
  // The menu's closing steps (captures stopped, settings saved, MENU_OPEN cleared, input resumed).
  virtual void close(Screen& screen) = 0;
  virtual void handle_key(Screen& screen, uint8_t key, bool repeat, bool pressed) = 0;
  virtual void pointer_moved(float x, float y) = 0;
  virtual void pointer_button(float x, float y, bool pressed) = 0;
  // Where the menu's window stood on the surface in its last pass (this redraw's, drawn before the
  // toasts); none before its first pass since it opened and after a draw without one. The toasts
  // drawn over the open menu keep clear of it.
  virtual std::optional<SurfaceRect> window_area() const = 0;
  // The menu's pending notice (its save's result), taken.
  virtual std::optional<std::string> take_toast() = 0;
  // The menu's duties in every game redraw, open or not, before its pass: a finished save transfer
  // is taken (an import restarts the program, ending this process), and so are the failures of the
  // folder rows' openers. Returns the notices to show as toasts, oldest first, for what the menu
  // does not show under its rows on screen (it is closed, or shows another page).
  virtual std::vector<MenuNotice> poll(Screen& screen) = 0;
  // What the notices handed by poll are about that the open menu now shows under its rows on screen
  // (the rows of the page it shows): their toasts are taken back, so that each is said in one place.
  virtual std::vector<uint64_t> said_on_screen() const = 0;
  // Whether a file dialog the menu opened is still open: the menu then takes no input and stays open
  // (only the window's close request closes it, with the dialog and the program), as the owner of a
  // modal dialog.
  virtual bool waiting_for_dialog() = 0;
};

}  // namespace zephlyn::window
