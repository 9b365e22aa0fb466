// The pause menu's two save tools over the game's save files (save_block.h): "Unlock everything"
// (every test result raised to a won gold medal) and "Restore save from before unlock".
#pragma once

#include "zephlyn/sys/sys.h"
#include "zephlyn/unlock/save_block.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zephlyn::unlock {

// The pause menu as the two tools see it: the restart they ask for (zephlyn::sys::restart, which
// leaves "Couldn't restart: {}" as the pending notice when it fails) and the texts under their rows.
class SaveToolsMenu : public zephlyn::sys::RestartHost {
 public:
  virtual void clear_unlock_confirmation() = 0;
  virtual void clear_restore_confirmation() = 0;
  virtual void set_unlock_result(std::optional<std::string> text) = 0;
  virtual void set_restore_result(std::optional<std::string> text) = 0;
  // Whether the restart started the new process (the exit-after-restart request is set).
  virtual bool exit_after_restart() const = 0;
  // Takes the restart's error text out of the menu, leaving none.
  virtual std::optional<std::string> take_restart_error() = 0;
};

// What a tool that replaced the save says when the restart after it failed, with the restart's error
// ("Couldn't restart: {}") as `why`: "{done}, but {why with its first letter in lower case}. {kept},
// and the next start loads it: quit and start Zephlyn again. Until then your progress isn't saved."
// `kept` says where the new save is ("The unlocked save is in place").
std::string restart_failed_text(std::string_view done, std::string_view why, std::string_view kept);

// The Unlock action, after the second press of its row: backs up the save file as it is on disk to
// <save>.before-unlock (numbered after the ones there), writes the unlocked image atomically,
// suspends the game's own writes and restarts. Every outcome is a result text on the menu; failures
// and the backup's path are also printed as "[unlock] ..." lines.
void unlock_everything(SaveToolsMenu& menu);
void unlock_everything(SaveToolsMenu& menu, const zephlyn::sys::Spawner& spawner);

// The backup Restore puts back: the lowest-numbered of <save>.before-unlock, <save>.before-unlock-2 ..
// that exists, which is the oldest there, as each unlock numbers its backup after the highest one
// (the save from before the first unlock whose backup was kept); else the plain name.
std::filesystem::path restore_source(const std::filesystem::path& save);

// The Restore action: puts the restore source back (after backing up the save file as it is on disk
// to <save>.before-restore, numbered as the unlock's backups), says which file it used, and restarts.
void restore_save(SaveToolsMenu& menu);
void restore_save(SaveToolsMenu& menu, const zephlyn::sys::Spawner& spawner);

}  // namespace zephlyn::unlock
