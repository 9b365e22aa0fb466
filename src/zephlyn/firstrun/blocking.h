// The first run without a window (--build-game, KELO_BUILD_ONLY, headless runs): a cached game module
// when there is one, else the whole pipeline on the calling thread (toolchain, source, build, prune),
// with its stages on stderr and its log in the cache root's build.log; then the module is loaded. The
// pipeline itself (first_run) is the windowed first-run worker's too.
#pragma once

#include "kelo_base/expected.h"
#include "kelo_cbuild/progress.h"
#include "zephlyn/firstrun/failure_text.h"
#include "zephlyn/firstrun/toolchain.h"

#include <filesystem>
#include <functional>

namespace zephlyn::firstrun {

// The cache root's build.log, the first run's own log.
std::filesystem::path build_log_path();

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
