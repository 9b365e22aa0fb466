// The game module that a start loads and its load: the one KELO_GAME_DLL names, else the newest module
// of the cache built for this program, found by the toolchain's version and checked against the
// digest its build recorded before it is mapped. What the process keeps of its lookups is kept here
// too: the toolchain version the last one went by, what it said of a query that was stopped, the
// modules that did not load, and the module that this process's first run built.
#pragma once

#include "kelo_base/expected.h"
#include "zephlyn/firstrun/failure_text.h"
#include "zephlyn/firstrun/toolchain.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zephlyn::firstrun {

// The module that KELO_GAME_DLL names; none when it is unset or empty (an empty path would load the
// program itself as the module).
std::optional<std::filesystem::path> named_module();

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
  ModuleLookup(const ModuleLookup&) = delete;
  ModuleLookup& operator=(const ModuleLookup&) = delete;

  // Waits up to step for the toolchain's answer; true once the lookup has its module (or none). A wait
  // that has taken TOOLCHAIN_WAIT_NOTICE is told once: on stderr, then to `tell` when there is one; the
  // lookup's own lines go to stderr: a module without a digest, and a query that was stopped, "[setup]
  // {stopped_query_text}; the newest game module in the cache is taken, whichever compiler version built
  // it".
  bool poll(std::chrono::nanoseconds step, const Told& tell);
  // The module found, once poll said so.
  const std::optional<std::filesystem::path>& module() const { return module_; }

 private:
  std::optional<VersionWait> pending_;  // the toolchain's answer under way
  std::optional<std::filesystem::path> module_;
  bool done_ = false;
};
// What the last lookup of the cache's module (cached_game_module, ModuleLookup) has to tell the player:
// that it went on without the toolchain's version, whose query was stopped, as the line it printed
// without its "[setup] " ("the bundled compiler ({zig}) did not tell its version within 10 s and was
// stopped; the newest game module in the cache is taken, ..."); none when the lookup had the version or
// the toolchain's own failure, or took no module. The window shows it once the game starts.
std::optional<std::string> lookup_notice();
// Asks the toolchain for its version on a thread of its own, for the cached_game_module call that
// follows: the start does other work meanwhile. Without it the lookup starts the query itself (and
// asks on the calling thread when no thread can start). Nothing is asked when KELO_GAME_DLL names the
// module.
void start_toolchain_query();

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

// The SHA-256 of each module of the cache that was whole but did not load in this process: a build of
// its key replaces it rather than keeping it.
std::vector<std::string> refused_modules();
// The module that this process's last first run built, with that run's build.log and its start on the
// monotonic clock: a failure to load that module goes into that log. The first-run worker sets it (none
// as a run starts), the main thread reads it.
struct BuiltModule {
  std::filesystem::path module;
  std::filesystem::path log;
  std::uint64_t started = 0;
};
void set_built_module(std::optional<BuiltModule> built);

}  // namespace zephlyn::firstrun
