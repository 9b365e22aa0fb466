#include "kelo_sys/process.h"
#include "kelo_sys/thread.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kelo_sys/clock.h"
#include "kelo_sys/env.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

extern char** environ;

namespace kelo_sys::process {

namespace {

// A child starts with no signal blocked and every signal at its default action.
void init_default_signals(posix_spawnattr_t& attr) {
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

}  // namespace

IoResult<pid_t> spawn(const Path& program, std::span<const std::string> argv, std::span<const EnvSetting> extra,
                      bool search_path) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // The environment: ours, without the variables that `extra` sets, then `extra`.
  std::vector<std::string> added;
  for (const EnvSetting& e : extra) added.push_back(e.name + "=" + e.value);
  std::vector<char*> envp;
  for (char** e = environ; e && *e; ++e) {
    bool replaced = false;
    for (const EnvSetting& x : extra) {
      size_t n = x.name.size();
      if (std::strncmp(*e, x.name.c_str(), n) == 0 && (*e)[n] == '=') replaced = true;
    }
    if (!replaced) envp.push_back(*e);
  }
  for (std::string& a : added) envp.push_back(a.data());
  envp.push_back(nullptr);

  posix_spawnattr_t attr;
  init_default_signals(attr);
  pid_t pid = -1;
  int r = search_path ? posix_spawnp(&pid, program.c_str(), nullptr, &attr, args.data(), envp.data())
                      : posix_spawn(&pid, program.c_str(), nullptr, &attr, args.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  if (r != 0) return kelo::unexpected(io_error(r, ""));
  return pid;
}

namespace {

std::vector<char*> c_argv(std::span<const std::string> argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  return args;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

namespace {

// The process groups of the captured runs under way, so that the program's exit can end them.
class RunningGroups {
 public:
  void add(pid_t group) {
    std::lock_guard g(mutex_);
    groups_.push_back(group);
  }
  void remove(pid_t group) {
    std::lock_guard g(mutex_);
    std::erase(groups_, group);
  }
  void kill_all() {
    std::lock_guard g(mutex_);
    for (pid_t group : groups_) ::kill(-group, SIGKILL);
  }

 private:
  std::mutex mutex_;
  std::vector<pid_t> groups_;
};

RunningGroups& running_groups() {
  static RunningGroups groups;
  return groups;
}

}  // namespace

void kill_captured_runs() { running_groups().kill_all(); }

IoResult<RunOutcome> run_captured(const Path& program, std::span<const std::string> args, const RunOptions& options) {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(program.string());
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv = c_argv(argv);
  const pid_t parent = getpid();

  // out, err: the captured streams; report: the child's exec error (closed by a successful exec).
  int out[2] = {-1, -1}, err[2] = {-1, -1}, report[2] = {-1, -1};
  const auto close_all = [&] {
    for (int* p : {out, err, report}) close_fd(p[0]), close_fd(p[1]);
  };
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0) {
    int e = errno;
    close_all();
    return kelo::unexpected(io_error(e, ""));
  }
  const int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_in < 0) {
    int e = errno;
    close_all();
    return kelo::unexpected(io_error(e, ""));
  }

  const pid_t pid = fork();
  if (pid < 0) {
    int e = errno;
    ::close(null_in);
    close_all();
    return kelo::unexpected(io_error(e, ""));
  }
  if (pid == 0) {
    // The child: only async-signal-safe calls until exec.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    setpgid(0, 0);
    setpriority(PRIO_PROCESS, 0, getpriority(PRIO_PROCESS, 0) + options.nice);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
    dup2(null_in, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    execv(program.c_str(), cargv.data());
    int e = errno;
    ssize_t w = write(report[1], &e, sizeof e);
    (void)w;
    _exit(127);
  }
  setpgid(pid, pid);  // also here, so that the group exists before any kill below
  running_groups().add(pid);
  ::close(null_in);
  close_fd(out[1]);
  close_fd(err[1]);
  close_fd(report[1]);

  int exec_errno = 0;
  ssize_t got;
  do got = read(report[0], &exec_errno, sizeof exec_errno);
  while (got < 0 && errno == EINTR);
  close_fd(report[0]);

  RunOutcome outcome;
  const uint64_t deadline = options.limit_ns ? monotonic_ns() + options.limit_ns : 0;
  if (got != static_cast<ssize_t>(sizeof exec_errno)) {
    exec_errno = 0;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&outcome.out, &outcome.err};
    int open_streams = 2;
    char buf[16384];
    while (open_streams > 0) {
      int wait_ms = -1;
      if (deadline) {
        const uint64_t now = monotonic_ns();
        if (now >= deadline) {
          outcome.timed_out = true;
          break;
        }
        wait_ms = static_cast<int>((deadline - now + 999'999) / 1'000'000);
      }
      int n = poll(fds, 2, wait_ms);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t r = read(fds[i].fd, buf, sizeof buf);
        if (r > 0) {
          sinks[i]->append(buf, static_cast<size_t>(r));
        } else if (r == 0 || errno != EINTR) {
          close_fd(fds[i].fd);
          fds[i].fd = -1;
          --open_streams;
        }
      }
    }
    out[0] = fds[0].fd;
    err[0] = fds[1].fd;
  }
  if (outcome.timed_out) kill(-pid, SIGKILL);
  close_all();

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Whatever the program left behind in its group goes with it.
  if (outcome.timed_out || exec_errno) kill(-pid, SIGKILL);
  running_groups().remove(pid);
  if (exec_errno) return kelo::unexpected(io_error(exec_errno, ""));
  if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  return outcome;
}

IoError exec_replace(const Path& program, std::span<const std::string> argv) {
  std::vector<char*> cargv = c_argv(argv);
  execv(program.c_str(), cargv.data());
  return io_error(errno, "");
}

std::optional<Path> find_program(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) return Path(name);
  std::string folders;
  if (std::optional<std::string> path = env::get("PATH")) {
    folders = std::move(*path);
  } else {
    const size_t n = confstr(_CS_PATH, nullptr, 0);
    folders.resize(n);
    if (n) confstr(_CS_PATH, folders.data(), n);
    folders.resize(std::strlen(folders.c_str()));
  }
  for (size_t start = 0; start <= folders.size();) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    // An empty entry is the current folder, as the C library's search reads it.
    const std::string folder = end == start ? std::string(".") : folders.substr(start, end - start);
    const Path candidate = Path(folder) / name;
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

void reap_in_background(pid_t pid) {
  kelo::Result<std::thread> reaper = start_thread("kelo-reap", [pid] {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  });
  if (reaper) reaper->detach();  // without a thread the child stays a zombie until the process ends
}

Path self_exe_link() { return "/proc/self/exe"; }

IoResult<Path> exe_path() {
  std::string buf(PATH_MAX, '\0');
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return kelo::unexpected(io_error(errno, ""));
  buf.resize(static_cast<size_t>(n));
  return Path(buf);
}

IoResult<std::vector<std::string>> arguments() {
  auto text = files::read_text("/proc/self/cmdline");
  if (!text) return kelo::unexpected(text.error());
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text->size()) {
    size_t nul = text->find('\0', start);
    if (nul == std::string::npos) nul = text->size();
    out.push_back(text->substr(start, nul - start));
    start = nul + 1;
  }
  return out;
}

pid_t id() { return getpid(); }

std::optional<Path> current_dir() {
  std::string buf(PATH_MAX, '\0');
  if (!getcwd(buf.data(), buf.size())) return std::nullopt;
  buf.resize(std::strlen(buf.c_str()));
  return Path(buf);
}

std::optional<Path> home_from_user_database() {
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir || !*found->pw_dir)
    return std::nullopt;
  return Path(found->pw_dir);
}

}  // namespace kelo_sys::process
