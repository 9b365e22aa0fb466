// The whole program, process start included: `zephlyn --version` (without its message box), and
// `zephlyn demo.z64` headless with no throttle and no dumps for 1 retrace (start-up and shut-down)
// and for 6,000 (100 s of game time).
// The counter "x_real_time" is game time over wall time; "cpu_ms" is the program's own CPU time (user
// and system, from the child's resource usage) per run, steadier than wall time on a busy machine.
//
//   zephlyn_host_bench [--compare=PATH] [benchmark flags]
// --compare=PATH also times the program at PATH (another build of it, e.g. the one before a change),
// as "compare/..." beside the built one; with --benchmark_repetitions=N and
// --benchmark_enable_random_interleaving=true the two take turns.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

struct Run {
  bool ok = false;  // exited with 0
  double cpu_seconds = 0;
};

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

// Runs exe with argv[1..] and the extra environment (KELO_ variables of the caller left out), output
// to /dev/null.
Run run_program(const std::string& exe, std::vector<std::string> args, const std::vector<std::string>& extra_env) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("KELO_", 0) != 0) env_text.emplace_back(*e);
  env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string program = exe;
  std::vector<char*> argv{program.data()};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return {};
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return {};
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0, seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

void report_cpu(benchmark::State& state, double cpu_seconds) {
  state.counters["cpu_ms"] =
      benchmark::Counter(cpu_seconds * 1e3 / static_cast<double>(std::max<int64_t>(state.iterations(), 1)));
}

void version(benchmark::State& state, const std::string& exe) {
  double cpu = 0;
  for (auto _ : state) {
    const Run r = run_program(exe, {"--version"}, {"KELO_NO_DIALOGS=1"});
    if (!r.ok) {
      state.SkipWithError("--version did not exit with 0");
      break;
    }
    cpu += r.cpu_seconds;
  }
  report_cpu(state, cpu);
}

void headless_demo(benchmark::State& state, const std::string& exe) {
  const uint64_t retraces = static_cast<uint64_t>(state.range(0));
  const std::string data =
      (std::filesystem::temp_directory_path() / ("zephlyn_bench_" + std::to_string(getpid()))).string();
  const std::vector<std::string> env = {"KELO_HEADLESS=1",
                                        "KELO_NO_THROTTLE=1",
                                        "KELO_NO_AUDIO=1",
                                        "KELO_MAX_RETRACES=" + std::to_string(retraces),
                                        "KELO_GAME_DLL=" DEMO_MODULE,
                                        "KELO_DATA_DIR=" + data};
  double cpu = 0;
  for (auto _ : state) {
    const Run r = run_program(exe, {DEMO_ROM}, env);
    if (!r.ok) {
      state.SkipWithError("the demo run did not end at its retrace limit");
      break;
    }
    cpu += r.cpu_seconds;
  }
  std::filesystem::remove_all(data);
  const double game_seconds = static_cast<double>(retraces) / 60.0;
  state.counters["x_real_time"] =
      benchmark::Counter(game_seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  report_cpu(state, cpu);
}

void register_program(const std::string& prefix, const std::string& exe) {
  benchmark::RegisterBenchmark((prefix + "BM_Version").c_str(), version, exe)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark((prefix + "BM_HeadlessDemoRun").c_str(), headless_demo, exe)
      ->Arg(1)
      ->Arg(6000)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  std::string compare;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (i > 0 && arg.starts_with("--compare=")) compare = std::string(arg.substr(10));
    else rest.push_back(argv[i]);
  }
  register_program("", ZEPHLYN_EXE);
  if (!compare.empty()) register_program("compare/", compare);
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  if (benchmark::ReportUnrecognizedArguments(n, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
