// The pause menu's view of the Switch 2 controllers: its switch row, the variable that fixes it and
// the status lines of the Controls page, over the process-wide Bluetooth state.
#pragma once

#include "zephlyn/menu/host.h"

namespace zephlyn::menu {

class MenuSwitch final : public BleSwitch {
 public:
  void set_ble_enabled(bool on) override;
  std::optional<std::string_view> ble_forced_by() override;
  BleStatus ble_status() override;
};

}  // namespace zephlyn::menu
