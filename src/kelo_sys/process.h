// Processes: starting programs with an argument vector (never through a shell), the program's own
// executable and arguments, and ending the process.
#pragma once

#include "kelo_sys/files.h"

#include <sys/types.h>

#include <cstdint>

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace kelo_sys::process {

using Path = std::filesystem::path;

struct EnvSetting {
  std::string name;
  std::string value;
  bool removed = false;  // the child does not get the variable at all (value unused)
};

// Starts program with argv (argv[0] included) and this process's environment plus `extra` (which
// replaces variables of the same name, or removes them). Standard handles are inherited; signal dispositions and the
// signal mask are reset to the defaults in the child. With search_path a program name without a slash
// is looked up in PATH. Returns the child's pid; an error that the system reports for the start
// (a missing or unusable program included) is an IoError without context.
IoResult<pid_t> spawn(const Path& program, std::span<const std::string> argv, std::span<const EnvSetting> extra = {},
                      bool search_path = false);

// The most bytes run_captured keeps of each output stream: its first half and its last half; what
// lies between is read and dropped.
inline constexpr uint64_t MAX_CAPTURE_BYTES = uint64_t{4} << 20;

// How long a program that somebody waits for (a file dialog, a tool of the game build) may stay stopped
// before it is taken for one that will not go on: a program stopped by SIGSTOP, or by a terminal's stop
// signal as a program that waits for a terminal gets, answers nobody.
inline constexpr uint64_t STOPPED_LIMIT_NS = 1'000'000'000;

// How run_captured starts and watches a program.
struct RunOptions {
  // The longest the program may run; when it has not ended by then, it and every process it started in
  // its process group are killed. 0: no limit.
  uint64_t limit_ns = 0;
  // Added to the child's nice value (a lower priority than the caller's).
  int nice = 10;
  // The most bytes kept of each output stream: all of a stream that fits, else its first
  // max_capture - max_capture / 2 bytes and its last max_capture / 2 (held while it is read, so a
  // stream of any length takes no more memory than this).
  uint64_t max_capture = MAX_CAPTURE_BYTES;
  // A stream that carries more than this many bytes in all stops the program as a timeout does (a
  // program that is to answer in a few words and floods instead, a tool that prints without end).
  // 0: no limit.
  uint64_t flood_bytes = 0;
  // A program that stays stopped (by SIGSTOP or another stop signal) this long is ended as a timeout
  // ends it: it answers nobody while it is stopped. Its keeper stopped counts too (the program can stop
  // it, before the keeper has told us the program's id as well): a stopped keeper reports no end. A
  // debugger's tracing stop does not count. Looked at every 100 ms. 0: a stopped program is waited for
  // like a running one.
  uint64_t stopped_limit_ns = 0;
  // Once a stop is requested, the program is ended as a timeout ends it (a run that other runs under
  // way no longer need: a build that failed elsewhere, a dialog that its watch gave up on).
  std::stop_token stop;
  // Set in the program's environment over this process's own (a variable of the same name replaced).
  std::vector<EnvSetting> env;
  // A program name without a slash is looked up in PATH.
  bool search_path = false;
  // The program's working folder; empty: the caller's.
  Path cwd;
  // Called on the caller's thread, once, with the program's process id as soon as it runs (before its
  // output is read to the end), for a caller that looks for what the program puts up meanwhile.
  std::function<void(pid_t)> started;
};

// What a captured run ended with.
struct RunOutcome {
  // What the program wrote to its standard output (err: to its standard error), as max_capture keeps
  // it: all of it, or its first bytes followed by its last ones, with dropped_out bytes read and
  // dropped between them, at out_cut.
  std::string out;
  std::string err;
  uint64_t dropped_out = 0;
  uint64_t dropped_err = 0;
  size_t out_cut = 0;  // where the dropped bytes stood in out: its size when none were dropped
  size_t err_cut = 0;
  int status = 0;          // the exit status when it exited, else 0
  int signal = 0;          // the signal that ended it, else 0
  bool timed_out = false;  // killed for outliving RunOptions::limit_ns
  bool flooded = false;    // killed for passing RunOptions::flood_bytes
  bool stalled = false;    // killed for staying stopped past RunOptions::stopped_limit_ns
  bool cancelled = false;  // RunOptions::stop was requested while it ran (it may have ended of itself meanwhile)
};

// The longest the keeper of a run_captured program spends, once the program has ended, on ending and
// reaping what the program left behind.
inline constexpr unsigned LEFTOVERS_SECONDS = 2;

// Runs program with args (argv[0] = program) and waits for it to exit: standard input empty, both output
// streams captured separately (max_capture bytes of each kept), the environment inherited. The program
// runs in a process group of its own at a lower priority, watched by a small keeper process of ours
// that is a child subreaper in a group of its own too: when the program exits, times out or this
// process ends in any way (a kill of it or of its whole process group included), the keeper kills the
// program's whole group and then every process the program left behind in another group or session
// (a daemon), so nothing the program started outlives it or us; the run returns once they are gone.
// That is bounded by LEFTOVERS_SECONDS: what is still there by then (a process stuck in the kernel,
// which dies of the kill it was sent once it leaves, or children that a fork storm makes faster than
// they are ended) is given up and not waited for, and the run returns without it.
// Output is drained after the exit, so a detached child that keeps a stream open does not hold the
// caller. An IoError when it cannot be started. The environment is this process's, with
// RunOptions::env set over it.
IoResult<RunOutcome> run_captured(const Path& program, std::span<const std::string> args,
                                  const RunOptions& options = {});

// Kills every program that run_captured is waiting for, with all it started in its process group (the
// program's exit calls it, so that no tool outlives it).
void kill_captured_runs();

// True while a process with this id exists (a zombie counts); false once it is gone.
bool is_running(pid_t pid);

// A process as /proc/<pid>/stat tells it: its state letter (R, S, T for stopped by a signal, t for a
// tracing stop ...) and the processor time its threads have used, user and system, in the system's
// ticks. None once it is gone.
struct ProcStat {
  char state = '?';
  uint64_t cpu_ticks = 0;
};
std::optional<ProcStat> proc_stat(pid_t pid);

// Replaces the running program by program with argv (argv[0] included) and the same environment.
// Returns only on failure, with the system's error.
IoError exec_replace(const Path& program, std::span<const std::string> argv);
// The program `name` stands for, as a start with a PATH search would find it: a name with a slash as
// it is, else the first executable regular file of that name in the folders of PATH (the system's
// default folders when PATH is unset). None when there is none.
std::optional<Path> find_program(std::string_view name);

// How a program that was started and not waited for ended.
struct Ended {
  int status = 0;  // the exit status when it exited, else 0
  int signal = 0;  // the signal that ended it, else 0
  bool failed() const { return status != 0 || signal != 0; }
};
// Reaps pid on a background thread ("kelo-reap") when it ends, so that a program that was started
// and not waited for leaves no zombie behind; once it has ended, `ended` (when given) runs on that
// thread with how it ended (not when the end cannot be learnt: the program was reaped elsewhere).
// False when no thread could be started: the program is then neither reaped nor watched.
bool watch_in_background(pid_t pid, std::function<void(const Ended&)> ended);

// ---- a start that the started program confirms ----------------------------------------------------

// The word a started program says to the program that started it (confirm_start): START_CONFIRMED, or
// a reason of its own for not starting (any other byte, which the two programs agree on).
inline constexpr uint8_t START_CONFIRMED = 1;

// Why a confirmed start did not come about.
struct Unconfirmed {
  enum class Kind {
    NotStarted,  // the system refused the start (`error`)
    Ended,       // the program ended before it confirmed (`ended`: how, both 0 when that is unknown)
    TimedOut,    // it had not confirmed when the limit passed, and was killed
    Declined,    // it said that it will not start (`word`), and ended
  };
  // What ended the program: itself (it ended of itself once it had said no or closed its end), a kill
  // as soon as the limit had passed, or a kill once it had closed its end or said no and not ended
  // within the wait for that.
  enum class Ending { ByItself, KilledAtOnce, KilledAfterWait };
  Kind kind = Kind::NotStarted;
  IoError error;
  Ended ended;
  Ending ending = Ending::ByItself;
  uint8_t word = 0;
};

// Starts program as spawn does, handing it one end of a socket whose descriptor number is the value of
// the variable `variable` in its environment, and waits until the program confirms its start there
// (confirm_start), says another word, closes its end without one or ends, or limit_ns passes. A
// program that did not confirm is ended (killed at once when the limit passed, else given a while to
// end of itself) and reaped before this returns, each of those waits bounded too (what is still not
// gone then is reaped in the background), so that the caller may take back what it handed over. A
// confirmed program is not waited for. Returns its pid.
kelo::Expected<pid_t, Unconfirmed> spawn_confirmed(const Path& program, std::span<const std::string> argv,
                                                   std::span<const EnvSetting> extra, const char* variable,
                                                   uint64_t limit_ns);
// The started program's side, while it has one thread: takes `variable` out of the environment and keeps
// the descriptor it names (digits only, 3 or above, and a socket), closed on exec from then on, so that
// nothing this program starts inherits it. Each call takes the variable as it is then.
void take_start_confirmation(const char* variable);
// Says `word` to the program that asked for the confirmation (one byte on the kept socket, which is then
// closed): START_CONFIRMED, or a reason for not starting. True when it was said; nothing (false) when
// there is none to tell, it was told already or it has gone by then (which costs nothing: no SIGPIPE).
bool confirm_start(uint8_t word = START_CONFIRMED);

// What starts the program again: the program's path (exe_path) whenever a file is there, the one an
// update put there while this process ran included, so that the new process is the program as it is
// now and is called as this one (a file there that cannot be run fails the start, and is told as that);
// else (nothing there any more, or no program) "/proc/self/exe", which names the running image
// whatever became of its file.
Path restart_program();
// A process started through "/proc/self/exe" is called "exe" by the system: it takes the last part of
// the path it was called by (its argv[0]) as its name again. Nothing for a process called otherwise.
void name_as_called();
// The real path the running executable was started from, also once its file was deleted or replaced.
IoResult<Path> exe_path();
// The arguments this process was started with, argv[0] first.
IoResult<std::vector<std::string>> arguments();

// The id of the running process.
pid_t id();

// The current folder, or none when the system cannot give it.
std::optional<Path> current_dir();
// The home folder from the user database (for when HOME is unset), or none.
std::optional<Path> home_from_user_database();

}  // namespace kelo_sys::process
