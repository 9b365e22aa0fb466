// Wall time of `zephlyn demo.z64` headless with no throttle and no dumps, process start included.
// The counter "x_real_time" is game time over wall time (6,000 retraces are 100 s of game time).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

int run_demo(uint64_t retraces, const std::string& data_dir) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("KELO_", 0) != 0) env_text.emplace_back(*e);
  env_text.push_back("KELO_HEADLESS=1");
  env_text.push_back("KELO_NO_THROTTLE=1");
  env_text.push_back("KELO_NO_AUDIO=1");
  env_text.push_back("KELO_MAX_RETRACES=" + std::to_string(retraces));
  env_text.push_back("KELO_GAME_DLL=" DEMO_MODULE);
  env_text.push_back("KELO_DATA_DIR=" + data_dir);
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string exe = ZEPHLYN_EXE, rom = DEMO_ROM;
  char* argv[] = {exe.data(), rom.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_HeadlessDemoRun(benchmark::State& state) {
  const uint64_t retraces = static_cast<uint64_t>(state.range(0));
  const std::string data =
      (std::filesystem::temp_directory_path() / ("zephlyn_bench_" + std::to_string(getpid()))).string();
  for (auto _ : state) {
    if (run_demo(retraces, data) != 0) {
      state.SkipWithError("the demo run did not end at its retrace limit");
      break;
    }
  }
  std::filesystem::remove_all(data);
  const double game_seconds = static_cast<double>(retraces) / 60.0;
  state.counters["x_real_time"] =
      benchmark::Counter(game_seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HeadlessDemoRun)->Arg(6000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
