// What the player reads when the first run fails: the message for each source and build error, the
// class of a module load error and the message for each class. The log gets the error's own text.
#pragma once

#include "kelo_cbuild/cache_files.h"
#include "kelo_cbuild/error.h"
#include "zephlyn/firstrun/blocking.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zephlyn::firstrun {

// The write message: the cache root and the error's text, with the antivirus hint for a build's or a
// download's write failure, without it for the first run's own cache folder and log.
std::string write_message(const std::filesystem::path& root, std::string_view error, bool antivirus);
// The read message: the file of the player's own source that could not be read, and why.
std::string read_message(std::string_view path, std::string_view error);
// The message for a folder of the cache that cannot be made because a file is in its way.
std::string in_the_way_message(const std::filesystem::path& root, std::string_view file, std::string_view error);
// The message for a cache root that cannot be written because the folder it is in is read-only.
std::string read_only_message(const std::filesystem::path& root, const std::filesystem::path& folder,
                              std::string_view error);
// The message for the first run's log that cannot be written because a folder is where it goes.
std::string log_in_the_way_message(const std::filesystem::path& log, std::string_view error);

SetupFailure fetch_failure_text(const kelo_cbuild::fetch::FetchError& e, const std::filesystem::path& root);
// zig: the toolchain the build ran, which the toolchain's texts name.
SetupFailure build_failure_text(const kelo_cbuild::build::BuildError& e, const std::filesystem::path& root,
                                const std::filesystem::path& zig);

// What a failed module load means for the player.
enum class LoadErrorClass : std::uint8_t {
  RangeTaken = 0,  // another program holds the module's fixed address range: close it, and Retry loads again
  Unreadable = 1,  // the system refused to open the file (missing or blocked, as antivirus software does)
  Unusable = 2,    // the module is unusable for another reason
  Damaged = 3,     // the file is damaged: cut short, changed since it was built, or no module at all
};
// The class of the loader's error text about module (whose path, where the text names it, is not read);
// letter case does not matter.
LoadErrorClass classify_load_error(std::string text, std::string_view module = {});
// The class of a module that failed its check before the load (any verdict but Whole): one that is not
// what its build recorded, or whose build recorded nothing, is damaged; one that cannot be read is
// unreadable when the system says it is not there or not allowed (ENOENT, EACCES), else unusable.
LoadErrorClass check_error_class(const kelo_cbuild::build::ModuleCheck& checked);
// The message for a failed load of module (the error's text, of class cls) and whether Retry should
// load it again. named: the player named the module (KELO_GAME_DLL), so that a damaged one is theirs to
// build again rather than the cache's. A failure worth another load asks for Retry on the screen, and
// for another start where it is printed.
SetupFailure load_failure_text(const std::filesystem::path& module, const std::string& error, LoadErrorClass cls,
                               bool named = false, ShownOn on = ShownOn::Printed);

}  // namespace zephlyn::firstrun
