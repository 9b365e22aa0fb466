/*
 * Forwards the menu's Bluetooth switch to the ble module and gathers that module's state into one
 * status value.
 */
#include "zephlyn/menu/ble_switch.h"

#include "zephlyn/ble/ble.h"

namespace zephlyn::menu {

void MenuSwitch::set_ble_enabled(bool on) { ble::set_enabled(on); }

std::optional<std::string_view> MenuSwitch::ble_forced_by() { return ble::forced_by(); }

BleStatus MenuSwitch::ble_status() {
  BleStatus s;
  s.enabled = ble::BLE_ENABLED.load();
  s.adapter_status = ble::BLE_ADAPTER_STATUS.load();
  const ble::Slots now = ble::slots();
  // While Bluetooth is off, each kind reads as not connected, whatever its slot holds.
  for (size_t k = 0; k < ble::PAD_KINDS; ++k) s.connected[k] = s.enabled && now[k].connected != 0;
  return s;
}

}  // namespace zephlyn::menu
