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
#include <memory>
#include <optional>
#include <string>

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

// The cache root's build.log, the first run's own log.
std::filesystem::path build_log_path();
// KELO_ZIG when set (it must name a file), else <executable's folder>/toolchain/zig/zig; Err holds the
// path that was looked for.
kelo::Expected<std::filesystem::path, std::filesystem::path> find_zig();
// The toolchain that the first run runs, as its texts name it.
struct Toolchain {
  std::filesystem::path path;
  bool named = false;  // KELO_ZIG names it, rather than the bundled one beside the program
  // "the bundled compiler ({path})", or "the compiler that KELO_ZIG names ({path})".
  std::string name() const;
};
// The toolchain at path (one that find_zig gave or looked for), named by whether KELO_ZIG is set.
Toolchain toolchain_at(const std::filesystem::path& path);
// A stage as the first run tells it (kelo_cbuild::stage_text for where the source comes from), with
// the toolchain named as it is: "Checking the compiler that KELO_ZIG names" when KELO_ZIG names it.
std::string stage_line(kelo_cbuild::Stage stage, const kelo_cbuild::SourceFrom& source);
// Sees each line the first run or the module lookup says of what it waits for (the toolchain's
// version), after that line went to stderr with its "[setup] ".
using Told = std::function<void(const std::string& line)>;
// KELO_GAME_DLL when set, else the newest module in the cache built for this program, its flags, the
// manifest's commit and the toolchain's version (any version's when the toolchain does not answer);
// none when there is none, or when its build.json records no digest of it (an older program built it:
// it is built again). Waits for the toolchain's answer, the wait told on stderr.
std::optional<std::filesystem::path> cached_game_module();
// cached_game_module in steps, for a caller that must not wait (the window's loop): made where the
// lookup starts, then polled until it has its module. Only the toolchain's version is waited for, and
// only when the cache holds a module of this program, its flags and the manifest's commit and
// KELO_GAME_DLL names none.
class ModuleLookup {
 public:
  ModuleLookup();
  ~ModuleLookup();
  ModuleLookup(const ModuleLookup&) = delete;
  ModuleLookup& operator=(const ModuleLookup&) = delete;

  // Waits up to step for the toolchain's answer; true once the lookup has its module (or none). A wait
  // that has taken TOOLCHAIN_WAIT_NOTICE is told once: on stderr, then to `tell` when there is one; the
  // lookup's own lines (a query that was stopped, a module without a digest) go to stderr.
  bool poll(std::chrono::nanoseconds step, const Told& tell);
  // The module found, once poll said so.
  const std::optional<std::filesystem::path>& module() const { return module_; }

 private:
  struct Pending;  // the toolchain's answer under way
  std::unique_ptr<Pending> pending_;
  std::optional<std::filesystem::path> module_;
  bool done_ = false;
};
// What the last lookup of the cache's module (cached_game_module, ModuleLookup) has to tell the player:
// that it went on without the toolchain's version, whose query was stopped, as the line it printed
// without its "[setup] " ("the bundled compiler ({zig}) did not tell its version within 10 s and was
// stopped; the newest game module in the cache is taken, ..."); none when the lookup had the version or
// the toolchain's own failure, or took no module. The window shows it once the game starts.
std::optional<std::string> lookup_notice();
// The longest the toolchain may take to tell its version, at the start and in the first run's build
// (kelo_cbuild::build::VERSION_LIMIT unless set; tests shorten it).
void set_toolchain_version_limit(std::chrono::nanoseconds limit);
// Asks the toolchain for its version on a thread of its own, for the cached_game_module call that
// follows: the start does other work meanwhile. Without it the lookup starts the query itself (and
// asks on the calling thread when no thread can start). Nothing is asked when KELO_GAME_DLL names the
// module.
void start_toolchain_query();
// How long the lookup and the first run's build wait for the toolchain's version before they say so on
// stderr: "[setup] waiting for {toolchain} to tell its version (up to {limit} s)", the toolchain named
// as Toolchain::name names it; the first-run screen and the window's wait for the lookup say it too. A
// lookup whose wait ends in the query's stop says that too: "[setup] {toolchain} did not tell its
// version within {limit} s and was stopped; the newest game module in the cache is taken, whichever
// compiler version built it", or for an answer past VERSION_OUTPUT_BYTES "[setup] {toolchain} answered
// with more than {bytes} bytes when asked for its version, too long to be one, and was stopped; ...", or
// for one that stayed stopped by a signal "[setup] {toolchain} was stopped by a signal when asked for
// its version and did not go on within {seconds} s, so it was ended; ...".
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
// this process: its build replaces it. The module KELO_GAME_DLL names is opened as the cache's are
// before the load (so a FIFO, a device or a folder is refused by its kind, and nothing waits). Its
// failure's message is worded for where it is read (the build-failed screen's Retry, or none); the
// failure of the module that this process's first run built goes into that run's build.log, which the
// failure then names.
kelo::Expected<std::filesystem::path, SetupFailure> load_game_module(const std::filesystem::path& path,
                                                                     ShownOn on = ShownOn::Printed);
kelo::Expected<std::filesystem::path, SetupFailure> load_game_module(const std::filesystem::path& path,
                                                                     const ModuleLoader& load,
                                                                     ShownOn on = ShownOn::Printed);

// Prints "error: game setup failed: {}" with the failure's details and ends the process with code 1.
[[noreturn]] void exit_setup_failed(const SetupFailure& failure);

// Sees each progress report that the first run accepted (its fraction no smaller than any before).
using Accepted = std::function<void(float fraction, kelo_cbuild::Stage stage)>;
// The first run itself, from the cache root to the built module, on the calling thread: build.log in
// the cache root created anew with its header, a line per stage change, a line per wait told and the
// end line; then "[setup] {:.1f}s, log: {}" on stderr (and the failure's detail). A wait is told on
// stderr too. A failure names build.log, which holds it; a cache root or build.log that cannot be made
// fails at once, logs nothing and names no log.
kelo::Expected<std::filesystem::path, SetupFailure> first_run(const Accepted& accepted, const Told& told = {});

// The cached module, or the first run's build, loaded; a cached module that does not load is built
// again ("cached game module unusable, rebuilding: {}" on stderr), unless KELO_GAME_DLL names it. Ends
// the process on any other failure.
std::filesystem::path build_blocking();

}  // namespace zephlyn::firstrun
