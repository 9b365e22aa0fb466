/*
 * Starts programs with posix_spawn and sends their output to files rather than pipes, so a test
 * can reread what a program has written while it still runs. A Running carries the pid and the two
 * file paths from start_program to the helpers that poll the output, and to finish_program, which
 * reaps the process and turns status and files into an Outcome. The window helpers go through
 * shell commands, and the process and thread helpers read /proc.
 */
#include "support/program.h"

#include "support/wait.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace kelo_test {

namespace fs = std::filesystem;

std::string shell_output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

std::string program_window() {
  std::string id;
  // Each poll overwrites id, so the last answer is what remains; a timeout leaves it empty. The
  // line end that head passes on is stripped below.
  wait_until([&] { return !(id = shell_output("xdotool search --name '^Zephlyn' 2>/dev/null | head -1")).empty(); },
             std::chrono::seconds(240));
  while (!id.empty() && id.back() == '\n') id.pop_back();
  return id;
}

bool close_program_window(const Running& r) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    shell_output("wmctrl -c Zephlyn 2>/dev/null");
    // The search includes the line breaks on both sides, so only a whole line matches, not the
    // same words inside a longer message.
    const bool read = wait_until([&] { return slurp(r.err).find("\n[window] close requested\n") != std::string::npos; },
                                 std::chrono::seconds(1));
    if (read) return true;
  }
  return false;
}

std::string shot_after(const Running& r, size_t from, int n) {
  std::string name;
  wait_until(
      [&] {
        const std::string out = slurp(r.out);
        // Clamped because find would otherwise start past the end while the output is still
        // shorter than from.
        size_t at = std::min(from, out.size());
        for (int i = 0; i < n; ++i) {
          at = out.find("[hle] wrote tmp/win_", at);
          if (at == std::string::npos) return false;
          // 20 is the length of "[hle] wrote tmp/win_", so at now stands behind the prefix: for
          // "[hle] wrote tmp/win_00120.png" it points at "00120.png".
          at += 20;
        }
        const size_t end = out.find('\n', at);
        // The line may be only half written when the file is read; without its line end the name
        // could be cut short, so poll again.
        if (end == std::string::npos) return false;
        name = "win_" + out.substr(at, end - at);
        return true;
      },
      std::chrono::seconds(120));
  return name;
}

std::string thread_states(pid_t pid) {
  std::string text;
  std::error_code ec;
  for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const auto first_line = [&](const char* name) {
      std::string line;
      std::getline(std::ifstream(t.path() / name), line);
      return line;
    };
    const std::string stat = first_line("stat");
    // The second field of stat is the thread's name in parentheses, which may itself hold spaces
    // or a ')'. The last ')' ends it: in "12 (a) b) S 1" the state S is two characters after that.
    const size_t paren = stat.rfind(')');
    text += t.path().filename().string() + " " + first_line("comm") + " " +
            (paren != std::string::npos && paren + 2 < stat.size() ? stat.substr(paren + 2, 1) : "?") + " " +
            first_line("wchan") + " [" + first_line("syscall") + "]\n";
  }
  return text;
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<pid_t> marked_processes(const std::string& variable, const std::string& mark) {
  const std::string needle = variable + "=" + mark;
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    // Only folders named by a number are processes; /proc also holds entries such as "self" and
    // "meminfo".
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = slurp(e.path() / "stat");
    const size_t paren = stat.rfind(") ");
    // A process that ended since the listing gives an empty stat, and is skipped here like a
    // zombie.
    if (paren == std::string::npos || stat.compare(paren + 2, 1, "Z") == 0) continue;
    // The environ file separates its entries with NUL bytes, not line ends, hence the delimiter of
    // getline. The whole entry must equal the needle, so mark "1" does not match "12".
    std::istringstream env(slurp(e.path() / "environ"));
    for (std::string var; std::getline(env, var, '\0');)
      if (var == needle) out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

fs::path stand_in_toolchain(const fs::path& dir, const fs::path& module) {
  const fs::path zig = dir / "zig";
  // The daemon tells that it is in its session through a file of this run's own, which the tool waits
  // for (a tool that ended first would take the daemon with its group).
  std::ofstream(zig) << "#!/bin/sh\ndaemon() { up='" << dir.string()
                     << "/up.'$$; setsid sh -c ': > \"$0\"; exec sleep 300' \"$up\" & i=0\n"
                        "  while [ ! -e \"$up\" ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done; }\n"
                        "if [ \"$DAEMON_AT\" = \"$1\" ]; then daemon; fi\n"
                        "if [ \"$HANG_AT\" = \"$1\" ]; then daemon; sleep 300 & echo $! >> '"
                     << (dir / "started").string()
                     << "'; wait; fi\n"
                        "case \"$1\" in\n"
                        "version) echo 9.9-fake;;\n"
                        "clang) out=; while [ $# -gt 0 ]; do [ \"$1\" = -o ] && out=$2; shift; done; : > \"$out\";;\n"
                        "ld.lld) out=; map=; next=\n"
                        "  while read -r l; do l=${l#\\\"}; l=${l%\\\"}\n"
                        "    if [ \"$next\" = o ]; then out=$l; next=; fi\n"
                        "    case \"$l\" in -o) next=o;; -Map=*) map=${l#-Map=};; esac\n"
                        "  done < \"${2#@}\"\n"
                        "  cp '"
                     << module.string() << "' \"$out\" && : > \"$map\";;\n*) exit 1;;\nesac\n";
  // The stream above was a temporary, closed at the end of its statement, so the script is
  // complete on disk before it becomes executable.
  fs::permissions(zig, fs::perms::owner_all);
  return zig;
}

Running start_program(const fs::path& dir, const std::string& exe, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& vars, const std::string& tag, bool own_group) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    if (v.rfind("KELO_", 0) == 0 || v.rfind("XDG_DATA_HOME=", 0) == 0) continue;
    // Drops what vars names, whether it is to be replaced or removed. An UNSET variable is not
    // added again below, which is what removes it.
    if (vars.contains(v.substr(0, v.find('=')))) continue;
    env_text.push_back(v);
  }
  env_text.push_back("XDG_DATA_HOME=" + (dir / "data").string());
  for (auto& [k, v] : vars)
    if (v != UNSET) env_text.push_back(k + "=" + v);
  // envp, like argv below, points into the strings of its text vector. Neither vector may change
  // once the pointers are taken, and both must live until posix_spawn returns; the null pointer
  // marks the end of each list.
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_text = args;
  argv_text.insert(argv_text.begin(), exe);
  std::vector<char*> argv;
  for (auto& s : argv_text) argv.push_back(s.data());
  argv.push_back(nullptr);

  Running r;
  r.out = dir / (tag + "stdout");
  r.err = dir / (tag + "stderr");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // File actions run in the order they are added: both files are opened before the change of
  // folder, so a relative dir is still resolved from this process's folder.
  posix_spawn_file_actions_addopen(&fa, 1, r.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, r.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&fa, (dir / "cwd").c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (own_group) {
    // Group 0 means a new group whose id is the child's own pid.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  }
  const int rc = posix_spawn(&r.pid, exe.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  EXPECT_EQ(rc, 0) << "posix_spawn " << exe;
  // After a failed spawn the pid has no defined value; -1 makes finish_program return at once with
  // the default Outcome, code -1.
  if (rc != 0) r.pid = -1;
  return r;
}

Outcome finish_program(Running& r, int timeout_ms) {
  Outcome o;
  if (r.pid <= 0) return o;
  int status = 0;
  if (timeout_ms < 0) {
    waitpid(r.pid, &status, 0);
  } else {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      // WNOHANG returns 0 while the child runs. Checking for the end before the deadline means
      // that a program already finished is not counted as timed out, even with a timeout of 0.
      if (waitpid(r.pid, &status, WNOHANG) == r.pid) break;
      if (std::chrono::steady_clock::now() >= end) {
        kill(r.pid, SIGKILL);
        // Reaps the killed child, so no zombie stays and status holds the signal: the code becomes
        // 128 + 9 = 137.
        waitpid(r.pid, &status, 0);
        o.timed_out = true;
        break;
      }
      usleep(2000);
    }
  }
  // The pid is reaped and may be given to another process, so a second call must not wait for it
  // or kill it.
  r.pid = -1;
  o.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  o.out = slurp(r.out);
  o.err = slurp(r.err);
  return o;
}

Outcome run_program(const fs::path& dir, const std::string& exe, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& vars) {
  Running r = start_program(dir, exe, args, vars);
  return finish_program(r);
}

}  // namespace kelo_test
