// The pause menu's two save tools over the game's save files (save_block.h): "Unlock everything"
// (every test result raised to a won gold medal) and "Restore save from before unlock".
#pragma once

#include "zephlyn/unlock/save_block.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zephlyn::unlock {

// Which of the two tools asks for something.
enum class Tool : std::uint8_t { Unlock, Restore };

// The pause menu as the two tools see it: the texts under their rows, and the restart that loads the
// save a tool has put in place.
class SaveToolsMenu {
 public:
  virtual ~SaveToolsMenu() = default;
  virtual void clear_unlock_confirmation() = 0;
  virtual void clear_restore_confirmation() = 0;
  virtual void set_unlock_result(std::optional<std::string> text) = 0;
  virtual void set_restore_result(std::optional<std::string> text) = 0;
  // The tool has replaced the save: the program restarts on it, handing `notice` (what was done) to the
  // new run. When that restart fails, the tool's row says restart_failed_text(done, why, kept).
  virtual void restart_on_the_new_save(Tool tool, std::string notice, std::string done, std::string kept) = 0;
};

// What a tool that replaced the save says when the restart after it failed, with the restart's error
// ("Couldn't restart: {}") as `why`: "{done}, but {why with its first letter in lower case}. {kept},
// and the next start loads it: quit and start Zephlyn again. Until then your progress isn't saved."
// `kept` says where the new save is ("The unlocked save is in place").
std::string restart_failed_text(std::string_view done, std::string_view why, std::string_view kept);

// The Unlock action, after the second press of its row: backs up the save file as it is on disk to
// <save>.before-unlock (numbered after the ones there), writes the unlocked image atomically,
// suspends the game's own writes and asks the menu to restart. Every other outcome is a result text on
// the menu; failures and the backup's path are also printed as "[unlock] ..." lines.
void unlock_everything(SaveToolsMenu& menu);

// The backup Restore puts back: the lowest-numbered of <save>.before-unlock, <save>.before-unlock-2 ..
// that exists, which is the oldest there, as each unlock numbers its backup after the highest one
// (the save from before the first unlock whose backup was kept); else the plain name.
std::filesystem::path restore_source(const std::filesystem::path& save);

// The Restore action: puts the restore source back (after backing up the save file as it is on disk
// to <save>.before-restore, numbered as the unlock's backups), says which file it used, and asks the
// menu to restart.
void restore_save(SaveToolsMenu& menu);

}  // namespace zephlyn::unlock
