// The pause menu in the window: the window's menu pass over the `Menu`, its GUI and painter. Each
// redraw while the menu is open it completes or times out the captures, takes a save transfer's
// outcome, navigates with the pad, runs and paints the GUI pass, applies the display changes and the
// working values to the window, and closes the menu (saving) once the menu asks for it.
//
// The subsystems the menu reaches beyond the shell (the Bluetooth switch, the input thread's capture
// cells, the save tools and transfer, the controller art) come in one `MenuParts`.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "zephlyn/menu/app_host.h"
#include "zephlyn/menu/gui.h"
#include "zephlyn/menu/input.h"
#include "zephlyn/window/app.h"

namespace zephlyn::menu {

// A save export or import that ended, as the window takes it.
struct TransferOutcome {
  enum class Kind : std::uint8_t { Cancelled, Exported, Imported, Failed };
  Kind kind = Kind::Cancelled;
  std::string text;  // Failed: shown unchanged
};

class MenuParts : public BleSwitch, public CaptureCells, public SaveTools, public CaptureResults {
 public:
  // The outcome waiting from the save transfer worker (taken; the transfer is then idle again).
  virtual std::optional<TransferOutcome> take_transfer_outcome() = 0;
  // The Controls page's picture, or none.
  virtual ControllerArt* controller_art() = 0;
};

// The program's parts (zephlyn/menu/parts.cpp).
std::unique_ptr<MenuParts> program_menu_parts();

// The window state the menu opens over.
WindowSnapshot window_snapshot(const window::App& app);

// What the window does with a transfer's outcome: the menu's status line, or the restart after an
// import.
void take_transfer_outcome(Menu& menu, MenuHost& host, const TransferOutcome& outcome,
                           const kelo::Result<sys::RelaunchCommand>& relaunch, const sys::Spawner& spawner);

class MenuScreen final : public window::MenuPass {
 public:
  explicit MenuScreen(std::unique_ptr<MenuParts> parts);

  bool is_open() const override;
  void open(window::App& app) override;
  void close(window::App& app) override;
  void handle_key(window::App& app, uint8_t key, bool repeat, bool pressed) override;
  void pointer_moved(float x, float y) override;
  void pointer_button(float x, float y, bool pressed) override;
  void draw(window::App& app, const window::PassTarget& target) override;
  std::optional<std::string> take_toast() override;

  std::optional<Menu>& menu() { return menu_; }

 private:
  void after_pass(window::App& app, Instant now);
  void closing(window::App& app);

  std::unique_ptr<MenuParts> parts_;
  AppMenuHost host_;
  std::optional<Menu> menu_;
  MenuGui gui_;
  window::GuiPainter painter_;
};

}  // namespace zephlyn::menu
