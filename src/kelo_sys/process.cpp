#include "kelo_sys/process.h"
#include "kelo_sys/stream_capture.h"
#include "kelo_sys/thread.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kelo_sys/clock.h"
#include "kelo_sys/env.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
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

// A child's environment: ours, without the variables that `extra` sets or removes, then those it sets.
// The pointers lead into this process's environment and into `added`, which the record keeps.
class Environment {
 public:
  explicit Environment(std::span<const EnvSetting> extra) {
    for (const EnvSetting& e : extra)
      if (!e.removed) added_.push_back(e.name + "=" + e.value);
    for (char** e = environ; e && *e; ++e) {
      bool replaced = false;
      for (const EnvSetting& x : extra) {
        size_t n = x.name.size();
        if (std::strncmp(*e, x.name.c_str(), n) == 0 && (*e)[n] == '=') replaced = true;
      }
      if (!replaced) envp_.push_back(*e);
    }
    for (std::string& a : added_) envp_.push_back(a.data());
    envp_.push_back(nullptr);
  }
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;
  char* const* envp() const { return envp_.data(); }

 private:
  std::vector<std::string> added_;
  std::vector<char*> envp_;
};

}  // namespace

namespace {

// spawn, with the file actions given (none: the descriptors as they are).
IoResult<pid_t> spawn_with(const Path& program, std::span<const std::string> argv, std::span<const EnvSetting> extra,
                           bool search_path, const posix_spawn_file_actions_t* actions) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const Environment env(extra);

  posix_spawnattr_t attr;
  init_default_signals(attr);
  pid_t pid = -1;
  int r = search_path ? posix_spawnp(&pid, program.c_str(), actions, &attr, args.data(), env.envp())
                      : posix_spawn(&pid, program.c_str(), actions, &attr, args.data(), env.envp());
  posix_spawnattr_destroy(&attr);
  if (r != 0) return kelo::unexpected(io_error(r, ""));
  return pid;
}

}  // namespace

IoResult<pid_t> spawn(const Path& program, std::span<const std::string> argv, std::span<const EnvSetting> extra,
                      bool search_path) {
  return spawn_with(program, argv, extra, search_path, nullptr);
}

// ---- a start that the started program confirms ----------------------------------------------------

namespace {

// How long a program that did not confirm is given to end, once it closed its end of the socket or was
// killed, before it is left to a background reaper.
constexpr uint64_t REAP_LIMIT_NS = 2'000'000'000;
constexpr uint64_t REAP_STEP_NS = 5'000'000;

// Waits up to REAP_LIMIT_NS for pid to end and reaps it; how it ended, or none when it has not.
std::optional<Ended> reap_within_limit(pid_t pid) {
  const uint64_t end = monotonic_ns() + REAP_LIMIT_NS;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      Ended how;
      if (WIFEXITED(status)) how.status = WEXITSTATUS(status);
      else if (WIFSIGNALED(status)) how.signal = WTERMSIG(status);
      return how;
    }
    if (r < 0 && errno != EINTR) return Ended{};  // reaped elsewhere: how is unknown
    if (monotonic_ns() >= end) return std::nullopt;
    sleep_ns(REAP_STEP_NS);
  }
}

// Ends pid (killed at once unless it is ending of itself) and reaps it, within the bounds above.
Ended end_unconfirmed(pid_t pid, bool kill_first, Unconfirmed::Ending& ending) {
  ending = kill_first ? Unconfirmed::Ending::KilledAtOnce : Unconfirmed::Ending::ByItself;
  if (kill_first) ::kill(pid, SIGKILL);
  if (std::optional<Ended> how = reap_within_limit(pid)) return *how;
  // It closed its end and goes on: it is not the program that was asked for.
  if (!kill_first) {
    ending = Unconfirmed::Ending::KilledAfterWait;
    ::kill(pid, SIGKILL);
    if (std::optional<Ended> how = reap_within_limit(pid)) return *how;
  }
  (void)watch_in_background(pid, {});
  return Ended{};
}

// The confirmation the started program keeps (take_start_confirmation), -1 when there is none.
std::mutex kept_confirmation_lock;
int kept_confirmation = -1;

}  // namespace

kelo::Expected<pid_t, Unconfirmed> spawn_confirmed(const Path& program, std::span<const std::string> argv,
                                                   std::span<const EnvSetting> extra, const char* variable,
                                                   uint64_t limit_ns) {
  const uint64_t deadline = monotonic_ns() + limit_ns;
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
    return kelo::unexpected(Unconfirmed{Unconfirmed::Kind::NotStarted, io_error(errno, ""), {}});
  // The program's end stays open across its exec (a dup onto itself clears close-on-exec in the child
  // alone); ours is closed on exec, and so is the child's in this process after the start.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, sv[1], sv[1]);
  std::vector<EnvSetting> env(extra.begin(), extra.end());
  env.push_back({variable, std::to_string(sv[1])});
  IoResult<pid_t> pid = spawn_with(program, argv, env, false, &actions);
  posix_spawn_file_actions_destroy(&actions);
  ::close(sv[1]);
  if (!pid) {
    ::close(sv[0]);
    return kelo::unexpected(Unconfirmed{Unconfirmed::Kind::NotStarted, pid.error(), {}});
  }

  // One byte is the program's word: the confirmation, or its reason for not starting. The end of the
  // stream (the program closed its end, or ended) or a passed deadline is none.
  bool heard = false, closed = false;
  uint8_t word = 0;
  while (!heard && !closed) {
    const uint64_t now = monotonic_ns();
    if (now >= deadline) break;
    pollfd p{sv[0], POLLIN, 0};
    const uint64_t left_ms = (deadline - now + 999'999) / 1'000'000;
    const int r = ::poll(&p, 1, int(std::min<uint64_t>(left_ms, 1000)));
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    const ssize_t n = ::recv(sv[0], &word, 1, 0);
    if (n == 1) heard = true;
    else if (n == 0 || (errno != EINTR && errno != EAGAIN)) closed = true;
  }
  ::close(sv[0]);
  if (heard && word == START_CONFIRMED) return *pid;
  Unconfirmed why;
  why.kind = heard ? Unconfirmed::Kind::Declined : closed ? Unconfirmed::Kind::Ended : Unconfirmed::Kind::TimedOut;
  why.word = heard ? word : 0;
  why.ended = end_unconfirmed(*pid, !heard && !closed, why.ending);
  return kelo::unexpected(std::move(why));
}

void take_start_confirmation(const char* variable) {
  const std::optional<std::string> value = env::get(variable);
  env::unset(variable);
  int fd = -1;
  if (value && !value->empty() && value->find_first_not_of("0123456789") == std::string::npos && value->size() < 10)
    fd = std::stoi(*value);
  struct stat st;
  if (fd < 3 || ::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) fd = -1;
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  std::lock_guard g(kept_confirmation_lock);
  if (kept_confirmation >= 0 && kept_confirmation != fd) ::close(kept_confirmation);
  kept_confirmation = fd;
}

bool confirm_start(uint8_t word) {
  std::lock_guard g(kept_confirmation_lock);
  if (kept_confirmation < 0) return false;
  ssize_t n;
  do n = ::send(kept_confirmation, &word, 1, MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  ::close(kept_confirmation);
  kept_confirmation = -1;
  return n == 1;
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

// The captured runs under way, so that the program's exit can end them: each keeper, and the tool's
// process group once the keeper has reported it.
class RunningGroups {
 public:
  void add(pid_t keeper) {
    std::lock_guard g(mutex_);
    runs_.push_back({keeper, 0});
  }
  void set_group(pid_t keeper, pid_t group) {
    std::lock_guard g(mutex_);
    for (Run& r : runs_)
      if (r.keeper == keeper) r.group = group;
  }
  void remove(pid_t keeper) {
    std::lock_guard g(mutex_);
    std::erase_if(runs_, [keeper](const Run& r) { return r.keeper == keeper; });
  }
  void kill_all() {
    std::lock_guard g(mutex_);
    for (const Run& r : runs_) {
      if (r.group > 0) ::kill(-r.group, SIGKILL);
      ::kill(r.keeper, SIGTERM);
    }
  }

 private:
  struct Run {
    pid_t keeper;
    pid_t group;
  };
  std::mutex mutex_;
  std::vector<Run> runs_;
};

RunningGroups& running_groups() {
  static RunningGroups groups;
  return groups;
}

// The keeper's reports to the caller, one fixed-size record per write (atomic on a pipe).
enum class Report : int { Started = 1, ExecFailed = 2, Exited = 3, SetupFailed = 4 };
struct ReportRecord {
  Report kind;
  int value;  // Started: the tool's pid; ExecFailed, SetupFailed: errno; Exited: the wait status
};

// The fixed descriptors inside the keeper and the tool.
constexpr int REPORT_FD = 3;

void send_report(Report kind, int value) {
  const ReportRecord r{kind, value};
  ssize_t w;
  do w = ::write(REPORT_FD, &r, sizeof r);
  while (w < 0 && errno == EINTR);
}

// A program name without a slash looked up in PATH (before the fork: the keeper may not allocate).
Path resolve_program(const Path& program, bool search_path) {
  if (!search_path) return program;
  return find_program(program.native()).value_or(program);  // a missing one: the exec reports it
}

// The tool's side of the keeper's vfork: in a process group of its own, killed with the keeper,
// SIGPIPE at its default and no signal blocked, then the exec. System calls only, in this function's own
// frame: the keeper's memory is borrowed until the exec.
[[noreturn]] void exec_tool(const char* program, char* const* argv, char* const* envp, const char* cwd, int nice) {
  setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  setpriority(PRIO_PROCESS, 0, getpriority(PRIO_PROCESS, 0) + nice);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (cwd && chdir(cwd) != 0) {
    send_report(Report::ExecFailed, errno);
    _exit(127);
  }
  execve(program, argv, envp);
  send_report(Report::ExecFailed, errno);
  _exit(127);
}

// The process id in a /proc entry's name, or 0 when the name is not one.
pid_t pid_in_name(const char* name) {
  long v = 0;
  for (const char* c = name; *c; ++c) {
    if (*c < '0' || *c > '9' || v > 100'000'000) return 0;
    v = v * 10 + (*c - '0');
  }
  return static_cast<pid_t>(v);
}

// The parent of the process whose /proc entry is `name` (below the open /proc folder `proc`), from its
// stat line "pid (name) state ppid ..."; 0 when it cannot be read (it has ended).
pid_t parent_in_proc(int proc, const char* name) {
  char path[32];
  size_t n = 0;
  for (const char* c = name; *c && n < sizeof path - 6; ++c) path[n++] = *c;
  for (const char* c = "/stat"; *c; ++c) path[n++] = *c;
  path[n] = '\0';
  const int fd = openat(proc, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  // The fields after the name are numbers, so the name (at most 16 bytes) ends at the last ')' of the
  // line's start.
  char line[256];
  ssize_t got;
  do got = read(fd, line, sizeof line);
  while (got < 0 && errno == EINTR);
  close(fd);
  ssize_t at = got - 1;
  while (at >= 0 && line[at] != ')') --at;
  if (at < 0) return 0;
  at += 2;                                   // past ") "
  while (at < got && line[at] != ' ') ++at;  // past the state
  long parent = 0;
  for (++at; at < got && line[at] >= '0' && line[at] <= '9'; ++at) parent = parent * 10 + (line[at] - '0');
  return static_cast<pid_t>(parent);
}

// Kills every child of this process (self): the tool's leftovers handed to it as their subreaper,
// whatever their process group or session. Found by the parent in each /proc/<pid>/stat; a child's id
// is not reused before it is reaped here, so no other process can be hit.
void kill_children(pid_t self) {
  const int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return;
  alignas(8) char entries[2048];
  for (ssize_t got; (got = getdents64(proc, entries, sizeof entries)) > 0;) {
    for (ssize_t at = 0; at < got;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(entries + at);
      at += e->d_reclen;
      const pid_t pid = pid_in_name(e->d_name);
      if (pid > 0 && pid != self && parent_in_proc(proc, e->d_name) == self) kill(pid, SIGKILL);
    }
  }
  close(proc);
}

// Ends and reaps everything the tool left behind, once the tool itself has been reaped: the processes
// adopted as the subreaper are killed; what they started is adopted as they die and goes in the next
// round, as does a child forked while its parent was being killed; until no child is left. This is the
// backstop of "nothing outlives the tool": it finds every leftover, in the tool's group or any other.
// Bounded by a number of rounds and by the caller's alarm (LEFTOVERS_SECONDS).
void end_leftovers(pid_t self) {
  for (int round = 0; round < 10'000; ++round) {
    pid_t r;
    do r = waitpid(-1, nullptr, WNOHANG);
    while (r > 0 || (r < 0 && errno == EINTR));
    if (r < 0) return;  // ECHILD: none is left
    kill_children(self);
    // One of them ends (a killed one at once); the others are reaped at the next round's start.
    while (waitpid(-1, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

// The keeper: a child of the caller that starts the tool in a process group of its own and kills that
// group when the tool exits, when it is asked to (SIGTERM: a timeout or the caller's exit) or when the
// caller dies (the parent-death signal). It leaves the caller's process group first, so that a kill of
// that whole group (a job kill, `timeout -s KILL`) ends the caller and leaves the keeper to end the
// tool's group. (It stays in the caller's session: a session of its own would also be a scheduling
// group of its own where the kernel groups by session, and the tool's lower priority would no longer
// count against the program's.) As a child subreaper it inherits whatever the tool leaves behind, in
// any group or session (a daemon that called setsid), and ends all of it before it exits, after the
// tool's normal end as after the caller's death. Only async-signal-safe calls: the caller has other
// threads.
[[noreturn]] void keeper(pid_t parent, const char* program, char* const* argv, char* const* envp, const char* cwd,
                         int nice, int in_fd, int out_fd, int err_fd, int report_fd) {
  // A group of its own before anything else (the caller sets it too, whichever runs first): the tool
  // starts only after this, so a group kill that comes earlier ends the keeper before there is a tool.
  setpgid(0, 0);
  // The caller's death (a kill included) reaches the keeper as SIGTERM, which it waits for below.
  sigset_t waited;
  sigemptyset(&waited);
  for (int s : {SIGCHLD, SIGTERM, SIGHUP, SIGINT}) sigaddset(&waited, s);
  sigprocmask(SIG_SETMASK, &waited, nullptr);
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(127);
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s)
    if (s != SIGKILL && s != SIGSTOP) sigaction(s, &dfl, nullptr);
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, nullptr);

  // Standard streams for the tool, the report pipe at REPORT_FD, and nothing else open: the keeper must
  // not hold another run's pipes.
  int fds[4] = {in_fd, out_fd, err_fd, report_fd};
  for (int& fd : fds) fd = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  dup2(fds[0], 0);
  dup2(fds[1], 1);
  dup2(fds[2], 2);
  dup3(fds[3], REPORT_FD, O_CLOEXEC);
  if (syscall(SYS_close_range, REPORT_FD + 1, ~0U, 0) != 0) {
    for (int fd = REPORT_FD + 1; fd < 65536; ++fd) close(fd);
  }

  // vfork: the tool borrows the keeper's memory until its exec instead of copying the whole caller's
  // (a copy of a large program costs milliseconds, and a tool start is on the start-up path).
  const pid_t tool = vfork();
  if (tool < 0) {
    send_report(Report::SetupFailed, errno);
    _exit(127);
  }
  if (tool == 0) exec_tool(program, argv, envp, cwd, nice);
  // The keeper resumes after the exec (or the child's end), when the tool has made its group itself.
  // Where vfork is only a fork (under the thread checker) the keeper goes on at once: the group is
  // made here too, before the start is reported, so that a stop that comes first finds it. (After the
  // exec the call fails, the group being there already.)
  setpgid(tool, tool);
  close(0);
  close(1);
  close(2);
  send_report(Report::Started, tool);

  int tool_status = 0;
  for (bool tool_done = false; !tool_done;) {
    siginfo_t info;
    const int s = sigwaitinfo(&waited, &info);
    if (s == SIGCHLD) {
      // Each child that ended is looked at without reaping it. When it is the tool, its whole group is
      // killed in one call before it is reaped: the quick sweep that ends the tool's helpers before the
      // caller hears of the end. end_leftovers below would end them too (it is the backstop); the
      // zombie only keeps the group's id from being reused meanwhile, so that this kill cannot reach
      // another process's group. An orphan the tool left that has ended is reaped at once, so that no
      // zombie waits for the tool's end.
      for (;;) {
        siginfo_t ended;
        ended.si_pid = 0;
        if (waitid(P_ALL, 0, &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid == 0) break;
        if (ended.si_pid != tool) {
          while (waitpid(ended.si_pid, nullptr, 0) < 0 && errno == EINTR) {
          }
          continue;
        }
        kill(-tool, SIGKILL);
        while (waitpid(tool, &tool_status, 0) < 0 && errno == EINTR) {
        }
        tool_done = true;
        break;
      }
    } else if (s > 0) {
      kill(-tool, SIGKILL);
    }
  }
  // The caller may drain the tool's output now.
  send_report(Report::Exited, tool_status);
  // What the tool left (handed to us as the subreaper) is ended and reaped; what does not end in
  // time (a process stuck in the kernel) is given up when the alarm ends the keeper.
  alarm(LEFTOVERS_SECONDS);
  end_leftovers(getpid());
  _exit(0);
}

// Whether the process is stopped by a signal: its state is T (a tracing stop, t, is a debugger's and
// passes).
bool stopped(pid_t pid) {
  const std::optional<ProcStat> s = proc_stat(pid);
  return s && s->state == 'T';
}

}  // namespace

std::optional<ProcStat> proc_stat(pid_t pid) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[512];
  ssize_t n;
  do n = read(fd, buf, sizeof buf - 1);
  while (n < 0 && errno == EINTR);
  close(fd);
  if (n <= 0) return std::nullopt;
  buf[n] = '\0';
  // "pid (name) state ppid ...": the name may hold spaces and parentheses, the fields after it do not.
  const char* at = std::strrchr(buf, ')');
  if (!at || at[1] != ' ' || at[2] == '\0') return std::nullopt;
  ProcStat s;
  s.state = at[2];
  // utime and stime are fields 14 and 15, the 11th and 12th after the state.
  unsigned long long user = 0, system = 0;
  if (std::sscanf(at + 3, " %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user, &system) == 2)
    s.cpu_ticks = user + system;
  return s;
}

void kill_captured_runs() { running_groups().kill_all(); }

bool is_running(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

IoResult<RunOutcome> run_captured(const Path& program, std::span<const std::string> args, const RunOptions& options) {
  const Path resolved = resolve_program(program, options.search_path);
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(program.string());
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv = c_argv(argv);
  const Environment env(options.env);
  const std::string cwd = options.cwd.native();
  const pid_t parent = getpid();

  // out, err: the captured streams; report: the keeper's records (closed by the keeper's end).
  int out[2] = {-1, -1}, err[2] = {-1, -1}, report[2] = {-1, -1};
  int null_in = -1;
  const auto close_all = [&] {
    for (int* p : {out, err, report}) close_fd(p[0]), close_fd(p[1]);
    close_fd(null_in);
  };
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0) {
    int e = errno;
    close_all();
    return kelo::unexpected(io_error(e, ""));
  }
  null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_in < 0) {
    int e = errno;
    close_all();
    return kelo::unexpected(io_error(e, ""));
  }

  // _Fork: no fork handlers run and no library lock is taken, so that workers starting tools at once do
  // not queue behind one another (the keeper makes async-signal-safe calls only). The thread checker
  // knows a child only from its own fork handler, so its builds fork.
#if defined(__SANITIZE_THREAD__)
  const pid_t pid = fork();
#else
  const pid_t pid = _Fork();
#endif
  if (pid < 0) {
    int e = errno;
    close_all();
    return kelo::unexpected(io_error(e, ""));
  }
  if (pid == 0) {
    keeper(parent, resolved.c_str(), cargv.data(), env.envp(), cwd.empty() ? nullptr : cwd.c_str(), options.nice,
           null_in, out[1], err[1], report[1]);
  }
  setpgid(pid, 0);  // the keeper's own group, also when it has not got that far itself
  running_groups().add(pid);
  close_fd(null_in);
  close_fd(out[1]);
  close_fd(err[1]);
  close_fd(report[1]);
  for (int fd : {out[0], err[0], report[0]}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);

  RunOutcome outcome;
  StreamCapture captures[2] = {StreamCapture(options.max_capture), StreamCapture(options.max_capture)};
  char buf[16384];
  // Reads what one stream has now, a bounded amount at a time, so that a stream that never runs dry
  // still lets the loop look at the limits.
  enum class Stream { Drained, More, Closed };
  const auto read_stream = [&](int i, int fd) {
    for (int reads = 0; reads < 64; ++reads) {
      const ssize_t r = read(fd, buf, sizeof buf);
      if (r > 0) {
        captures[i].add(buf, static_cast<size_t>(r));
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      return r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? Stream::Drained : Stream::Closed;
    }
    return Stream::More;
  };

  int exec_errno = 0, setup_errno = 0, tool_status = 0;
  pid_t tool = 0;
  bool exited = false, keeper_gone = false;
  const uint64_t started = monotonic_ns();
  const uint64_t deadline = options.limit_ns ? started + options.limit_ns : 0;
  uint64_t give_up = 0;  // after the keeper was asked to stop: when it is killed outright
  bool stopping = false;
  uint64_t stopped_since = 0;  // when the program was first seen stopped, while it stays stopped
  // The keeper kills the tool's group and reports its end; a keeper that the tool stopped goes on to do
  // so (a stopped process takes no signal but SIGKILL and SIGCONT).
  const auto end_run = [pid] {
    kill(pid, SIGTERM);
    kill(pid, SIGCONT);
  };
  const auto stop = [&](uint64_t now) {
    end_run();
    give_up = now + 5'000'000'000;
    stopping = true;
  };
  // A stop asked for from another thread ends the run at once; the loop below sees it within 100 ms
  // and gives the keeper its while, as after a timeout. Gone before the keeper is reaped, so that its
  // id cannot name another process by then.
  std::atomic<bool> stop_asked{false};
  auto asked = [&stop_asked, end_run] {
    stop_asked = true;
    end_run();
  };
  std::optional<std::stop_callback<decltype(asked)>> on_stop;
  if (options.stop.stop_possible()) on_stop.emplace(options.stop, asked);
  pollfd fds[3] = {{report[0], POLLIN, 0}, {out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  while (!exited && !keeper_gone) {
    int wait_ms = -1;
    const uint64_t now = monotonic_ns();
    if (stop_asked && !stopping) {
      outcome.cancelled = true;
      stop(now);
      continue;
    }
    if (give_up) {
      if (now >= give_up) {
        if (tool > 0) kill(-tool, SIGKILL);
        kill(pid, SIGKILL);
        give_up = 0;
      } else {
        wait_ms = static_cast<int>((give_up - now + 999'999) / 1'000'000);
      }
    } else if (deadline && !stopping) {
      if (now >= deadline) {
        outcome.timed_out = true;
        stop(now);
        continue;
      }
      wait_ms = static_cast<int>((deadline - now + 999'999) / 1'000'000);
    }
    if (options.stopped_limit_ns && !stopping) {
      // The keeper stopped cannot report the tool's end, nor its id when the tool stopped it first.
      if (!stopped(pid) && !(tool > 0 && stopped(tool))) {
        stopped_since = 0;
      } else if (!stopped_since) {
        stopped_since = now;
      } else if (now - stopped_since >= options.stopped_limit_ns) {
        outcome.stalled = true;
        stop(now);
        continue;
      }
      wait_ms = wait_ms < 0 ? 100 : std::min(wait_ms, 100);
    }
    if (on_stop && !stopping) wait_ms = wait_ms < 0 ? 100 : std::min(wait_ms, 100);
    const int n = poll(fds, 3, wait_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    for (int i = 1; i < 3; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      if (read_stream(i - 1, fds[i].fd) == Stream::Closed) fds[i].fd = -1;  // poll skips it
    }
    if (options.flood_bytes && !stopping &&
        (captures[0].total() > options.flood_bytes || captures[1].total() > options.flood_bytes)) {
      outcome.flooded = true;
      stop(monotonic_ns());
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      for (;;) {
        ReportRecord r;
        const ssize_t got = read(report[0], &r, sizeof r);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (got != static_cast<ssize_t>(sizeof r)) {
          keeper_gone = true;  // the keeper ended (or was killed) without reporting the tool's end
          break;
        }
        if (r.kind == Report::Started) {
          tool = r.value;
          running_groups().set_group(pid, tool);
          if (options.started) options.started(tool);
        } else if (r.kind == Report::ExecFailed) {
          exec_errno = r.value;
        } else if (r.kind == Report::SetupFailed) {
          setup_errno = r.value;
        } else if (r.kind == Report::Exited) {
          tool_status = r.value;
          exited = true;
        }
      }
    }
  }
  // The tool has exited and its group was killed: what it wrote is in the pipes.
  for (int i = 1; i < 3; ++i) {
    while (fds[i].fd >= 0 && read_stream(i - 1, fds[i].fd) == Stream::More) {
    }
  }
  captures[0].take(outcome.out, outcome.dropped_out, outcome.out_cut);
  captures[1].take(outcome.err, outcome.dropped_err, outcome.err_cut);
  if (!exited && tool > 0) kill(-tool, SIGKILL);
  if (!exited) kill(pid, SIGKILL);
  on_stop.reset();
  // Asked for however the run learnt of it: the stop's own end of the keeper may have reported the
  // program's end before the loop looked at the request.
  if (stop_asked) outcome.cancelled = true;
  close_all();
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  running_groups().remove(pid);
  if (exec_errno) return kelo::unexpected(io_error(exec_errno, ""));
  if (setup_errno) return kelo::unexpected(io_error(setup_errno, ""));
  if (!exited) {
    if (outcome.timed_out || outcome.flooded || outcome.stalled || outcome.cancelled) {
      outcome.signal = SIGKILL;
      return outcome;
    }
    return kelo::unexpected(io_error(ECHILD, "", "the tool's keeper ended before the tool"));
  }
  if (WIFEXITED(tool_status)) outcome.status = WEXITSTATUS(tool_status);
  if (WIFSIGNALED(tool_status)) outcome.signal = WTERMSIG(tool_status);
  return outcome;
}

IoError exec_replace(const Path& program, std::span<const std::string> argv) {
  std::vector<char*> cargv = c_argv(argv);
  execv(program.c_str(), cargv.data());
  return io_error(errno, "");
}

namespace {

// A file that a start can run: a regular file (or a link to one) that we may execute.
bool runnable_file(const Path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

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
    if (runnable_file(candidate)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

Path restart_program() {
  // The program at the program's path now, which an update may have replaced while this one ran, is
  // started by that path, so that the new process is called as this one: also a file there that cannot
  // be run (its start fails and says why), which the running image is not to stand in for.
  // "/proc/self/exe" names the running image whatever became of its file; it is started only when
  // nothing is at the path any more.
  const IoResult<Path> exe = exe_path();
  struct stat st;
  return exe && ::lstat(exe->c_str(), &st) == 0 ? *exe : Path("/proc/self/exe");
}

void name_as_called() {
  const IoResult<std::string> comm = files::read_text("/proc/self/comm");
  if (!comm || *comm != "exe\n") return;
  const IoResult<std::vector<std::string>> args = arguments();
  if (!args || args->empty()) return;
  const std::string name = Path((*args)[0]).filename().string();
  if (name.empty() || name == "exe") return;
  // The system keeps the first 15 bytes of a name.
  prctl(PR_SET_NAME, name.substr(0, 15).c_str(), 0, 0, 0);
}

IoResult<Path> exe_path() {
  std::string buf(PATH_MAX, '\0');
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return kelo::unexpected(io_error(errno, ""));
  buf.resize(static_cast<size_t>(n));
  // Once the file was deleted, or another was renamed into its place, the system adds " (deleted)" to
  // the path it was started from; the path is the one without it, unless a file of that very name is
  // the running one.
  constexpr std::string_view deleted = " (deleted)";
  if (buf.ends_with(deleted)) {
    const IoResult<files::FileIdentity> named = files::identity(buf), running = files::identity("/proc/self/exe");
    if (!named || !running || *named != *running) buf.resize(buf.size() - deleted.size());
  }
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
