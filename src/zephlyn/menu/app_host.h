// The program's own `MenuHost`: the steady clock, stderr, the settings writer on kelo.toml in the
// data folder, the option readers for the values the program started with, xdg-open for folders,
// the restart of zephlyn::sys through its spawner (tests give their own), the EEPROM save's path and flag, the loaded
// game module; the Bluetooth switch, the capture cells and the save tools are the parts given to it.
#pragma once

#include "zephlyn/link/events.h"
#include "zephlyn/menu/host.h"

namespace zephlyn::menu {

class AppMenuHost final : public MenuHost {
 public:
  AppMenuHost(BleSwitch& ble, CaptureCells& captures, SaveTools& tools, sys::Spawner spawner = sys::spawn_restarted)
      : ble_(ble), captures_(captures), tools_(tools), spawner_(std::move(spawner)) {}

  Instant now() override;
  void print(const std::string& line) override;
  kelo::Status save_settings(const settings::SettingsEdit& edit) override;
  RestartValues started_values() override;
  bool software_gpu() override;
  std::filesystem::path data_dir() override;
  kelo::Status create_folder(const std::filesystem::path& path) override;
  kelo::Result<sys::OpenerId> open_folder(const std::filesystem::path& path) override;
  std::vector<sys::OpenerFailure> folder_failures() override { return opener_.take_failures(); }
  std::filesystem::path save_path() override;
  bool saving_disabled() override;
  std::string saving_off_note() override;
  std::unique_ptr<sys::RestartUnderWay> begin_restart(sys::RestartHost& host,
                                                      std::optional<std::string> notice) override;
  const kelo_game::dylib::GameModule* game_module() override;

  void set_ble_enabled(bool on) override { ble_.set_ble_enabled(on); }
  std::optional<std::string_view> ble_forced_by() override { return ble_.ble_forced_by(); }
  BleStatus ble_status() override { return ble_.ble_status(); }
  void arm_key_capture() override { captures_.arm_key_capture(); }
  void disarm_key_capture() override { captures_.disarm_key_capture(); }
  void arm_pad_capture() override { captures_.arm_pad_capture(); }
  void disarm_pad_capture() override { captures_.disarm_pad_capture(); }
  void unlock_everything(Menu& menu) override { tools_.unlock_everything(menu); }
  void restore_save(Menu& menu) override { tools_.restore_save(menu); }
  bool start_transfer(TransferDirection direction) override { return tools_.start_transfer(direction); }
  bool transfer_running() override { return tools_.transfer_running(); }

 private:
  BleSwitch& ble_;
  CaptureCells& captures_;
  SaveTools& tools_;
  sys::Spawner spawner_;
  // Its failures wake the loop, so that a row's line shows whatever the window is doing.
  sys::FolderOpener opener_{[] { link::send_event(link::AppEvent::Redraw{}); }};
};

// The restart-only values the running program uses: MSAA, widescreen and fill screen from their
// readers, the texture pack from graphics.texture_pack, infinite LOD and view distance.
RestartValues program_restart_values();

}  // namespace zephlyn::menu
