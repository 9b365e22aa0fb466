// What the pause menu asks of the rest of the program, through one `MenuHost`: the clock, the
// settings writer, the data folder, opening folders, restarting and the game module's split-screen
// globals, and three parts other subsystems serve: the Bluetooth switch, the capture cells of the
// input thread and the save tools.
//
// `AppMenuHost` (zephlyn/menu/app_host.h) is the program's own, over the real shell and the three
// parts handed to it; tests give a fake that records calls and runs the real writer on a file of
// their own.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelo_base/expected.h"
#include "zephlyn/menu/model.h"
#include "zephlyn/settings/edit.h"
#include "zephlyn/sys/sys.h"

namespace kelo_game::dylib {
struct GameModule;
}

namespace zephlyn::menu {

enum class TransferDirection : std::uint8_t { Export, Import };

// The Switch 2 controllers: the switch, the variable that forces it (if any), their state.
class BleSwitch {
 public:
  virtual ~BleSwitch() = default;
  virtual void set_ble_enabled(bool on) = 0;
  virtual std::optional<std::string_view> ble_forced_by() = 0;
  virtual BleStatus ble_status() = 0;
};

// The capture cells the input thread serves: arming a gamepad-button capture (slot reset to none,
// then the flag set) or a player-2 capture, and disarming them (flag cleared, slot reset).
class CaptureCells {
 public:
  virtual ~CaptureCells() = default;
  virtual void arm_key_capture() = 0;
  virtual void disarm_key_capture() = 0;
  virtual void arm_pad_capture() = 0;
  virtual void disarm_pad_capture() = 0;
};

// The save tools. The unlock and the restore report into the menu (their result texts, a restart);
// start_transfer tests and sets the running state under its lock and starts the worker, false when a
// transfer already runs.
class SaveTools {
 public:
  virtual ~SaveTools() = default;
  virtual void unlock_everything(Menu& menu) = 0;
  virtual void restore_save(Menu& menu) = 0;
  virtual bool start_transfer(TransferDirection direction) = 0;
  virtual bool transfer_running() = 0;
};

class MenuHost : public BleSwitch, public CaptureCells, public SaveTools {
 public:
  virtual Instant now() = 0;
  // One diagnostic line on stderr.
  virtual void print(const std::string& line) = 0;

  // Settings: the writer's save of an edit (kelo.toml in the data folder), and the values the
  // running program started with (read once, at the first open).
  virtual kelo::Status save_settings(const settings::SettingsEdit& edit) = 0;
  virtual RestartValues started_values() = 0;
  virtual bool software_gpu() = 0;

  // Folders.
  virtual std::filesystem::path data_dir() = 0;
  virtual kelo::Status create_folder(const std::filesystem::path& path) = 0;
  // Shows a folder in the file manager: the number of the opener it started (its failure carries
  // it), or the error when the opener could not be started.
  virtual kelo::Result<sys::OpenerId> open_folder(const std::filesystem::path& path) = 0;
  // The openers that open_folder started and that ended with a failure since the last call.
  virtual std::vector<sys::OpenerFailure> folder_failures() { return {}; }
  // The save file (kelo.eep), whether saving is off for the run, and why, as a locked row's note.
  virtual std::filesystem::path save_path() = 0;
  virtual bool saving_disabled() = 0;
  virtual std::string saving_off_note() = 0;

  // Restart: builds the relaunch command, with `notice` for the new run, and begins the restart with
  // `host` (zephlyn::sys::begin_restart), whose wait wakes the window when it ends.
  virtual std::unique_ptr<sys::RestartUnderWay> begin_restart(sys::RestartHost& host,
                                                              std::optional<std::string> notice) = 0;

  // The loaded game module, or none.
  virtual const kelo_game::dylib::GameModule* game_module() = 0;
};

}  // namespace zephlyn::menu
