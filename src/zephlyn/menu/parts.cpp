// The program's capture cells: those the input thread "kelo-input" answers (a gamepad button for a
// binding slot, the pad or Switch 2 controller for player 2).
#include "zephlyn/input/capture.h"
#include "zephlyn/menu/pass.h"

namespace zephlyn::menu {

namespace {

// The menu's hold on the input thread's two captures, and the window's takes of their answers (each
// leaves its slot empty).
class ProgramCaptureCells final : public MenuParts {
 public:
  void arm_key_capture() override { input::KEY_CAPTURE.begin(); }
  void disarm_key_capture() override { input::KEY_CAPTURE.end(); }
  void arm_pad_capture() override { input::PAD_CAPTURE.begin(); }
  void disarm_pad_capture() override { input::PAD_CAPTURE.end(); }
  std::optional<std::uint16_t> take_button() override {
    const uint16_t code = input::KEY_CAPTURE.take();
    if (code == input::PAD_NONE) return std::nullopt;
    return code;
  }
  std::optional<input::PlayerTwoInput> take_player_two() override { return input::PAD_CAPTURE.take(); }
};

}  // namespace

std::unique_ptr<MenuParts> program_menu_parts() { return std::make_unique<ProgramCaptureCells>(); }

}  // namespace zephlyn::menu
