#include "kelo_sys/process.h"
#include "kelo_sys/thread.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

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

IoResult<Finished> run_reading_stdout(const Path& program, std::span<const std::string> argv, bool search_path) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return kelo::unexpected(io_error(errno, ""));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawnattr_t attr;
  init_default_signals(attr);
  pid_t pid = -1;
  int r = search_path ? posix_spawnp(&pid, program.c_str(), &actions, &attr, args.data(), environ)
                      : posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (r != 0) {
    close(fds[0]);
    return kelo::unexpected(io_error(r, ""));
  }
  Finished done;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) done.out.append(buf, static_cast<size_t>(n));
    else if (n == 0 || errno != EINTR) break;
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return kelo::unexpected(io_error(errno, ""));
  }
  if (WIFSIGNALED(status)) done.signal = WTERMSIG(status);
  else done.exit_code = WEXITSTATUS(status);
  return done;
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
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir ||
      !*found->pw_dir)
    return std::nullopt;
  return Path(found->pw_dir);
}

}  // namespace kelo_sys::process
