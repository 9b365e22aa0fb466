// The pause menu in the window: the window's menu pass over the `Menu`, its GUI and painter. Each
// redraw while the menu is open it completes or times out the captures, navigates with the pad, runs
// and paints the GUI pass, applies the display changes and the working values to the window, and
// closes the menu (saving) once the menu asks for it. A save transfer's outcome, the failures of the
// folder rows' openers and the end of a restart under way are taken in every redraw, open or not
// (poll). While a transfer's file
// dialog is open the menu takes no input and stays open (waiting_for_dialog).
//
// The menu's host is the program's own over the Bluetooth switch, the save tools and the input
// thread's capture cells (`MenuParts`).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "zephlyn/menu/app_host.h"
#include "zephlyn/menu/ble_switch.h"
#include "zephlyn/menu/gui.h"
#include "zephlyn/menu/input.h"
#include "zephlyn/menu/save_tools.h"
#include "zephlyn/pad_art.h"
#include "zephlyn/window/gfx.h"
#include "zephlyn/window/painter.h"
#include "zephlyn/window/pass.h"

namespace zephlyn::menu {

// The input thread's capture cells as the menu arms them and the window reads their answers.
class MenuParts : public CaptureCells, public CaptureResults {};

// The controller picture of the Controls page, its textures made through the menu's painter.
class PainterArt final : public ControllerArt, public pad_art::Textures {
 public:
  explicit PainterArt(window::GuiPainter& painter) : painter_(painter) {}
  void set_device(kelo_gfx::gl::Device* device) { device_ = device; }
  float draw(std::optional<std::string_view> slot, float max_height) override;
  ImTextureID create(const pad_art::ArtImage& image, const char* name) override;
  void release(ImTextureID texture) override;

 private:
  window::GuiPainter& painter_;
  kelo_gfx::gl::Device* device_ = nullptr;
};

// The program's capture cells (zephlyn/menu/parts.cpp).
std::unique_ptr<MenuParts> program_menu_parts();

// The window state the menu opens over.
WindowSnapshot window_snapshot(window::Screen& screen);

class MenuScreen final : public window::MenuPass {
 public:
  // Every restart the menu begins (Restart now, the save tools', an import's) starts the new run
  // through `spawner` (tests pass their own).
  explicit MenuScreen(std::unique_ptr<MenuParts> parts, sys::Spawner spawner = sys::spawn_restarted);

  bool is_open() const override;
  void open(window::Screen& screen) override;
  void close(window::Screen& screen) override;
  void handle_key(window::Screen& screen, uint8_t key, bool repeat, bool pressed) override;
  void pointer_moved(float x, float y) override;
  void pointer_button(float x, float y, bool pressed) override;
  void draw(window::Screen& screen, const window::PassTarget& target) override;
  std::optional<window::SurfaceRect> window_area() const override { return window_area_; }
  std::optional<std::string> take_toast() override;
  std::vector<window::MenuNotice> poll(window::Screen& screen) override;
  std::vector<uint64_t> said_on_screen() const override;
  bool waiting_for_dialog() override;

  // Opens the menu over the given window state (open() takes it from the screen).
  void open_over(const WindowSnapshot& window);
  std::optional<Menu>& menu() { return menu_; }
  // The pointer events waiting for the next pass.
  const std::vector<PointerEvent>& pending_pointer_events() const { return gui_.events; }

 private:
  void after_pass(window::Gfx& g, Instant now);
  void closing(window::Screen& screen);

  std::unique_ptr<MenuParts> parts_;
  MenuSwitch ble_;
  MenuSaveTools tools_;
  AppMenuHost host_;
  std::optional<Menu> menu_;
  MenuGui gui_;
  window::GuiPainter painter_;
  PainterArt art_{painter_};
  // Where the menu's window stood on the surface in this redraw's pass.
  std::optional<window::SurfaceRect> window_area_;
  // Where the window last said the pointer was, in its pixels.
  std::optional<std::pair<float, float>> last_pointer_;
};

}  // namespace zephlyn::menu
