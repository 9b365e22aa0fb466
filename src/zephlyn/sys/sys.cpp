#include "zephlyn/sys/sys.h"

#include "kelo_base/ascii.h"
#include "kelo_base/panic.h"
#include "kelo_base/printable.h"
#include "kelo_base/utf8.h"
#include "kelo_sys/env.h"
#include "kelo_sys/process.h"
#include "kelo_sys/thread.h"
#include "zephlyn/env.h"
#include "zephlyn/message_box.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <thread>

namespace zephlyn::sys {
namespace files = kelo_sys::files;
namespace process = kelo_sys::process;

namespace {

void print_err(const std::string& line) {
  std::string l = line + "\n";
  std::fwrite(l.data(), 1, l.size(), stderr);
  std::fflush(stderr);
}

std::optional<Path> env_path(std::string_view name) {
  auto v = env::raw(name);
  if (!v) return std::nullopt;
  return Path(*v);
}

// An absolute path from name, else the fallback below the home folder.
std::optional<Path> xdg_dir(std::string_view name, const char* below_home) {
  if (auto v = env::raw(name); v && !v->empty() && (*v)[0] == '/') return Path(*v);
  std::optional<Path> home;
  if (auto h = env::raw("HOME"); h && !h->empty()) home = Path(*h);
  else home = process::home_from_user_database();
  if (!home) return std::nullopt;
  return *home / below_home;
}

// Normal components only: no root, no "." or "..", no empty trailing element.
bool has_normal_component(const Path& p, std::string_view name) {
  for (const Path& c : p) {
    const std::string& s = c.native();
    if (s.empty() || s == "/" || s == "." || s == "..") continue;
    if (s == name) return true;
  }
  return false;
}

struct DataDirState {
  Path path;
  std::optional<kelo_sys::IoError> creation_error;
  std::optional<DataDirProblem> unwritable_install;
};

DataDirState& data_dir_state() {
  static DataDirState state = [] {
    DataDirState s;
    const DataDirInputs in = gather_data_dir_inputs();
    s.path = choose_data_dir(in);
    if (auto made = files::create_dirs(s.path); !made) s.creation_error = made.error();
    s.unwritable_install = unwritable_install(in, s.path);
    return s;
  }();
  return state;
}

// The text lower-cased in ASCII, with each invalid part of its UTF-8 replaced by U+FFFD.
std::string lossy_lower(std::string_view s) { return kelo::ascii_lower(kelo::utf8_lossy(s)); }

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

bool extracted_name(std::string_view e) {
  if (e.size() >= 6)
    return starts_with(e, "temp1_") || starts_with(e, "7zo") || starts_with(e, "rar$ex") || ends_with(e, ".zip");
  if (e.size() >= 4) return starts_with(e, "7zo") || ends_with(e, ".zip");
  if (e.size() == 3) return e == "7zo";
  return false;
}

}  // namespace

// ---- the data folder ----------------------------------------------------------------------------

// The probe file of the tests that a folder takes new files; each test has one of its own.
constexpr std::string_view WRITE_PROBE = ".zephlyn-write-probe";

std::optional<kelo_sys::IoStatus> portable_probe(const Path& folder, kelo_sys::FileOps& ops) {
  if (!files::is_file(folder / "portable.txt", ops) && !files::is_file(folder / "kelo.eep", ops)) return std::nullopt;
  return files::probe_writable(folder, WRITE_PROBE, ops);
}

bool portable_folder(const Path& folder, kelo_sys::FileOps& ops) {
  const std::optional<kelo_sys::IoStatus> probed = portable_probe(folder, ops);
  return probed && probed->has_value();
}

DataDirInputs gather_data_dir_inputs(kelo_sys::FileOps& ops) {
  DataDirInputs in;
  in.kelo_data_dir = env_path("KELO_DATA_DIR");
  if (auto exe = process::exe_path()) in.exe = *exe;
  in.cwd = process::current_dir().value_or(Path("."));
  if (in.exe && !in.exe->parent_path().empty()) {
    if (const std::optional<kelo_sys::IoStatus> probed = portable_probe(in.exe->parent_path(), ops)) {
      in.portable = probed->has_value();
      if (!*probed) in.portable_unwritable = probed->error();
    }
  }
  in.appdata = appdata_dir();
  return in;
}

Path choose_data_dir(const DataDirInputs& in) {
  if (in.kelo_data_dir) return *in.kelo_data_dir;
  if (in.exe && has_normal_component(*in.exe, "target")) return in.cwd;
  if (in.portable && in.exe) return in.exe->parent_path();
  if (in.appdata) return *in.appdata;
  return in.cwd;
}

const Path& data_dir() { return data_dir_state().path; }

std::optional<Path> appdata_dir() {
  auto home = xdg_dir("XDG_DATA_HOME", ".local/share");
  if (!home) return std::nullopt;
  return *home / "Zephlyn";
}

std::optional<Path> local_appdata_dir() { return xdg_dir("XDG_CACHE_HOME", ".cache"); }

bool same_path(const Path& a, const Path& b) {
  auto parts = [](const Path& p) {
    std::vector<std::string> out;
    for (const Path& c : p)
      if (!c.native().empty()) out.push_back(c.native());
    return out;
  };
  return parts(a) == parts(b);
}

Path cache_dir_for(const Path& data, const std::optional<Path>& local_appdata, const std::optional<Path>& appdata) {
  if (local_appdata && appdata && same_path(*appdata, data)) return *local_appdata / "Zephlyn" / "cache";
  return data / "cache";
}

Path cache_dir() { return cache_dir_for(data_dir(), local_appdata_dir(), appdata_dir()); }

namespace {

// The first folder on the way to dir that is a file (a link to one too), where a folder belongs.
std::optional<Path> file_in_the_way(const Path& dir, kelo_sys::FileOps& ops) {
  Path at;
  for (const Path& part : dir) {
    if (part.empty()) continue;  // the empty last part of a folder with a trailing '/'
    at /= part;
    if (files::is_file(at, ops)) return at;
  }
  return std::nullopt;
}

// The nearest folder there is, dir itself or one it is in: the one a folder is made in.
Path nearest_folder(const Path& dir, kelo_sys::FileOps& ops) {
  Path at = dir;
  while (!files::is_dir(at, ops) && at.has_parent_path() && at.parent_path() != at) at = at.parent_path();
  return at;
}

// The way out that every text of a data folder that cannot be used ends with.
constexpr std::string_view OR_ANOTHER_FOLDER =
    "or set KELO_DATA_DIR to a folder you can write to, then start Zephlyn again.";

}  // namespace

std::optional<DataDirProblem> check_data_dir(const Path& dir, const std::optional<kelo_sys::IoError>& creation,
                                             kelo_sys::FileOps& ops) {
  DataDirProblem p;
  int code = 0;
  if (creation) {
    p.technical = fmt::format("creating the data folder {}: {}", kelo::printable(dir), creation->message);
    code = creation->code;
  } else {
    kelo_sys::IoStatus probed = files::probe_writable(dir, WRITE_PROBE, ops);
    if (probed) return std::nullopt;
    p.technical = fmt::format("writing in the data folder {}: {}", kelo::printable(dir), probed.error().message);
    code = probed.error().code;
  }
  const std::string shown = kelo::printable(dir);
  const std::optional<Path> file =
      creation && (code == EEXIST || code == ENOTDIR) ? file_in_the_way(dir, ops) : std::nullopt;
  const Path refusing = !creation ? dir : dir.has_parent_path() ? nearest_folder(dir.parent_path(), ops) : Path(".");
  if (file) {
    p.user = fmt::format(
        "Zephlyn can't use its data folder {}: {} is a file, not a folder, so settings, saves and crash reports "
        "can't be kept. Move or rename that file, {}",
        shown, *file == dir ? "it" : kelo::printable(*file), OR_ANOTHER_FOLDER);
  } else if (std::optional<std::string> refused = files::folder_refusal(code, refusing)) {
    p.user = fmt::format(
        "Zephlyn can't write to its data folder {}: {}, so settings, saves and crash reports can't be kept. {}, {}",
        shown, *refused, code == EROFS ? "Make it writable" : "Lift that mark", OR_ANOTHER_FOLDER);
  } else {
    p.user = fmt::format(
        "Zephlyn can't write to its data folder {}, so settings, saves and crash reports can't be kept. Check that "
        "the folder exists and that you may write to it, {}",
        shown, OR_ANOTHER_FOLDER);
  }
  return p;
}

std::optional<DataDirProblem> data_dir_problem(kelo_sys::FileOps& ops) {
  const DataDirState& s = data_dir_state();
  return check_data_dir(s.path, s.creation_error, ops);
}

std::optional<DataDirProblem> unwritable_install(const DataDirInputs& in, const Path& data, kelo_sys::FileOps& ops) {
  if (!in.portable_unwritable || in.kelo_data_dir || !in.exe || has_normal_component(*in.exe, "target"))
    return std::nullopt;
  const Path install = in.exe->parent_path();
  if (same_path(install, data)) return std::nullopt;
  const bool marked = files::is_file(install / "portable.txt", ops);
  const bool own_save = files::is_file(install / "kelo.eep", ops);
  DataDirProblem p;
  p.technical = fmt::format("the install folder {} holds {} but cannot be written ({}), so the data folder is {}",
                            kelo::printable(install),
                            marked && own_save ? "portable.txt and kelo.eep"
                            : own_save         ? "kelo.eep"
                                               : "portable.txt",
                            in.portable_unwritable->message, kelo::printable(data));
  p.user = fmt::format(
      "Zephlyn found its portable folder {} but can't write to it, so it keeps its saves and settings in {} instead.",
      kelo::printable(install), kelo::printable(data));
  if (own_save)
    p.user +=
        " The save there (kelo.eep) isn't the one being played: to keep playing it, move the Zephlyn folder "
        "somewhere you can write to, like Documents.";
  return p;
}

std::optional<DataDirProblem> unwritable_install() { return data_dir_state().unwritable_install; }

// ---- files in the data folder -------------------------------------------------------------------

Path crash_log_path() { return data_dir() / "crash.log"; }
Path instance_lock_path() { return data_dir() / "instance.lock"; }
Path running_lock_path() { return data_dir() / "running.lock"; }

namespace {

// This run's hold on running.lock, while it plays.
struct RunningHold {
  std::mutex mutex;
  std::optional<files::LockFile> file;
};
RunningHold& running_hold() {
  static RunningHold hold;
  return hold;
}

// The longest a shared lock is tried for: another run holds the file alone only for a moment (while
// it looks whether anyone else holds it).
constexpr int SHARED_LOCK_TRIES = 200;
constexpr std::chrono::milliseconds SHARED_LOCK_PAUSE{1};

bool hold_shared(files::LockFile& file) {
  for (int i = 0; i < SHARED_LOCK_TRIES; ++i) {
    switch (file.try_lock_shared()) {
      case files::LockResult::Locked: return true;
      case files::LockResult::HeldElsewhere: std::this_thread::sleep_for(SHARED_LOCK_PAUSE); break;
      case files::LockResult::Failed: return false;
    }
  }
  return false;
}

}  // namespace

RunningMark mark_running() {
  RunningHold& hold = running_hold();
  std::lock_guard g(hold.mutex);
  if (hold.file) return {};
  const Path path = running_lock_path();
  const bool there = files::is_file(path);
  auto file = files::LockFile::open(path);
  if (!file) return RunningMark{there, file.error().message};
  // Held alone at once: no run that plays holds it. Where there are no locks, the file alone counts.
  const files::LockResult alone = file->try_lock();
  const bool left_behind = there && alone != files::LockResult::HeldElsewhere;
  if (alone != files::LockResult::Failed && hold_shared(*file)) hold.file.emplace(std::move(*file));
  return RunningMark{left_behind, std::nullopt};
}

void create_running_lock() { (void)mark_running(); }

bool remove_running_lock() {
  const Path path = running_lock_path();
  RunningHold& hold = running_hold();
  std::lock_guard g(hold.mutex);
  if (std::optional<files::LockFile> ours = std::exchange(hold.file, std::nullopt)) {
    // Ours alone, and still the file at the path: it goes. Another run holds it too: it stays.
    // (Closing ours lets the hold go either way.)
    if (ours->try_lock() == files::LockResult::HeldElsewhere) return false;
    if (ours->is_at(path)) return files::remove_file(path).has_value();
  }
  // Not this run's (one that did not end in order left it, or a run this one restarted made it): it
  // goes unless a run that plays holds it.
  if (!files::is_file(path)) return false;
  if (auto other = files::LockFile::open(path); other && other->try_lock() == files::LockResult::HeldElsewhere)
    return false;
  return files::remove_file(path).has_value();
}

// ---- showing a folder ---------------------------------------------------------------------------

namespace {

// A failed start is the opener's error, not the shown path's: ENOENT means that there is no
// xdg-open on PATH, whether or not the path exists.
std::string opener_error(int code) {
  if (code == ENOENT) return "xdg-open: not found";
  return fmt::format("xdg-open: {}", kelo_sys::os_error_text(code));
}

// Starts the opener and watches it; `ended` runs on the watching thread once it has ended, with its
// failure (after the stderr line; its `opener` is left to the caller) or none. Without a thread to
// watch it the opener is left as it is (it still shows the folder) and `ended` runs at once with none.
kelo::Status start_opener(const Path& path, std::function<void(std::optional<OpenerFailure>)> ended) {
  const std::string argv[] = {"xdg-open", path.native()};
  // The file manager is the player's and outlives this run by design: it gets the session's bus as the
  // player's session has it, not the address that keeps this run's libraries from launching one.
  std::vector<process::EnvSetting> env;
  if (kelo_sys::env::no_session_bus_named()) env.push_back({"DBUS_SESSION_BUS_ADDRESS", "", true});
  auto pid = process::spawn("xdg-open", argv, env, /*search_path=*/true);
  if (!pid) {
    std::string why = opener_error(pid.error().code);
    print_err(fmt::format("error: could not open {}: {}", kelo::printable(path), why));
    return kelo::unexpected(std::move(why));
  }
  const bool watched = process::watch_in_background(*pid, [path, ended](const process::Ended& how) {
    std::optional<OpenerFailure> failure;
    if (how.failed()) {
      std::string why = how.signal ? fmt::format("xdg-open: ended by signal {}", how.signal)
                                   : fmt::format("xdg-open: exit status {}", how.status);
      print_err(fmt::format("error: could not open {}: {}", kelo::printable(path), why));
      failure = OpenerFailure{0, path, std::move(why)};
    }
    if (ended) ended(std::move(failure));
  });
  if (!watched && ended) ended(std::nullopt);
  return {};
}

}  // namespace

kelo::Status open_in_explorer(const Path& path) { return start_opener(path, {}); }

std::string folder_not_shown(std::string_view why, const Path& folder) {
  return fmt::format("No file manager could show the folder. Open it yourself at {} ({})", kelo::printable(folder),
                     why);
}

struct FolderOpener::Shared {
  mutable std::mutex mutex;
  std::vector<OpenerFailure> failures;
  size_t watching = 0;
  OpenerId last = 0;
  std::function<void()> wake;
};

FolderOpener::FolderOpener(std::function<void()> wake) : shared_(std::make_shared<Shared>()) {
  shared_->wake = std::move(wake);
}

kelo::Result<OpenerId> FolderOpener::open(const Path& path) {
  if (!shared_) {  // moved from
    if (kelo::Status started = open_in_explorer(path); !started) return kelo::unexpected(started.error());
    return OpenerId{0};
  }
  OpenerId id;
  {
    std::lock_guard g(shared_->mutex);
    ++shared_->watching;
    id = ++shared_->last;
  }
  // The watcher holds the shared part only weakly: once the owner is gone, nobody takes failures.
  // The wake comes before the end is counted, so that whoever waits for watching() to fall finds it
  // given.
  kelo::Status started =
      start_opener(path, [id, weak = std::weak_ptr<Shared>(shared_)](std::optional<OpenerFailure> f) {
        const std::shared_ptr<Shared> shared = weak.lock();
        if (!shared) return;
        if (f) {
          f->opener = id;
          {
            std::lock_guard g(shared->mutex);
            shared->failures.push_back(std::move(*f));
          }
          if (shared->wake) shared->wake();
        }
        std::lock_guard g(shared->mutex);
        --shared->watching;
      });
  if (!started) {
    std::lock_guard g(shared_->mutex);
    --shared_->watching;
    return kelo::unexpected(started.error());
  }
  return id;
}

std::vector<OpenerFailure> FolderOpener::take_failures() {
  if (!shared_) return {};  // moved from
  std::lock_guard g(shared_->mutex);
  return std::exchange(shared_->failures, {});
}

std::optional<OpenerFailure> FolderOpener::take_newest_failure() {
  if (!shared_) return std::nullopt;  // moved from
  std::lock_guard g(shared_->mutex);
  std::optional<OpenerFailure> newest;
  for (OpenerFailure& f : shared_->failures)
    if (f.opener == shared_->last) newest = std::move(f);
  shared_->failures.clear();
  return newest;
}

size_t FolderOpener::watching() const {
  if (!shared_) return 0;
  std::lock_guard g(shared_->mutex);
  return shared_->watching;
}

// ---- the single-instance lock -------------------------------------------------------------------

InstanceLockSlot& instance_lock() {
  static InstanceLockSlot slot;
  return slot;
}

LockClock LockClock::real() {
  return LockClock{[] { return std::chrono::steady_clock::now(); },
                   [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
}

InstanceLock acquire_instance_lock(const LockClock& clock) {
  const Path path = instance_lock_path();
  auto file = files::LockFile::open(path);
  if (!file) {
    print_err(fmt::format("[instance] {}", file.error().message));  // "<path>: <error>"
    return InstanceLock::Unlocked;
  }
  const auto window = env::present("KELO_RESTARTED") ? std::chrono::seconds(5) : std::chrono::seconds(0);
  const auto start = clock.now();
  for (;;) {
    switch (file->try_lock()) {
      case files::LockResult::Locked: {
        InstanceLockSlot& slot = instance_lock();
        std::lock_guard g(slot.mutex);
        slot.file.reset();
        slot.file.emplace(std::move(*file));
        return InstanceLock::Locked;
      }
      case files::LockResult::HeldElsewhere:
        if (std::chrono::duration_cast<std::chrono::seconds>(clock.now() - start) < window) {
          clock.sleep(std::chrono::milliseconds(50));
          continue;
        }
        return InstanceLock::AlreadyRunning;
      case files::LockResult::Failed:
        print_err(
            fmt::format("[instance] lock {}: {}", kelo::printable(path), kelo_sys::os_error_text(file->last_error())));
        return InstanceLock::Unlocked;
    }
  }
}

bool take_instance_lock_or_say(const LockClock& clock) {
  if (acquire_instance_lock(clock) != InstanceLock::AlreadyRunning) {
    confirm_restart();
    return true;
  }
  print_err("error: Zephlyn is already running");
  // The run that restarted says it in its own window; a box here would say it twice.
  if (!process::confirm_start(RESTART_LOCK_HELD))
    show_message_box(MessageBoxKind::Notice, "Zephlyn is already running. Look for its window on the window list.");
  return false;
}

void take_instance_lock() {
  if (!take_instance_lock_or_say(LockClock::real())) kelo::exit_now(0);
}

// ---- restart ------------------------------------------------------------------------------------

kelo::Result<RelaunchCommand> relaunch_command() {
  auto exe = process::exe_path();
  if (!exe)
    return kelo::unexpected(fmt::format(
        "Zephlyn couldn't find its own program file: quit and start Zephlyn yourself ({})", exe.error().message));
  auto args = process::arguments();
  if (!args)
    return kelo::unexpected(fmt::format(
        "Zephlyn couldn't read how it was started: quit and start Zephlyn yourself ({})", args.error().message));
  RelaunchCommand c;
  c.program = process::restart_program();
  c.argv.push_back(exe->native());
  if (args->size() > 1) c.argv.insert(c.argv.end(), args->begin() + 1, args->end());
  return c;
}

kelo_sys::IoResult<pid_t> spawn_restarted(const RelaunchCommand& command) {
  return spawn_restarted_within(command, RESTART_START_LIMIT);
}

kelo_sys::IoResult<pid_t> spawn_restarted_within(const RelaunchCommand& command, std::chrono::nanoseconds limit) {
  const process::EnvSetting restarted[] = {{"KELO_RESTARTED", "1"},
                                           {"KELO_RESTART_NOTICE", command.notice.value_or("")}};
  auto started = process::spawn_confirmed(command.program, command.argv, restarted, "KELO_RESTART_REPORT",
                                          static_cast<uint64_t>(limit.count()));
  if (started) return *started;
  const process::Unconfirmed& why = started.error();
  const std::string program = kelo::printable(command.program);
  constexpr std::string_view damaged = "install Zephlyn again";
  std::string text;
  switch (why.kind) {
    case process::Unconfirmed::Kind::NotStarted:
      // A file the system may not run (its run permission gone, or a drive that runs no programs) is
      // whole: giving the permission back is enough.
      text = why.error.code == EACCES
                 ? fmt::format(
                       "Zephlyn's program file isn't allowed to run (it may have lost its permission to run, "
                       "or its drive doesn't let programs run): make it runnable again (chmod +x) or {} ({}: "
                       "{})",
                       damaged, program, why.error.message)
                 : fmt::format("Zephlyn's program file can't be run, so it may be damaged: {} ({}: {})", damaged,
                               program, why.error.message);
      break;
    case process::Unconfirmed::Kind::Ended:
      text = fmt::format("the new Zephlyn ended as it started, so its program file may be damaged: {} ({}: {})",
                         damaged, program,
                         why.ended.signal ? fmt::format("ended by signal {}", why.ended.signal)
                                          : fmt::format("exit status {}", why.ended.status));
      break;
    case process::Unconfirmed::Kind::Declined:
      text = why.word == RESTART_LOCK_HELD
                 ? fmt::format("another Zephlyn is using the data folder {}: close it, then try again",
                               kelo::printable(data_dir()))
                 : fmt::format("the new Zephlyn didn't start ({}: said {})", program, why.word);
      break;
    case process::Unconfirmed::Kind::TimedOut:
      text = fmt::format(
          "the new Zephlyn didn't start within {} s and was stopped: try again, or quit and start "
          "Zephlyn yourself ({})",
          std::chrono::duration<double>(limit).count(), program);
      break;
  }
  const int code = why.kind == process::Unconfirmed::Kind::NotStarted ? why.error.code : ECHILD;
  return kelo::unexpected(kelo_sys::io_error(code, "", std::move(text)));
}

namespace {
struct KeptNotice {
  std::mutex lock;
  std::optional<std::string> text;
};
KeptNotice& kept_notice() {
  static KeptNotice k;
  return k;
}
}  // namespace

void take_restart_notice() {
  process::take_start_confirmation("KELO_RESTART_REPORT");
  std::optional<std::string> text = env::text("KELO_RESTART_NOTICE");
  kelo_sys::env::unset("KELO_RESTART_NOTICE");
  if (text && text->empty()) text.reset();
  KeptNotice& k = kept_notice();
  std::lock_guard g(k.lock);
  k.text = std::move(text);
}

std::optional<std::string> restart_notice() {
  KeptNotice& k = kept_notice();
  std::lock_guard g(k.lock);
  return k.text;
}

void confirm_restart() { process::confirm_start(); }

namespace {

// The steps before the new run starts: the settings saved, running.lock deleted (whether it was, for
// the way back), the instance lock released.
bool make_way(RestartHost& host) {
  host.save_settings();
  const bool deleted_running_lock = remove_running_lock();
  InstanceLockSlot& slot = instance_lock();
  std::lock_guard g(slot.mutex);
  if (slot.file) slot.file->unlock();
  return deleted_running_lock;
}

// Starts the new run and waits for its word: none when it has started, else why not.
std::optional<std::string> start_new_run(const kelo::Result<RelaunchCommand>& command, const Spawner& spawner) {
  if (!command) return command.error();
  kelo_sys::IoResult<pid_t> started = spawner(*command);
  if (started) return std::nullopt;
  return started.error().message;
}

// After the new run's word: nothing more when it has started (this one ends at the window's next
// redraw); otherwise what the restart took is put back, and the notice says why.
kelo::Status after_the_word(bool deleted_running_lock, const std::optional<std::string>& failed) {
  if (!failed) return {};
  print_err(fmt::format("[instance] couldn't restart: {}", *failed));
  if (deleted_running_lock) create_running_lock();
  {
    InstanceLockSlot& slot = instance_lock();
    std::lock_guard g(slot.mutex);
    if (slot.file) {
      switch (slot.file->try_lock()) {
        case files::LockResult::Locked: break;
        case files::LockResult::HeldElsewhere:
          print_err(
              "[instance] could not take the lock back: lock acquisition failed because the operation would block");
          break;
        case files::LockResult::Failed:
          print_err("[instance] could not take the lock back: lock acquisition failed due to I/O error");
          break;
      }
    }
  }
  return kelo::unexpected(fmt::format("Couldn't restart: {}", *failed));
}

}  // namespace

struct RestartUnderWay::Shared {
  std::mutex mutex;
  bool deleted_running_lock = false;
  bool answered = false;  // the spawner has returned
  bool taken = false;
  std::optional<std::string> failed;
};

std::optional<kelo::Status> RestartUnderWay::take_outcome() {
  bool deleted_running_lock = false;
  std::optional<std::string> failed;
  {
    std::lock_guard g(shared_->mutex);
    if (!shared_->answered || shared_->taken) return std::nullopt;
    shared_->taken = true;
    deleted_running_lock = shared_->deleted_running_lock;
    failed = shared_->failed;
  }
  return after_the_word(deleted_running_lock, failed);
}

std::unique_ptr<RestartUnderWay> begin_restart(RestartHost& host, const kelo::Result<RelaunchCommand>& command,
                                               Spawner spawner, std::function<void()> answered) {
  auto shared = std::make_shared<RestartUnderWay::Shared>();
  shared->deleted_running_lock = make_way(host);
  const auto wait = [shared, command, spawner = std::move(spawner), answered = std::move(answered)] {
    std::optional<std::string> failed = start_new_run(command, spawner);
    {
      std::lock_guard g(shared->mutex);
      shared->failed = std::move(failed);
      shared->answered = true;
    }
    if (answered) answered();
  };
  if (!command) {
    wait();
  } else if (kelo::Result<std::thread> waiting = kelo_sys::start_thread("kelo-restart", wait); waiting) {
    waiting->detach();
  } else {
    print_err(fmt::format("[instance] no thread to wait for the new run on ({}); waiting here", waiting.error()));
    wait();
  }
  return std::make_unique<RestartUnderWay>(std::move(shared));
}

void restart(RestartHost& host, const kelo::Result<RelaunchCommand>& command) {
  restart(host, command, spawn_restarted);
}

void restart(RestartHost& host, const kelo::Result<RelaunchCommand>& command, const Spawner& spawner) {
  const bool deleted_running_lock = make_way(host);
  if (kelo::Status outcome = after_the_word(deleted_running_lock, start_new_run(command, spawner)); outcome) {
    // The new process has started and holds the instance lock: this one ends at the window's next
    // redraw.
    host.restart_started();
  } else {
    host.set_pending_notice(outcome.error());
  }
}

// ---- running from an archive ---------------------------------------------------------------------

std::vector<std::string> path_components(const Path& path) {
  std::vector<std::string> out;
  for (const Path& part : path) {
    const std::string& text = part.native();
    if (text.empty()) continue;  // a trailing separator
    if (part == path.root_directory()) {
      out.emplace_back("\\");
      continue;
    }
    out.push_back(lossy_lower(text));
  }
  return out;
}

bool running_from_zip(const Path& exe, const Path& temp) {
  const std::vector<std::string> e = path_components(exe);
  const std::vector<std::string> t = path_components(temp);
  if (e.size() <= t.size()) return false;
  for (size_t i = 0; i < t.size(); ++i)
    if (e[i] != t[i]) return false;
  for (size_t i = t.size(); i < e.size(); ++i)
    if (extracted_name(e[i])) return true;
  return false;
}

}  // namespace zephlyn::sys
