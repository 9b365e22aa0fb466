// The program as its users start it, headless, until its first game frame (one retrace): the whole
// first run of the demo from an empty cache (the source zip checked and extracted, patched, compiled
// by the bundled toolchain, linked, loaded), and a warm start that finds the module in the cache.
#include "kelo_sys/process.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path& scratch() {
  static const fs::path dir = fs::temp_directory_path() / ("kelo_first_run_bench_" + std::to_string(::getpid()));
  return dir;
}

// One start up to the first game frame; false when the program failed.
bool start_once(benchmark::State& state) {
  const std::vector<std::string> args{DEMO_ROM};
  kelo_sys::process::RunOptions options;
  options.nice = 0;
  auto run = kelo_sys::process::run_captured(ZEPHLYN_EXE, args, options);
  if (!run || run->status != 0 || run->signal != 0) {
    state.SkipWithError((run ? run->err : run.error().message).c_str());
    return false;
  }
  return true;
}

void environment() {
  fs::create_directories(scratch() / "cwd");
  fs::current_path(scratch() / "cwd");
  setenv("KELO_DATA_DIR", (scratch() / "data").c_str(), 1);
  setenv("KELO_HEADLESS", "1", 1);
  setenv("KELO_MAX_RETRACES", "1", 1);
  setenv("KELO_NO_THROTTLE", "1", 1);
  setenv("KELO_NO_INPUT", "1", 1);
  setenv("KELO_NO_AUDIO", "1", 1);
  setenv("KELO_DECOMP_ZIP", KELO_DEMO_SOURCE_ZIP, 1);
  unsetenv("KELO_GAME_DLL");
}

void BM_FirstRunFromAnEmptyCache(benchmark::State& state) {
  environment();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(scratch() / "data");
    state.ResumeTiming();
    if (!start_once(state)) break;
  }
  fs::remove_all(scratch());
}
BENCHMARK(BM_FirstRunFromAnEmptyCache)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_WarmStartToTheFirstFrame(benchmark::State& state) {
  environment();
  fs::remove_all(scratch() / "data");
  // the first run fills the cache
  if (start_once(state)) {
    for (auto _ : state)
      if (!start_once(state)) break;
  }
  fs::remove_all(scratch());
}
BENCHMARK(BM_WarmStartToTheFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace
