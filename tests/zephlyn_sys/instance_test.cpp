#include "zephlyn/sys/sys.h"

#include "failing_ops.h"
#include "kelo_sys/process.h"
#include "support/program.h"
#include "support/wait.h"
#include "temp_dir.h"
#include "zephlyn/message_box.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace zephlyn::sys {
namespace {

using kelo_sys::files::LockFile;
using kelo_sys::files::LockResult;
using zephlyn_test::FailingOps;
using zephlyn_test::TempDir;

std::string read(const Path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class InstanceTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv("KELO_DATA_DIR", dir.path().c_str(), 1);
    unsetenv("KELO_RESTARTED");
  }
  // Another process's hold on the lock: a second open of the file conflicts with ours.
  LockFile other() { return std::move(LockFile::open(instance_lock_path()).value()); }
  bool held_by_us() { return other().try_lock() == LockResult::HeldElsewhere; }

  TempDir dir;
};

// A clock that only moves when the lock waits.
struct FakeClock {
  std::chrono::steady_clock::time_point t{};
  int sleeps = 0;
  std::function<void()> on_sleep = [] {};
  LockClock clock() {
    return LockClock{[this] { return t; },
                     [this](std::chrono::milliseconds d) {
                       EXPECT_EQ(d, std::chrono::milliseconds(50));
                       t += d;
                       ++sleeps;
                       on_sleep();
                     }};
  }
};

TEST_F(InstanceTest, FreshStartGivesUpAtOnce) {
  LockFile first = other();
  ASSERT_EQ(first.try_lock(), LockResult::Locked);
  FakeClock c;
  EXPECT_EQ(acquire_instance_lock(c.clock()), InstanceLock::AlreadyRunning);
  EXPECT_EQ(c.sleeps, 0);
  EXPECT_FALSE(instance_lock().file);
}

TEST_F(InstanceTest, RestartedInstanceRetriesForFiveSeconds) {
  setenv("KELO_RESTARTED", "", 1);  // a switch: any value
  LockFile first = other();
  ASSERT_EQ(first.try_lock(), LockResult::Locked);
  FakeClock c;
  EXPECT_EQ(acquire_instance_lock(c.clock()), InstanceLock::AlreadyRunning);
  EXPECT_EQ(c.sleeps, 100);  // every 50 ms until 5 whole seconds have passed
}

TEST_F(InstanceTest, RestartedInstanceGetsTheLockWhenTheOldOneEnds) {
  setenv("KELO_RESTARTED", "1", 1);
  std::optional<LockFile> first = other();
  ASSERT_EQ(first->try_lock(), LockResult::Locked);
  FakeClock c;
  c.on_sleep = [&] {
    if (c.sleeps == 60) first.reset();  // the old instance exits after 3 s
  };
  EXPECT_EQ(acquire_instance_lock(c.clock()), InstanceLock::Locked);
  EXPECT_EQ(c.sleeps, 60);
  EXPECT_TRUE(instance_lock().file);
  EXPECT_TRUE(held_by_us());
}

TEST_F(InstanceTest, LockFileThatCannotBeOpened) {
  FailingOps ops;
  ops.fail_open_write = [](const std::string&) { return EACCES; };
  kelo_sys::ScopedFileOps scoped(ops);
  testing::internal::CaptureStderr();
  EXPECT_EQ(acquire_instance_lock(), InstanceLock::Unlocked);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[instance] " + instance_lock_path().string() + ": Permission denied (os error 13)\n");
}

TEST_F(InstanceTest, OtherLockError) {
  FailingOps ops;
  ops.fail_flock = ENOLCK;
  kelo_sys::ScopedFileOps scoped(ops);
  testing::internal::CaptureStderr();
  EXPECT_EQ(acquire_instance_lock(), InstanceLock::Unlocked);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[instance] lock " + instance_lock_path().string() + ": No locks available (os error 37)\n");
  EXPECT_FALSE(instance_lock().file);
}

struct RecordingHost : RestartHost {
  std::vector<std::string> calls;
  void save_settings() override { calls.push_back("save"); }
  void restart_started() override { calls.push_back("started"); }
  void set_pending_notice(std::string text) override { calls.push_back("notice: " + text); }
};

TEST_F(InstanceTest, RestartStartsTheTargetWithTheArgumentsAndTheSwitch) {
  ASSERT_EQ(acquire_instance_lock(), InstanceLock::Locked);
  create_running_lock();
  setenv("ZEPHLYN_TEST_RECORD", (dir / "record.txt").c_str(), 1);
  RelaunchCommand cmd{RELAUNCH_TARGET, {"/usr/bin/zephlyn", "rom dir/game.z64", "", "--x"}, "Save imported."};
  RecordingHost host;
  restart(host, cmd);
  EXPECT_THAT(host.calls, testing::ElementsAre("save", "started"));
  EXPECT_TRUE(std::filesystem::exists(dir / "record.txt")) << "the restart returned before the new run had started";
  int status = 0;
  ASSERT_GT(waitpid(-1, &status, 0), 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read(dir / "record.txt"),
            "arg:rom dir/game.z64\narg:\narg:--x\nKELO_RESTARTED=1\nKELO_RESTART_NOTICE=Save imported.\n");
  EXPECT_FALSE(std::filesystem::exists(running_lock_path()));
  EXPECT_FALSE(held_by_us()) << "released for the new instance";
}

// A new run that does not start: the file cannot be run, the run ends before it says it has started,
// or it never says so (stopped once the limit, here shortened, has passed). The restart says why on
// stderr and in the notice, running.lock comes back and the lock is ours again; the run is gone and
// reaped by then.
TEST_F(InstanceTest, ARestartWhoseRunDoesNotStartLeavesTheNoticeAndKeepsTheLock) {
  // An executable file of these lines.
  const auto file = [&](const char* name, const std::string& text) {
    const Path p = dir / name;
    std::ofstream(p) << text << "\n";
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
    return p;
  };
  const auto script = [&](const char* name, const std::string& body) { return file(name, "#!/bin/sh\n" + body); };
  const std::string cannot_run = "Zephlyn's program file can't be run, so it may be damaged: install Zephlyn again (";
  const std::string ended =
      "the new Zephlyn ended as it started, so its program file may be damaged: install Zephlyn "
      "again (";
  const struct {
    const char* what;
    Path program;
    std::string why;
    std::chrono::milliseconds limit = RESTART_START_LIMIT;
  } cases[] = {
      {"a missing file", dir / "missing/zephlyn",
       cannot_run + (dir / "missing/zephlyn").string() + ": No such file or directory (os error 2))"},
      {"a file that is no program", file("notes", "not a program"),
       cannot_run + (dir / "notes").string() + ": Exec format error (os error 8))"},
      {"an end before it says so", script("ends", "exit 3"), ended + (dir / "ends").string() + ": exit status 3)"},
      {"a crash at its start", script("crashes", "ulimit -c 0; kill -SEGV $$"),
       ended + (dir / "crashes").string() + ": ended by signal 11)"},
      {"a run that never says so", script("hangs", "exec sleep 60"),
       "the new Zephlyn didn't start within 0.3 s and was stopped: try again, or quit and start Zephlyn yourself (" +
           (dir / "hangs").string() + ")",
       std::chrono::milliseconds(300)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string& why = c.why;
    ASSERT_EQ(acquire_instance_lock(), InstanceLock::Locked);
    create_running_lock();
    RecordingHost host;
    const Spawner shortened = [&](const RelaunchCommand& command) { return spawn_restarted_within(command, c.limit); };
    testing::internal::CaptureStderr();
    restart(host, RelaunchCommand{c.program, {"zephlyn"}, std::nullopt}, shortened);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[instance] couldn't restart: " + why + "\n");
    EXPECT_THAT(host.calls, testing::ElementsAre("save", "notice: Couldn't restart: " + why));
    EXPECT_TRUE(std::filesystem::exists(running_lock_path()));
    EXPECT_EQ(std::filesystem::file_size(running_lock_path()), 0u);
    EXPECT_TRUE(held_by_us());
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a run is left";
    EXPECT_EQ(errno, ECHILD);
    instance_lock().file.reset();
  }
}

// running.lock is the mark of a run that plays, which holds it while it does. A run that finds it
// held by another (a second copy on the same data folder, which takes no instance lock) neither takes
// it for a mark left behind nor removes it at its end; one that nobody holds was left by a run that
// did not end in order, and goes at the end. Another run is here a second open of the file, as the
// lock belongs to the open file.
TEST_F(InstanceTest, RunningLockIsLeftToTheRunThatPlaysOn) {
  const struct {
    const char* what;
    bool there;            // running.lock is there as the game starts
    bool held_by_another;  // and another run that plays holds it
    bool left_behind;
    bool removed;  // by this run's end
  } cases[] = {
      {"none there", false, false, false, true},
      {"left by a run that did not end in order", true, false, true, true},
      {"held by a run that plays on", true, true, false, false},
  };
  const Path path = running_lock_path();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(path);
    if (c.there) std::ofstream(path) << "";
    std::optional<LockFile> another;
    if (c.held_by_another) {
      another = std::move(LockFile::open(path).value());
      ASSERT_EQ(another->try_lock_shared(), LockResult::Locked);
    }
    const RunningMark mark = mark_running();
    EXPECT_EQ(mark.error, std::nullopt);
    EXPECT_EQ(mark.left_behind, c.left_behind);
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    EXPECT_EQ(std::move(LockFile::open(path).value()).try_lock(), LockResult::HeldElsewhere)
        << "this run does not hold it while it plays";
    EXPECT_EQ(remove_running_lock(), c.removed);
    EXPECT_EQ(std::filesystem::exists(path), !c.removed);
    // The other run's end, once this one's hold is gone, removes it.
    another.reset();
    if (!c.removed) {
      EXPECT_TRUE(remove_running_lock());
      EXPECT_FALSE(std::filesystem::exists(path));
    }
  }
}

// A run that this one restarted makes running.lock anew and holds it: the end of this one leaves it,
// whether its own was removed by the restart or the new one took its place at the path.
TEST_F(InstanceTest, AnEndLeavesTheMarkOfTheRunItRestarted) {
  const Path path = running_lock_path();
  for (const bool removed_first : {true, false}) {
    SCOPED_TRACE(removed_first ? "removed by the restart" : "replaced at the path");
    ASSERT_FALSE(mark_running().left_behind);
    if (removed_first) {
      EXPECT_TRUE(remove_running_lock());
    } else {
      std::ofstream(dir / "new") << "";
      std::filesystem::rename(dir / "new", path);
    }
    LockFile theirs = std::move(LockFile::open(path).value());
    ASSERT_EQ(theirs.try_lock_shared(), LockResult::Locked);
    EXPECT_FALSE(remove_running_lock());
    EXPECT_TRUE(std::filesystem::exists(path));
    theirs.unlock();
    EXPECT_TRUE(remove_running_lock());
  }
}

// Where the file system has no locks, the file alone counts, as it did before runs held it.
TEST_F(InstanceTest, RunningLockWithoutLocksCountsByTheFileAlone) {
  FailingOps ops;
  ops.fail_flock = ENOLCK;
  kelo_sys::ScopedFileOps scoped(ops);
  const Path path = running_lock_path();
  EXPECT_FALSE(mark_running().left_behind);
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_TRUE(mark_running().left_behind) << "no hold kept: a second mark finds the file";
  EXPECT_TRUE(remove_running_lock());
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(InstanceTest, FailedRestartWithoutRunningLockCreatesNone) {
  ASSERT_EQ(acquire_instance_lock(), InstanceLock::Locked);
  RecordingHost host;
  restart(host, kelo::Result<RelaunchCommand>(kelo::unexpected(std::string("executable not found"))));
  EXPECT_THAT(host.calls, testing::ElementsAre("save", "notice: Couldn't restart: executable not found"));
  EXPECT_FALSE(std::filesystem::exists(running_lock_path()));
  EXPECT_TRUE(held_by_us());
}

TEST_F(InstanceTest, LockTakenByAnotherDuringAFailedRestart) {
  ASSERT_EQ(acquire_instance_lock(), InstanceLock::Locked);
  std::optional<LockFile> thief;
  Spawner fails_after_another_took_the_lock = [&](const RelaunchCommand&) -> kelo_sys::IoResult<pid_t> {
    thief = other();
    EXPECT_EQ(thief->try_lock(), LockResult::Locked);
    return kelo::unexpected(kelo_sys::io_error(EAGAIN, ""));
  };
  RecordingHost host;
  testing::internal::CaptureStderr();
  restart(host, RelaunchCommand{"/x", {"x"}, std::nullopt}, fails_after_another_took_the_lock);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[instance] couldn't restart: Resource temporarily unavailable (os error 11)\n"
            "[instance] could not take the lock back: lock acquisition failed because the operation would block\n");
  EXPECT_THAT(host.calls,
              testing::ElementsAre("save", "notice: Couldn't restart: Resource temporarily unavailable (os error 11)"));
}

// Also without a notice of its own: the notice this run was started with is not handed on.
TEST_F(InstanceTest, RestartWithoutALockStillStarts) {
  setenv("ZEPHLYN_TEST_RECORD", (dir / "record.txt").c_str(), 1);
  setenv("KELO_RESTART_NOTICE", "Save imported.", 1);
  RecordingHost host;
  restart(host, RelaunchCommand{RELAUNCH_TARGET, {"zephlyn"}, std::nullopt});
  unsetenv("KELO_RESTART_NOTICE");
  EXPECT_THAT(host.calls, testing::ElementsAre("save", "started"));
  int status = 0;
  ASSERT_GT(waitpid(-1, &status, 0), 0);
  EXPECT_EQ(read(dir / "record.txt"), "KELO_RESTARTED=1\nKELO_RESTART_NOTICE=\n");
}

// The notice is the variable's text when there is one; taking it leaves it out of the environment,
// so that nothing the run starts inherits it, and keeps it for the game's start.
TEST(RestartNotice, IsTheVariablesTextWhenThereIsOneAndLeavesTheEnvironment) {
  const struct {
    const char* value;  // nullptr: unset
    std::optional<std::string> notice;
  } cases[] = {{"Save imported.", "Save imported."}, {nullptr, std::nullopt}, {"", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    if (c.value) setenv("KELO_RESTART_NOTICE", c.value, 1);
    else unsetenv("KELO_RESTART_NOTICE");
    take_restart_notice();
    EXPECT_EQ(std::getenv("KELO_RESTART_NOTICE"), nullptr);
    EXPECT_EQ(restart_notice(), c.notice);
    EXPECT_EQ(restart_notice(), c.notice) << "read again";
  }
}

TEST(RelaunchCommand, IsTheOwnExecutableWithTheOwnArguments) {
  auto cmd = relaunch_command();
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->program, kelo_sys::process::exe_path()->string());
  auto args = kelo_sys::process::arguments().value();
  ASSERT_GE(args.size(), 1u);
  ASSERT_EQ(cmd->argv.size(), args.size());
  EXPECT_EQ(cmd->argv[0], kelo_sys::process::exe_path()->string());
  EXPECT_TRUE(std::equal(args.begin() + 1, args.end(), cmd->argv.begin() + 1));
}

// The probe takes the lock and restarts "itself" with the test target as its executable: the target
// must see exactly the probe's own arguments after the program name.
TEST(RelaunchCommand, ProcessRestartPassesTheOriginalArguments) {
  TempDir d;
  setenv("KELO_DATA_DIR", (d / "data").c_str(), 1);
  setenv("ZEPHLYN_TEST_RECORD", (d / "record.txt").c_str(), 1);
  unsetenv("KELO_NO_DIALOGS");
  const std::string argv[] = {"instance_probe", "restart", RELAUNCH_TARGET, "two words", "", "ü-ñ", "-V"};
  auto pid = kelo_sys::process::spawn(INSTANCE_PROBE, argv);
  ASSERT_TRUE(pid) << pid.error().message;
  int status = 0;
  ASSERT_EQ(waitpid(*pid, &status, 0), *pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  kelo_test::wait_until([&] { return std::filesystem::exists(d / "record.txt"); }, std::chrono::seconds(60));
  EXPECT_EQ(read(d / "record.txt"),
            std::string("arg:restart\narg:") + RELAUNCH_TARGET +
                "\narg:two words\narg:\narg:ü-ñ\narg:-V\nKELO_RESTARTED=1\nKELO_RESTART_NOTICE=\n");
}

// How a program ends when it is run without arguments: "exit status 3", "ended by signal 11", or
// the start's error.
std::string how_it_ends(const Path& program) {
  const std::string argv[] = {program.string()};
  auto pid = kelo_sys::process::spawn(program, argv);
  if (!pid) return pid.error().message;
  int status = 0;
  if (waitpid(*pid, &status, 0) != *pid) return "not reaped";
  return WIFSIGNALED(status) ? fmt::format("ended by signal {}", WTERMSIG(status))
                             : fmt::format("exit status {}", WEXITSTATUS(status));
}

// A real restart of a copy of the probe called zephlyn, whose file is kept, replaced while it runs
// (a copy renamed into its place, as an update does, or a cut-short copy, as a broken update leaves
// it), left without its run bits or deleted: the restart runs the program that is at the path now,
// under its own name, and the running image only when nothing is there any more, under the program's
// name too. argv[0] is the program's path in every case. A file at the path that cannot run is not
// taken for a restart: the old run is told why and what to do, and goes on.
TEST(RelaunchCommand, TheRestartRunsTheProgramAtThePathNow) {
  const struct {
    const char* what;
    bool starts;   // the restart starts a run
    bool deleted;  // the restarted run is the old image, whose file is gone
  } cases[] = {{"keep", true, false},
               {"update", true, false},
               {"a cut-short copy", false, false},
               {"unrunnable", false, false},
               {"a file that is no program", false, false},
               {"delete", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    std::filesystem::create_directories(d / "cwd");
    const Path program = d / "zephlyn";
    std::filesystem::copy_file(INSTANCE_PROBE, program);
    std::string what = c.what, why;
    const std::string not_allowed =
        "Zephlyn's program file isn't allowed to run (it may have lost its permission to run, or its drive doesn't "
        "let programs run): make it runnable again (chmod +x) or install Zephlyn again (" +
        program.string() + ": ";
    if (what == "update") {
      std::filesystem::copy_file(INSTANCE_PROBE, d / "zephlyn.new");
      what = (d / "zephlyn.new").string();
    } else if (what == "a cut-short copy") {
      std::filesystem::copy_file(INSTANCE_PROBE, d / "zephlyn.new");
      std::filesystem::resize_file(d / "zephlyn.new", 4096);
      why = "the new Zephlyn ended as it started, so its program file may be damaged: install Zephlyn again (" +
            program.string() + ": " + how_it_ends(d / "zephlyn.new") + ")";
      what = (d / "zephlyn.new").string();
    } else if (what == "unrunnable") {
      why = not_allowed + "Permission denied (os error 13))";
    } else if (what == "a file that is no program") {
      std::ofstream(d / "notes.txt") << "not a program\n";
      what = (d / "notes.txt").string();
      why = not_allowed + "Permission denied (os error 13))";
    }
    // The restarted run is no child of this process: it is found by this mark.
    const std::map<std::string, std::string> vars = {{"KELO_DATA_DIR", (d / "data").string()},
                                                     {"ZEPHLYN_TEST_MARK", d.path().string()}};
    const kelo_test::Outcome o =
        kelo_test::run_program(d.path(), program.string(), {"restart-self", (d / "record.txt").string(), what}, vars);
    ASSERT_EQ(o.code, 0) << o.err;
    if (!c.starts) {
      EXPECT_EQ(o.out, "saved\nnotice: Couldn't restart: " + why + "\n");
      EXPECT_EQ(o.err, "[instance] couldn't restart: " + why + "\n");
      EXPECT_FALSE(std::filesystem::exists(d / "record.txt"));
      EXPECT_TRUE(kelo_test::marked_processes("ZEPHLYN_TEST_MARK", d.path().string()).empty());
      continue;
    }
    EXPECT_EQ(o.out, "saved\nrestart started\n");
    ASSERT_TRUE(
        kelo_test::wait_until([&] { return std::filesystem::exists(d / "record.txt"); }, std::chrono::seconds(60)))
        << "the restarted run wrote nothing within 60 s";
    EXPECT_EQ(read(d / "record.txt"), fmt::format("comm: zephlyn\nexe: {}{}\nargv0: {}\n", program.string(),
                                                  c.deleted ? " (deleted)" : "", program.string()));
    EXPECT_TRUE(kelo_test::wait_until(
        [&] { return kelo_test::marked_processes("ZEPHLYN_TEST_MARK", d.path().string()).empty(); },
        std::chrono::seconds(60)))
        << "the restarted run did not end within 60 s";
  }
}

// A restart begun for the menu waits for the new run's word on a thread of its own: the caller goes
// on meanwhile (here the stand-in holds its word back until told), and takes the outcome once the word
// has come, once. The run that says another Zephlyn holds the lock has not started, and the text says
// that, with the data folder; the lock and running.lock come back.
TEST_F(InstanceTest, ABegunRestartWaitsOffTheCallersThreadAndTellsTheWord) {
  const struct {
    const char* what;
    std::optional<std::string> word;  // what the stand-in says instead of that it started
    std::optional<std::string> notice;
  } cases[] = {{"started", std::nullopt, std::nullopt},
               {"another holds the lock", std::to_string(RESTART_LOCK_HELD),
                "Couldn't restart: another Zephlyn is using the data folder " + dir.path().string() +
                    ": close it, then try again"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(acquire_instance_lock(), InstanceLock::Locked);
    create_running_lock();
    const Path record = dir / "record.txt", release = dir / "release";
    std::filesystem::remove(record);
    std::filesystem::remove(release);
    setenv("ZEPHLYN_TEST_RECORD", record.c_str(), 1);
    setenv("ZEPHLYN_TEST_HOLD", release.c_str(), 1);
    if (c.word) setenv("ZEPHLYN_TEST_WORD", c.word->c_str(), 1);
    else unsetenv("ZEPHLYN_TEST_WORD");
    std::atomic<int> answers{0};
    RecordingHost host;
    testing::internal::CaptureStderr();
    std::unique_ptr<RestartUnderWay> restart = begin_restart(
        host, RelaunchCommand{RELAUNCH_TARGET, {"zephlyn"}, std::nullopt}, spawn_restarted, [&] { ++answers; });
    EXPECT_THAT(host.calls, testing::ElementsAre("save"));
    const bool recorded =
        kelo_test::wait_until([&] { return std::filesystem::exists(record); }, std::chrono::seconds(60));
    const std::optional<kelo::Status> early = restart->take_outcome();
    const bool released_before_the_word = !held_by_us();
    std::ofstream(release) << "";
    std::optional<kelo::Status> outcome;
    (void)kelo_test::wait_until([&] { return (outcome = restart->take_outcome()).has_value(); },
                                std::chrono::seconds(60));
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(recorded) << "the stand-in did not start within 60 s";
    EXPECT_FALSE(early) << "an outcome before the new run's word";
    EXPECT_TRUE(released_before_the_word);
    ASSERT_TRUE(outcome) << "no outcome within 60 s of the word";
    EXPECT_EQ(answers.load(), 1);
    EXPECT_FALSE(restart->take_outcome()) << "the outcome taken twice";
    EXPECT_EQ(*outcome ? std::optional<std::string>() : std::optional(outcome->error()), c.notice);
    EXPECT_EQ(std::filesystem::exists(running_lock_path()), c.notice.has_value());
    EXPECT_EQ(held_by_us(), c.notice.has_value());
    EXPECT_EQ(err, c.notice ? "[instance] c" + c.notice->substr(1) + "\n" : "");
    // A run that started is not waited for (it ends here once it has said so); one that did not was
    // reaped by the restart.
    if (c.notice) EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "the stand-in was left unreaped";
    else EXPECT_GT(waitpid(-1, nullptr, 0), 0);
    instance_lock().file.reset();
  }
  unsetenv("ZEPHLYN_TEST_HOLD");
  unsetenv("ZEPHLYN_TEST_WORD");
}

// The start-up step of the run a restart started: with the lock (or none to take) it says that it has
// started; when another Zephlyn holds the lock it says that instead, ends its start with the line and
// shows no box (the run that restarted says it), while a run that no restart is waiting for shows the
// box. The word goes once. The descriptor it is said on is the restart's socket, as start-up takes it.
std::vector<std::string> BOXES;
zephlyn::MessageBoxAnswer recording_box(zephlyn::MessageBoxKind, std::string_view, std::string_view text) {
  BOXES.emplace_back(text);
  return zephlyn::MessageBoxAnswer::Ok;
}

TEST_F(InstanceTest, TheLockStepTellsTheRestartWhatBecameOfIt) {
  const zephlyn::MessageBoxBackend before = zephlyn::set_message_box_backend(recording_box);
  unsetenv("KELO_NO_DIALOGS");
  setenv("KELO_RESTARTED", "1", 1);
  const struct {
    const char* what;
    bool held_elsewhere;
    bool restarted;
    bool gone;         // the restart ended before the word (its end of the socket closed)
    std::string said;  // the bytes the restart hears
    bool boxed;
  } cases[] = {{"the lock taken", false, true, false, std::string(1, char(kelo_sys::process::START_CONFIRMED)), false},
               {"another holds it", true, true, false, std::string(1, char(RESTART_LOCK_HELD)), false},
               {"another holds it, the restart gone", true, true, true, "", true},
               {"another holds it, no restart waits", true, false, false, "", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BOXES.clear();
    instance_lock().file.reset();
    std::optional<LockFile> holder;
    if (c.held_elsewhere) {
      holder = other();
      ASSERT_EQ(holder->try_lock(), LockResult::Locked);
    }
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    if (c.restarted) setenv("KELO_RESTART_REPORT", std::to_string(sv[1]).c_str(), 1);
    else ::close(sv[1]);
    if (c.gone) ::close(sv[0]);
    take_restart_notice();
    FakeClock clock;
    testing::internal::CaptureStderr();
    const bool goes_on = take_instance_lock_or_say(clock.clock());
    confirm_restart();  // as start-up calls it again: nothing more is said
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(goes_on, !c.held_elsewhere);
    EXPECT_EQ(err, c.held_elsewhere ? "error: Zephlyn is already running\n" : "");
    std::string heard;
    char buf[8];
    for (ssize_t n; !c.gone && (n = ::recv(sv[0], buf, sizeof buf, MSG_DONTWAIT)) > 0;) heard.append(buf, size_t(n));
    EXPECT_EQ(heard, c.said);
    EXPECT_EQ(BOXES, c.boxed ? std::vector<std::string>{"Zephlyn is already running. Look for its window on the "
                                                        "window list."}
                             : std::vector<std::string>{});
    if (!c.gone) ::close(sv[0]);
  }
  unsetenv("KELO_RESTARTED");
  zephlyn::set_message_box_backend(before);
}

}  // namespace
}  // namespace zephlyn::sys
