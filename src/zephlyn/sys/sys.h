// The program's folders and its own process: the data folder (chosen once per process), the build
// cache folder, showing a folder in the file manager, the single-instance lock on instance.lock,
// running.lock, and restarting the program.
//
// On this platform the per-user application-data folder is $XDG_DATA_HOME (default ~/.local/share)
// and the per-user local (cache) folder is $XDG_CACHE_HOME (default ~/.cache): the per-user data
// folder is <data home>/Zephlyn and its build cache <cache home>/Zephlyn/cache.
#pragma once

#include "kelo_base/expected.h"
#include "kelo_sys/files.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephlyn::sys {

using Path = std::filesystem::path;

// ---- the data folder ----------------------------------------------------------------------------

// What the choice of the data folder looks at, gathered in this order whatever the outcome.
struct DataDirInputs {
  std::optional<Path> kelo_data_dir;  // KELO_DATA_DIR, as given (even empty)
  std::optional<Path> exe;            // the executable's path
  Path cwd;                           // the current folder, or "."
  bool portable = false;              // the executable's folder passed the portable test
  std::optional<Path> appdata;        // the per-user data folder (appdata_dir)
  // The executable's folder holds a marker but its probe failed: the probe's error.
  std::optional<kelo_sys::IoError> portable_unwritable = {};
};

// The portable test of a folder F: F holds portable.txt or kelo.eep as a file, and a probe file of
// this test's own (kelo_sys::files::probe_writable, ".zephlyn-write-probe.<thread id>") can be created
// in F and deleted again. Starts that test F at the same moment never disturb each other's probe.
bool portable_folder(const Path& folder, kelo_sys::FileOps& ops = kelo_sys::file_ops());
// The same test with what it found: none when F holds no marker, else the probe's outcome.
std::optional<kelo_sys::IoStatus> portable_probe(const Path& folder, kelo_sys::FileOps& ops = kelo_sys::file_ops());
DataDirInputs gather_data_dir_inputs(kelo_sys::FileOps& ops = kelo_sys::file_ops());
// The first rule that applies: KELO_DATA_DIR; an executable under a folder named exactly "target":
// the current folder; the portable folder; the per-user folder; the current folder.
Path choose_data_dir(const DataDirInputs& in);

// The data folder: chosen on first use (once per process, threads wait for the one choice), created
// with its parents (a failure is silent here, see data_dir_problem), then fixed. The path is used as
// chosen, neither made absolute nor canonicalised.
const Path& data_dir();

// The per-user data folder <data home>/Zephlyn, where the data home is $XDG_DATA_HOME when it is an
// absolute path, else $HOME/.local/share; none without a home folder.
std::optional<Path> appdata_dir();
// The per-user cache parent: $XDG_CACHE_HOME when absolute, else $HOME/.cache; none without a home.
std::optional<Path> local_appdata_dir();

// The build cache folder, computed at each call (not created): <cache home>/Zephlyn/cache when the
// data folder is the per-user one and a cache home exists, else <data folder>/cache.
Path cache_dir();
Path cache_dir_for(const Path& data, const std::optional<Path>& local_appdata, const std::optional<Path>& appdata);
// Paths equal component by component (repeated and trailing separators do not matter; case does).
bool same_path(const Path& a, const Path& b);

// A data folder that cannot be used: the text for the log and the text for the user.
struct DataDirProblem {
  std::string technical;
  std::string user;
  bool operator==(const DataDirProblem&) const = default;
};
// Whether the data folder exists and takes a new file (a probe of this check's own, as the portable
// test's, that is created and deleted again); none when it does. Creating the folder is not retried; nothing is written
// outside it.
std::optional<DataDirProblem> data_dir_problem(kelo_sys::FileOps& ops = kelo_sys::file_ops());
std::optional<DataDirProblem> check_data_dir(const Path& dir, const std::optional<kelo_sys::IoError>& creation,
                                             kelo_sys::FileOps& ops = kelo_sys::file_ops());

// A portable install whose folder cannot be written: the executable's folder holds portable.txt or
// kelo.eep, but the portable test could not write there, so the data folder is another one (and the
// install's own save, when it has one, is not the one being played). The texts say that, and which
// folder is used instead. None when the install's folder is not what the rules would have chosen
// (KELO_DATA_DIR, a build folder) or is the data folder anyway (then data_dir_problem tells).
std::optional<DataDirProblem> unwritable_install(const DataDirInputs& in, const Path& data,
                                                 kelo_sys::FileOps& ops = kelo_sys::file_ops());
// The same for this process's data folder, as it was chosen.
std::optional<DataDirProblem> unwritable_install();

// ---- files in the data folder -------------------------------------------------------------------

Path crash_log_path();      // <data>/crash.log
Path instance_lock_path();  // <data>/instance.lock
Path running_lock_path();   // <data>/running.lock
// running.lock is present while the game runs: the window makes it when the game starts and removes
// it at an orderly exit. Each run that plays holds a shared lock on it (an open file of this process,
// never handed to a program it starts), so that a file nobody holds was left by a run that did not
// end in order, and an end leaves the file to a run that plays on. So a second copy on the same data
// folder (one that takes no instance lock) neither takes the first one's mark for a run that did not
// close properly nor removes it; where the file system has no such locks, the file alone counts.
struct RunningMark {
  bool left_behind = false;          // it was there, held by no run: the last one did not end in order
  std::optional<std::string> error;  // it could not be made ("<path>: <os text>")
};
// Makes running.lock (kept when there) and holds it for this run; a second call while held changes
// nothing.
RunningMark mark_running();
// mark_running without its outcome (failures are ignored: it is only a marker).
void create_running_lock();
// Removes running.lock unless another run that plays holds it, and lets this run's hold go; true when
// it removed it.
bool remove_running_lock();

// ---- showing a folder ---------------------------------------------------------------------------

// Opens path (a folder or a file) in the desktop's file manager through xdg-open, without waiting.
// When xdg-open cannot be started, prints "error: could not open {}: {}" with the path and the
// opener's error ("xdg-open: not found" when there is none on PATH) and returns that error. Its end
// is watched on a thread of its own: an opener that ends with a failure (xdg-open found no file
// manager, say) has written its own words on stderr, and the same line follows them with the way it
// ended ("xdg-open: exit status 3", "xdg-open: ended by signal 9").
kelo::Status open_in_explorer(const Path& path);

// Which of a FolderOpener's openers: numbered from 1 in the order they were started.
using OpenerId = std::uint64_t;

// An opener that started and then ended with a failure: which one it was, the path it was to show and
// how it ended.
struct OpenerFailure {
  OpenerId opener = 0;
  Path path;
  std::string why;  // "xdg-open: exit status 3"
  bool operator==(const OpenerFailure&) const = default;
};

// What a screen says when a folder could not be shown: what happened and the folder to go to by
// hand, then the opener's error: "No file manager could show the folder. Open it yourself at {} ({})".
std::string folder_not_shown(std::string_view why, const Path& folder);

// Shows folders as open_in_explorer does, for a screen that says so when one could not be shown:
// the failures of the openers it started wait here until its owner takes them, on the owner's
// thread; nothing waits for an opener meanwhile. Each failure carries the number its open gave, so
// that the owner knows which of its openers it was. `wake` runs on the watching thread after each
// failure was put here (the window draws again). A failure that arrives after the FolderOpener is
// gone is only printed.
class FolderOpener {
 public:
  explicit FolderOpener(std::function<void()> wake = {});
  // open_in_explorer, watched for this owner: the started opener's number, or the error when it
  // could not be started.
  kelo::Result<OpenerId> open(const Path& path);
  // The failures of the openers that ended since the last call, oldest first.
  std::vector<OpenerFailure> take_failures();
  // For an owner of one button: the failure of the newest opener started here, when it has ended
  // with one since the last call. The failures of older openers are dropped: the button was used
  // again since, and waits for its new opener.
  std::optional<OpenerFailure> take_newest_failure();
  // How many openers started here have not been seen to end yet. An opener's end counts as seen once
  // its failure is here and `wake` has returned, so at 0 nothing more is on its way.
  size_t watching() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// ---- the single-instance lock -------------------------------------------------------------------

// The process-wide slot of the locked instance.lock. The file stays open until the process ends,
// which also releases the lock.
struct InstanceLockSlot {
  std::mutex mutex;
  std::optional<kelo_sys::files::LockFile> file;
};
InstanceLockSlot& instance_lock();

// The clock of the lock's retry window, replaceable in tests.
struct LockClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  static LockClock real();
};

enum class InstanceLock {
  Locked,          // held by this process, stored in instance_lock()
  AlreadyRunning,  // held by another process past the retry window
  Unlocked,        // the file could not be opened or locked for another reason; reported on stderr
};

// Opens instance.lock and tries the lock, retrying every 50 ms while fewer than 5 whole seconds have
// passed when KELO_RESTARTED is present (the old instance is still ending), once otherwise. Prints
// "[instance] {}: {}" when the file cannot be opened and "[instance] lock {}: {}" for a lock error.
InstanceLock acquire_instance_lock(const LockClock& clock = LockClock::real());
// The start-up step, before anything that can wait on the player: acquire_instance_lock, then the word
// to the restart that started this run, when one did (confirm_restart): that the run has started (it
// holds the lock, or could not take one), or that another Zephlyn holds the lock (RESTART_LOCK_HELD).
// Another Zephlyn holding it ends the process with exit code 0 after "error: Zephlyn is already
// running" and the notice box; a run that told its restart so shows no box, as the run that restarted
// says it.
void take_instance_lock();
// The same with its clock, without the end: false when another Zephlyn holds the lock (the line, the
// word and the box done).
bool take_instance_lock_or_say(const LockClock& clock);

// ---- restart ------------------------------------------------------------------------------------

// The program's own executable with the arguments this process received after the program name.
struct RelaunchCommand {
  Path program;                   // what is started
  std::vector<std::string> argv;  // argv[0] (the executable's path) and the arguments
  // What the new run shows as a toast when its game starts (the outcome that led to the restart),
  // handed over in KELO_RESTART_NOTICE; none: nothing is shown.
  std::optional<std::string> notice;
};
// The program at the program's path (the new one after an update, by that path, so the new process is
// called as this one; see kelo_sys::process::restart_program) with this process's arguments; an error
// when the executable cannot be found.
kelo::Result<RelaunchCommand> relaunch_command();

// What the restart needs of the menu that asked for it.
class RestartHost {
 public:
  virtual ~RestartHost() = default;
  // Saves the settings (reporting its own failures through the menu).
  virtual void save_settings() = 0;
  // The outcome of a restart that waited on the calling thread (restart): the new process started
  // (this one is to end), or the notice that says why not.
  virtual void restart_started() {}
  virtual void set_pending_notice(std::string) {}
};

// The longest a restart waits for the new run to say that it has started (confirm_restart).
inline constexpr std::chrono::seconds RESTART_START_LIMIT{10};

// What a restarted run says instead of that it has started: another Zephlyn holds the instance lock
// of the data folder (kelo_sys::process::confirm_start's word).
inline constexpr uint8_t RESTART_LOCK_HELD = 2;

// Starts the command with KELO_RESTARTED=1 and KELO_RESTART_NOTICE set to its notice (empty without
// one, so that a notice this run was started with is not handed on), never through a shell, and waits
// (up to `limit`) until the new run says that it has started: it holds the instance lock then, or
// takes none (kelo_sys::process::spawn_confirmed, through KELO_RESTART_REPORT). A run that ends before
// that, says that another Zephlyn holds the lock, or has not said so within the limit (it is then
// stopped), has not started. The error's message says first what happened and what to do, the
// program and the system's words after it:
//   "Zephlyn's program file can't be run, so it may be damaged: install Zephlyn again ({program}:
//    {os error})"
//   "the new Zephlyn ended as it started, so its program file may be damaged: install Zephlyn again
//    ({program}: exit status 127 | ended by signal 11)"
//   "another Zephlyn is using the data folder {data folder}: close it, then try again"
//   "the new Zephlyn didn't start within 10 s and was stopped: try again, or quit and start Zephlyn
//    yourself ({program})"
using Spawner = std::function<kelo_sys::IoResult<pid_t>(const RelaunchCommand&)>;
kelo_sys::IoResult<pid_t> spawn_restarted(const RelaunchCommand& command);
kelo_sys::IoResult<pid_t> spawn_restarted_within(const RelaunchCommand& command, std::chrono::nanoseconds limit);
// Start-up, while the process has one thread: keeps the notice that the restart that started this run
// handed over in KELO_RESTART_NOTICE, and the way back to that restart (KELO_RESTART_REPORT), and takes
// both variables out of the environment, so that no tool or program this run starts inherits them.
// Each call takes the variables as they are then.
void take_restart_notice();
// The notice that take_restart_notice kept (a non-empty KELO_RESTART_NOTICE), or none.
std::optional<std::string> restart_notice();
// Start-up, once the instance lock is taken (or not asked for): tells the restart that started this
// run that it has started, so that the old run ends; nothing when no restart started it or it was told
// already.
void confirm_restart();

// A restart under way: the settings saved, running.lock deleted, the instance lock released and the
// new run started, whose word (spawn_restarted) is waited for on a thread of its own, "kelo-restart",
// so that the thread that began the restart goes on meanwhile. Its outcome is taken on the thread that
// began it, which then puts back what the restart took when the new run did not start.
class RestartUnderWay {
 public:
  struct Shared;
  explicit RestartUnderWay(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  // Once the new run has said whether it started, and only once: success (it has: this run is to end)
  // or the notice "Couldn't restart: {}", after running.lock came back if it was deleted and the lock
  // was taken again ("[instance] could not take the lock back: {}" when it cannot be) and
  // "[instance] couldn't restart: {}" was printed. None while the wait goes on.
  std::optional<kelo::Status> take_outcome();

 private:
  std::shared_ptr<Shared> shared_;
};

// Begins a restart: saves the settings (through the host), deletes running.lock, releases the instance
// lock and starts the command through the spawner on its thread; `answered` runs on that thread once
// the spawner has returned (the window draws again to take the outcome). A command that is only an
// error, or a thread that cannot be started (the spawner then runs here), has its outcome at once.
std::unique_ptr<RestartUnderWay> begin_restart(RestartHost& host, const kelo::Result<RelaunchCommand>& command,
                                               Spawner spawner = spawn_restarted, std::function<void()> answered = {});

// The whole restart on the calling thread, which waits for the new run's word: saves the settings,
// deletes running.lock, releases the instance lock and starts the new process, which has started once
// the spawner returns its pid (the host's restart_started). When that fails: running.lock comes back
// if it was deleted, the lock is taken again ("[instance] could not take the lock back: {}" when it
// cannot be), "[instance] couldn't restart: {}" is printed and the notice "Couldn't restart: {}" is
// left.
void restart(RestartHost& host, const kelo::Result<RelaunchCommand>& command);
void restart(RestartHost& host, const kelo::Result<RelaunchCommand>& command, const Spawner& spawner);

// ---- running from an archive ---------------------------------------------------------------------

// The components of a path, in order, as lower-cased (ASCII only) text: the root as "\", "." and
// ".." as written, names as they are; repeated and trailing separators give no empty component.
// Nothing is resolved. Bytes that are not UTF-8 become U+FFFD.
std::vector<std::string> path_components(const Path& path);

// True when exe lies inside a folder that an archive tool extracted into temp (an archive opened in
// place), or in a folder named like a zip file there.
bool running_from_zip(const Path& exe, const Path& temp);

}  // namespace zephlyn::sys
