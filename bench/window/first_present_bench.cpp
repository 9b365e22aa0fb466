// The program as its users start it, windowed, from its exec to its first present (the first swap of
// the window, marked on stderr by "[window] first present" under KELO_MARK_FIRST_PRESENT): the demo
// with its module given (KELO_GAME_DLL), the data folder kept between runs. Runs under a display
// (tests/support/x-session gives one with a window manager):
//
//   x-session bench_first_present [RUNS] [EXE...]
//
// RUNS starts of each program (default 15), taken in turns so that a change in the machine's load
// falls on all of them alike; each program is this build's zephlyn unless others are named (for a
// before/after comparison of two builds). Prints, per program, the median, the quartiles and the
// fastest start in seconds. A timed tool: every start is ended with SIGKILL once it has presented.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view MARK = "[window] first present\n";

// One start: seconds from the spawn to the mark, or a negative number when the program ended or gave
// no mark within a minute.
double start_once(const std::string& exe, const std::vector<std::string>& env) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv{const_cast<char*>(exe.c_str()), const_cast<char*>(DEMO_ROM), nullptr};
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  const auto t0 = Clock::now();
  const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    return -1;
  }
  std::string err;
  double seconds = -1;
  const auto deadline = t0 + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    pollfd p{pipe_fds[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
    if (n <= 0) break;  // the program ended
    err.append(buf, size_t(n));
    if (err.find(MARK) != std::string::npos) {
      seconds = std::chrono::duration<double>(Clock::now() - t0).count();
      break;
    }
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(pipe_fds[0]);
  if (seconds < 0)
    std::fprintf(stderr, "bench_first_present: %s gave no first present:\n%s\n", exe.c_str(), err.c_str());
  return seconds;
}

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  const double at = q * double(v.size() - 1);
  const size_t i = size_t(at);
  return i + 1 < v.size() ? v[i] + (at - double(i)) * (v[i + 1] - v[i]) : v[i];
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "bench_first_present: no display (run under tests/support/x-session)\n");
    return 1;
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  std::vector<std::string> programs;
  for (int i = 2; i < argc; ++i) programs.push_back(argv[i]);
  if (programs.empty()) programs.push_back(ZEPHLYN_EXE);

  const fs::path scratch = fs::temp_directory_path() / ("kelo_first_present_bench_" + std::to_string(::getpid()));
  fs::create_directories(scratch / "data");
  // The environment: this one without KELO_ variables, plus the run's own.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "KELO_", 5) != 0) env.emplace_back(*e);
  for (const char* v :
       {"KELO_MARK_FIRST_PRESENT=1", "KELO_NO_DIALOGS=1", "SDL_NO_SIGNAL_HANDLERS=1", "SDL_AUDIODRIVER=dummy"})
    env.emplace_back(v);
  env.push_back("KELO_GAME_DLL=" + std::string(DEMO_MODULE));
  env.push_back("KELO_DATA_DIR=" + (scratch / "data").string());

  std::map<std::string, std::vector<double>> times;
  // One start each first, not counted: the files they read are in the page cache afterwards.
  for (const std::string& exe : programs) (void)start_once(exe, env);
  for (int r = 0; r < runs; ++r)
    for (const std::string& exe : programs) {
      fs::remove(scratch / "data" / "running.lock");  // every start finds the same files
      const double s = start_once(exe, env);
      if (s < 0) return 1;
      times[exe].push_back(s);
    }
  for (const std::string& exe : programs) {
    const std::vector<double>& t = times[exe];
    std::printf("%s: median %.3f s, quartiles %.3f-%.3f s, fastest %.3f s (%d starts)\n", exe.c_str(), quantile(t, 0.5),
                quantile(t, 0.25), quantile(t, 0.75), *std::min_element(t.begin(), t.end()), runs);
  }
  fs::remove_all(scratch);
  return 0;
}
