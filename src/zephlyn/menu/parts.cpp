// The program's capture cells: those the input thread "kelo-input" answers (a gamepad button for a
// binding slot, the pad or Switch 2 controller for player 2).
#include "zephlyn/input/capture.h"
#include "zephlyn/menu/pass.h"

namespace zephlyn::menu {

namespace {

class ProgramCaptureCells final : public MenuParts {
 public:
  void arm_key_capture() override { cells_.arm_key_capture(); }
  void disarm_key_capture() override { cells_.disarm_key_capture(); }
  void arm_pad_capture() override { cells_.arm_pad_capture(); }
  void disarm_pad_capture() override { cells_.disarm_pad_capture(); }
  std::optional<std::uint16_t> take_button() override { return cells_.take_button(); }
  std::optional<input::PlayerTwoInput> take_player_two() override { return cells_.take_player_two(); }

 private:
  input::CaptureSlots cells_;
};

}  // namespace

std::unique_ptr<MenuParts> program_menu_parts() { return std::make_unique<ProgramCaptureCells>(); }

}  // namespace zephlyn::menu
