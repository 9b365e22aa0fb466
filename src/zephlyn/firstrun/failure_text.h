// What the player reads when the first run fails: the message for each source and build error, the
// class of a module load error and the message for each class. The log gets the error's own text.
#pragma once

#include "kelo_cbuild/cache_files.h"
#include "kelo_cbuild/error.h"
#include "kelo_cbuild/progress.h"
#include "zephlyn/firstrun/toolchain.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zephlyn::firstrun {

// What a failed first run shows: the message, then where the log is.
struct SetupFailure {
  std::string message;
  // The first run's build.log when it holds this failure (a failure of this process's first run, or of
  // the load of the module it built); empty for every other failure.
  std::filesystem::path log;
  bool retry_hint = false;
  // What was wrong, without what to do about it, for a line that says what the program does instead
  // (a cached module that does not load is built again); empty for a failure that is no module load.
  std::string problem = {};

  // A failure that names no log.
  static SetupFailure make(std::string message);
  // "{message}\n\nDetails: {log}", or the message alone without a log.
  std::string details_text() const;
};

// "cached game module unusable, rebuilding: {}" with what was wrong with the cached module, for a start
// that builds it again.
std::string rebuilding_line(const SetupFailure& failure);

// Where a failure is read: printed (stderr, a message box) by a run without a Retry button, or on the
// build-failed screen, whose Retry loads the module again.
enum class ShownOn : std::uint8_t { Printed, Screen };

// The write message: the cache root and the error's text, with the antivirus hint for a build's or a
// download's write failure, without it for the first run's own cache folder and log.
std::string write_message(const std::filesystem::path& root, std::string_view error, bool antivirus);
// The read message: the file of the player's own source that could not be read, and why.
std::string read_message(const std::filesystem::path& path, std::string_view error);
// The message for a folder of the cache that cannot be made because a file is in its way.
std::string in_the_way_message(const std::filesystem::path& root, const std::filesystem::path& file,
                               std::string_view error);
// The message for a cache root that cannot be written because the folder it is in is read-only.
std::string read_only_message(const std::filesystem::path& root, const std::filesystem::path& folder,
                              std::string_view error);
// The message for a change to the program's files at `at` (below root, or root itself) that failed with
// errno `code`, by its cause: a read-only file system, no permission (naming the folder and, when it can
// be found, whose it is), a folder the system keeps from being changed, a folder that went away, a full
// drive or disk quota; the write message (with the antivirus hint as asked) for any other cause.
std::string unwritable_message(const std::filesystem::path& root, const std::filesystem::path& at, int code,
                               std::string_view error, bool antivirus);
// The message for a first run whose folder `gone` (the cache root or a folder above it) went away while
// it ran, with the error's text when there is one.
std::string gone_message(const std::filesystem::path& root, const std::filesystem::path& gone, std::string_view error);
// The message for the first run's log that cannot be written because a folder is where it goes.
std::string log_in_the_way_message(const std::filesystem::path& log, std::string_view error);

// from: where the source was taken from, which the texts of a source that does not match or is damaged
// name (a zip or a folder the player named, else the download).
SetupFailure fetch_failure_text(const kelo_cbuild::fetch::FetchError& e, const std::filesystem::path& root,
                                const kelo_cbuild::SourceFrom& from = {});
// zig: the toolchain the build ran, which the toolchain's texts name (and, when KELO_ZIG names it, ask
// the player to check).
SetupFailure build_failure_text(const kelo_cbuild::build::BuildError& e, const std::filesystem::path& root,
                                const Toolchain& zig);

// What a failed module load means for the player.
enum class LoadErrorClass : std::uint8_t {
  RangeTaken = 0,    // another program holds the module's fixed address range: close it, and Retry loads again
  Unreadable = 1,    // the system refused to open the file (not allowed, or blocked as antivirus software does)
  Unusable = 2,      // the module is unusable for another reason
  Damaged = 3,       // the file is damaged: cut short, changed since it was built, or no module at all
  Missing = 4,       // there is no file at the path (a module of the cache: removed, as antivirus software does)
  NotAFile = 5,      // a folder, FIFO, device or socket is at the path
  NeedsLibrary = 6,  // the module needs a library that the system cannot find
  OtherVersion = 7,  // the module was built for another version of the program
};
// The class of the loader's error text about module (whose path, where the text names it, is not read);
// letter case does not matter.
LoadErrorClass classify_load_error(std::string text, std::string_view module = {});
// The library that the loader's text about module says the system could not find for it; none when the
// text is about another failure (the module's own file among them).
std::optional<std::string> needed_library(std::string_view text, std::string_view module = {});
// The class of a module file that could not be opened for reading before its load (errno code, as
// kelo_sys::files::open_regular gives it): missing, not a regular file, not allowed, or else unusable.
LoadErrorClass open_error_class(int code);
// The class of a module that failed its check before the load (any verdict but Whole): one that is not
// what its build recorded, or whose build recorded nothing, is damaged; one that cannot be read is
// classed by open_error_class.
LoadErrorClass check_error_class(const kelo_cbuild::build::ModuleCheck& checked);
// The message for a failed load of module (the error's text, of class cls) and whether Retry should
// load it again; its problem says what was wrong without what to do. named: the player named the
// module (KELO_GAME_DLL), so it is never the program's to delete or build again: the message says why
// the file cannot be used. A failure worth another load asks for Retry on the screen, and for another
// start where it is printed. No log is named: the caller names the one that holds the failure.
SetupFailure load_failure_text(const std::filesystem::path& module, const std::string& error, LoadErrorClass cls,
                               bool named = false, ShownOn on = ShownOn::Printed);

}  // namespace zephlyn::firstrun
