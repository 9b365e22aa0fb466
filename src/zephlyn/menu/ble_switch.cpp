#include "zephlyn/menu/ble_switch.h"

#include "zephlyn/ble/ble.h"

namespace zephlyn::ble {

void MenuSwitch::set_ble_enabled(bool on) { set_enabled(on); }

std::optional<std::string_view> MenuSwitch::ble_forced_by() { return forced_by(); }

menu::BleStatus MenuSwitch::ble_status() {
  menu::BleStatus s;
  s.enabled = BLE_ENABLED.load();
  s.adapter_status = BLE_ADAPTER_STATUS.load();
  const Slots now = slots();
  for (size_t k = 0; k < PAD_KINDS; ++k) s.connected[k] = s.enabled && now[k].connected != 0;
  return s;
}

}  // namespace zephlyn::ble
