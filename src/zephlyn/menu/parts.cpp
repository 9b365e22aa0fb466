// The program's capture cells. No gamepad thread is built into the program yet, so nothing answers a
// capture: a gamepad binding capture or a player-2 assignment by pad ends by its time-out (the
// keyboard still answers the assignment).
#include "zephlyn/menu/pass.h"

namespace zephlyn::menu {

namespace {

class ProgramCaptureCells final : public MenuParts {
 public:
  void arm_key_capture() override {}
  void disarm_key_capture() override {}
  void arm_pad_capture() override {}
  void disarm_pad_capture() override {}
  std::optional<std::uint16_t> take_button() override { return std::nullopt; }
  std::optional<input::PlayerTwoInput> take_player_two() override { return std::nullopt; }
};

}  // namespace

std::unique_ptr<MenuParts> program_menu_parts() { return std::make_unique<ProgramCaptureCells>(); }

}  // namespace zephlyn::menu
