// The program's menu parts. Each answers as the program does while the subsystem behind it is not
// built into it: no Bluetooth adapter (the switch is remembered for the save), no input thread to
// answer a capture (so a gamepad capture times out), no save tools or transfer, and no controller
// picture on the Controls page. Joining a subsystem replaces its part here and nothing else.
#include "zephlyn/menu/pass.h"

namespace zephlyn::menu {

namespace {

class ProgramMenuParts final : public MenuParts {
 public:
  // Bluetooth.
  void set_ble_enabled(bool on) override { ble_on_ = on; }
  std::optional<std::string_view> ble_forced_by() override { return std::nullopt; }
  BleStatus ble_status() override {
    BleStatus s;
    s.enabled = ble_on_;
    s.adapter_status = 2;
    return s;
  }
  // The input thread's capture cells.
  void arm_key_capture() override {}
  void disarm_key_capture() override {}
  void arm_pad_capture() override {}
  void disarm_pad_capture() override {}
  std::optional<std::uint16_t> take_button() override { return std::nullopt; }
  std::optional<input::PlayerTwoInput> take_player_two() override { return std::nullopt; }
  // The save tools and the transfer.
  void unlock_everything(Menu&) override {}
  void restore_save(Menu&) override {}
  bool start_transfer(TransferDirection) override { return false; }
  bool transfer_running() override { return false; }
  std::optional<TransferOutcome> take_transfer_outcome() override { return std::nullopt; }
  // The Controls page's picture.
  ControllerArt* controller_art() override { return nullptr; }

 private:
  bool ble_on_ = false;
};

}  // namespace

std::unique_ptr<MenuParts> program_menu_parts() { return std::make_unique<ProgramMenuParts>(); }

}  // namespace zephlyn::menu
