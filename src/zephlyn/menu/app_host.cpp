// The program's MenuHost over the shell, the settings store, the option readers and the save.
#include "zephlyn/menu/app_host.h"

#include <cstdio>

#include "kelo_game/dylib.h"
#include "kelo_platform/eeprom.h"
#include "kelo_sys/files.h"
#include "zephlyn/settings/store.h"

namespace zephlyn::menu {

RestartValues program_restart_values() {
  RestartValues r;
  r.msaa = opts::msaa();
  r.widescreen = opts::widescreen();
  // Needs r.widescreen to be set already, since the reader takes its on state as input.
  r.fill_screen = opts::fill_screen(r.widescreen.is_on());
  r.texture_pack = settings::SETTINGS->texture_pack;
  r.infinite_lod = opts::infinite_lod();
  r.infinite_view_distance = opts::infinite_view_distance();
  return r;
}

Instant AppMenuHost::now() { return Clock::now(); }

void AppMenuHost::print(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fputc('\n', stderr);
}

kelo::Status AppMenuHost::save_settings(const settings::SettingsEdit& edit) { return settings::save(edit); }
// Reads the options anew on each call; nothing is cached in the host.
RestartValues AppMenuHost::started_values() { return program_restart_values(); }
bool AppMenuHost::software_gpu() { return SOFTWARE_GPU.load(); }
std::filesystem::path AppMenuHost::data_dir() { return sys::data_dir(); }

kelo::Status AppMenuHost::create_folder(const std::filesystem::path& path) {
  // The error text is the system's alone, without the path: Menu::activate puts the folder in
  // front of it when it prints the failure.
  if (kelo_sys::IoStatus made = kelo_sys::files::create_dirs(path); !made)
    return kelo::unexpected(kelo_sys::os_error_text(made.error().code));
  return {};
}

// The result tells only whether the opener could be started. One that fails later is reported
// through folder_failures, where the menu matches it to its row by the id returned here.
kelo::Result<sys::OpenerId> AppMenuHost::open_folder(const std::filesystem::path& path) { return opener_.open(path); }
std::filesystem::path AppMenuHost::save_path() { return kelo_platform::headless::eeprom_path(); }
bool AppMenuHost::saving_disabled() { return kelo_platform::headless::SAVING_DISABLED.load(); }
std::string AppMenuHost::saving_off_note() { return std::string(kelo_platform::headless::saving_off_words().row_note); }
std::unique_ptr<sys::RestartUnderWay> AppMenuHost::begin_restart(sys::RestartHost& host,
                                                                 std::optional<std::string> notice) {
  kelo::Result<sys::RelaunchCommand> command = sys::relaunch_command();
  // The notice can be attached only to a command that was built. A failed command is still passed
  // on below with its error, so this function has no failure path of its own.
  if (command) command->notice = std::move(notice);
  // The answer wakes the loop, so that the outcome is taken whatever the window is doing.
  return sys::begin_restart(host, command, spawner_, [] { link::send_event(link::AppEvent::Redraw{}); });
}
const kelo_game::dylib::GameModule* AppMenuHost::game_module() { return kelo_game::dylib::game_module(); }

}  // namespace zephlyn::menu
