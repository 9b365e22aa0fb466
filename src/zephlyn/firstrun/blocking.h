// The first run without a window (--build-game, KELO_BUILD_ONLY, headless runs): a cached game module
// when there is one, else the whole pipeline on the calling thread (toolchain, source, build, prune),
// with its stages on stderr and its log in the cache root's build.log; then the module is loaded.
#pragma once

#include "kelo_base/expected.h"
#include "kelo_cbuild/progress.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zephlyn::firstrun {

// What a failed first run shows: the message, then where the log is.
struct SetupFailure {
  std::string message;
  std::filesystem::path log;
  bool retry_hint = false;

  static SetupFailure make(std::string message);
  // "{message}\n\nDetails: {log}".
  std::string details_text() const;
};

// The cache root's build.log, the first run's own log.
std::filesystem::path build_log_path();
// KELO_ZIG when set (it must name a file), else <executable's folder>/toolchain/zig/zig; Err holds the
// path that was looked for.
kelo::Expected<std::filesystem::path, std::filesystem::path> find_zig();
// KELO_GAME_DLL when set, else the newest module in the cache built for this program, its flags, the
// manifest's commit and the toolchain's version (any version's when the toolchain does not answer);
// none when there is none, or when its build.json records no digest of it (an older program built it:
// it is built again).
std::optional<std::filesystem::path> cached_game_module();
// The longest the toolchain may take to tell its version, at the start and in the first run's build
// (kelo_cbuild::build::VERSION_LIMIT unless set; tests shorten it).
void set_toolchain_version_limit(std::chrono::nanoseconds limit);
// Asks the toolchain for its version on a thread of its own, for the cached_game_module call that
// follows: the start does other work meanwhile. Without it the lookup starts the query itself (and
// asks on the calling thread when no thread can start). Nothing is asked when KELO_GAME_DLL names the
// module.
void start_toolchain_query();
// How long the lookup waits for the toolchain's version before it says so on stderr: "[setup] waiting
// for the bundled compiler ({zig}) to tell its version (up to {limit} s)".
inline constexpr std::chrono::seconds TOOLCHAIN_WAIT_NOTICE{1};
// The monotonic clock (in nanoseconds) that times that wait; an empty one is the system's. Tests pass
// their own.
void set_toolchain_wait_clock(std::function<std::uint64_t()> now_ns);
// Loads a module into the game runtime: its path, and the one-line report of its image.
using ModuleLoader = std::function<kelo::Expected<std::string, std::string>(const std::filesystem::path&)>;
// Loads the module into the game runtime and returns the path of the module loaded. A module of the
// cache (any but the one KELO_GAME_DLL names) is checked against the digest its build recorded first, and
// one that is not there (another start's install or pruning took it away while it was being loaded) is
// looked up in the cache again, twice at most, rather than reported: by the toolchain version that
// cached_game_module went by. One that is whole but does not load is never kept by a later first run of
// this process: its build replaces it.
kelo::Expected<std::filesystem::path, SetupFailure> load_game_module(const std::filesystem::path& path);
kelo::Expected<std::filesystem::path, SetupFailure> load_game_module(const std::filesystem::path& path,
                                                                     const ModuleLoader& load);

// Prints "error: game setup failed: {}" with the failure's details and ends the process with code 1.
[[noreturn]] void exit_setup_failed(const SetupFailure& failure);

// Sees each progress report that the first run accepted (its fraction no smaller than any before).
using Accepted = std::function<void(float fraction, kelo_cbuild::Stage stage)>;
// The first run itself, from the cache root to the built module, on the calling thread: build.log in
// the cache root created anew with its header, a line per stage change and the end line; then
// "[setup] {:.1f}s, log: {}" on stderr (and the failure's detail). A cache root or build.log that
// cannot be made fails at once and logs nothing.
kelo::Expected<std::filesystem::path, SetupFailure> first_run(const Accepted& accepted);

// The cached module, or the first run's build, loaded; a cached module that does not load is built
// again ("cached game module unusable, rebuilding: {}" on stderr), unless KELO_GAME_DLL names it. Ends
// the process on any other failure.
std::filesystem::path build_blocking();

}  // namespace zephlyn::firstrun
