// Runs a built program as its users start it, in a scratch folder of the test's own, and keeps what
// it wrote on stdout and stderr. Also the small file readers such tests share.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kelo_test {

struct Outcome {
  int code = -1;  // the exit code, or 128 + the signal number
  std::string out, err;
  bool timed_out = false;  // killed by finish_program's deadline
};

// A program started by start_program and not yet waited for.
struct Running {
  pid_t pid = -1;
  std::filesystem::path out, err;
};

// The whole content of a file; empty when it cannot be read.
std::string slurp(const std::filesystem::path& path);

// The live processes (zombies left out) whose environment holds variable=mark. A program started with
// the mark in its environment hands it to everything it starts, forks that have not run a program yet
// included, so the mark finds all of them, whatever their group or session.
std::vector<pid_t> marked_processes(const std::string& variable, const std::string& mark);

// A stand-in toolchain written as dir/zig: `version` answers "9.9-fake", `clang` writes an empty object,
// `ld.lld` copies `module` to the -o path of its response file and writes the map. With DAEMON_AT set to
// "version" or "clang", that command first starts a daemon that would run for minutes in a session of
// its own. With HANG_AT set to one of them, that command starts such a daemon and a child that would
// run for minutes, writes the child's pid to dir/started and waits for both. Returns the script's path.
std::filesystem::path stand_in_toolchain(const std::filesystem::path& dir, const std::filesystem::path& module);

// The value of a variable in `vars` below that removes it from the program's environment.
inline const std::string UNSET = "\x01unset";

// Runs exe with args in dir/cwd (which must exist). The environment is this process's without any
// KELO_ variable and without XDG_DATA_HOME, plus XDG_DATA_HOME=dir/data and vars (each replacing an
// inherited one of its name; UNSET drops it). stdout and stderr go through dir/stdout and dir/stderr.
Outcome run_program(const std::filesystem::path& dir, const std::string& exe, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& vars);

// The two halves of run_program: start without waiting (stdout and stderr go to dir/<tag>stdout and
// dir/<tag>stderr; with own_group in a process group of its own, whose id is its pid, as a shell starts
// a job), then wait for the end, at most timeout_ms (negative: no limit) before a SIGKILL.
Running start_program(const std::filesystem::path& dir, const std::string& exe, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& vars, const std::string& tag = "",
                      bool own_group = false);
Outcome finish_program(Running& running, int timeout_ms = -1);
// The limit for a program asked to end (closed, Escape) to do so: ample on a loaded machine. A test
// that times the exit asserts its own, shorter bound.
inline constexpr int EXIT_WAIT_MS = 60'000;

// Where each thread of a running process is, one line each: name, state, kernel wait channel and
// system call (/proc); for the log of a case that failed while the program still ran.
std::string thread_states(pid_t pid);

// The standard output of a shell command line (the X tools: xdotool, wmctrl, ImageMagick's import).
std::string shell_output(const std::string& command);
// The X window id (as xdotool gives it) of the program's window, the first whose name starts with
// "Zephlyn", waited for up to 240 s (a loaded machine is slowest at a start); empty when none shows.
std::string program_window();
// Asks the program's window to close (wmctrl -c) until the program says it read the request; false
// when it did not within 60 s. A window the window manager has not taken yet misses the request, so
// it is sent again each second.
bool close_program_window(const Running& r);
// The file name ("win_00120.png") of the n-th window shot that the run reports ("[hle] wrote
// tmp/win_...") after the first `from` characters of its stdout, waited for up to 120 s; empty when
// it does not come. Taken with `from` the output's size after some event, the second such shot is
// of a frame the game began after that event.
std::string shot_after(const Running& running, size_t from, int n);

// A PNG file as RGBA8 rows with its size; empty when it cannot be read. Link PNG::PNG to use it.
std::vector<std::uint8_t> read_png(const std::filesystem::path& path, std::uint32_t& width, std::uint32_t& height);

}  // namespace kelo_test
