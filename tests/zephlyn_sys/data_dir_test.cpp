/*
 * Checks how the data folder is picked, tested and reported, and where the cache folder follows
 * from it. The pure rules are fed inputs by hand: `choose_data_dir` decides from a
 * `DataDirInputs`, and `unwritable_install` and `check_data_dir` turn a refused write into a
 * technical and a user text. File operations go through `FailingOps`, which injects an errno per
 * operation and records the paths of attempted changes. `data_dir()` keeps its first choice for
 * the life of the process, and the cases that call it expect different folders, so each of them
 * needs a process of its own. The cases also set environment variables without restoring them.
 */
#include "zephlyn/sys/sys.h"

#include "failing_ops.h"
#include "kelo_sys/process.h"
#include "temp_dir.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace zephlyn::sys {
namespace {

using zephlyn_test::FailingOps;
using zephlyn_test::listing;
using zephlyn_test::TempDir;

// The probe file of a test run on this thread.
Path own_probe(const Path& folder) { return folder / (".zephlyn-write-probe." + std::to_string(::gettid())); }

// Each row feeds one set of inputs, in the order variable, executable, current folder, portable
// flag, per-user folder. The rows fix the precedence: the variable, then an executable below a
// folder named exactly `target`, then portable, then per user, then the current folder.
TEST(DataDirChoice, Rules) {
  struct Case {
    const char* name;
    DataDirInputs in;
    Path want;
  };
  const Path cwd = "/work/here";
  const Path appdata = "/home/u/.local/share/Zephlyn";
  // Several rows set more than one rule against each other. `/src/z/target/release/zephlyn` has
  // the portable flag on and still gives `/work/here`, so the build folder rule comes before the
  // portable one. `/src/Target/zephlyn` misses that rule by letter case, and its portable flag
  // then gives the executable's own folder, `/src/Target`. An empty variable is still a set one,
  // so it yields an empty path and doesn't fall through.
  const Case cases[] = {
      {"KELO_DATA_DIR wins", {Path("/d"), Path("/opt/z/zephlyn"), cwd, true, appdata}, "/d"},
      {"KELO_DATA_DIR empty is kept", {Path(""), Path("/opt/z/zephlyn"), cwd, true, appdata}, ""},
      {"under target", {std::nullopt, Path("/src/z/target/release/zephlyn"), cwd, true, appdata}, cwd},
      {"target at any depth", {std::nullopt, Path("/target/zephlyn"), cwd, false, appdata}, cwd},
      {"Target does not count", {std::nullopt, Path("/src/Target/zephlyn"), cwd, true, appdata}, "/src/Target"},
      {"targets does not count", {std::nullopt, Path("/src/targets/zephlyn"), cwd, false, appdata}, appdata},
      {"portable", {std::nullopt, Path("/opt/z/zephlyn"), cwd, true, appdata}, "/opt/z"},
      {"per user", {std::nullopt, Path("/opt/z/zephlyn"), cwd, false, appdata}, appdata},
      {"no exe, per user", {std::nullopt, std::nullopt, cwd, false, appdata}, appdata},
      {"nothing else: current folder", {std::nullopt, Path("/opt/z/zephlyn"), cwd, false, std::nullopt}, cwd},
      {"current folder unknown", {std::nullopt, std::nullopt, Path("."), false, std::nullopt}, "."},
  };
  for (const Case& c : cases) EXPECT_EQ(choose_data_dir(c.in), c.want) << c.name;
}

// A folder is portable when it holds a marker, `portable.txt` or `kelo.eep`, and a probe file can
// be both created and deleted in it. The steps swap one marker for the other so that each is seen
// to be enough alone.
TEST(DataDirChoice, PortableTest) {
  TempDir d;
  EXPECT_FALSE(portable_folder(d.path()));
  std::filesystem::create_directory(d / "portable.txt");
  EXPECT_FALSE(portable_folder(d.path())) << "a folder named portable.txt is no marker";
  std::filesystem::remove(d / "portable.txt");
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the next line looks for it.
  std::ofstream(d / "kelo.eep") << "save";
  EXPECT_TRUE(portable_folder(d.path()));
  std::filesystem::remove(d / "kelo.eep");
  std::ofstream(d / "portable.txt");
  EXPECT_TRUE(portable_folder(d.path()));
  EXPECT_EQ(listing(d.path()), "portable.txt\n") << "the probe file is gone again";

  FailingOps no_create;
  // The value a hook returns is the errno the operation fails with; 0 lets it go ahead.
  no_create.fail_open_write = [](const std::string&) { return EACCES; };
  EXPECT_FALSE(portable_folder(d.path(), no_create));
  // The refused creation is recorded as well, so the list shows which file was tried. The name
  // holds the thread's id, so this matches only because `portable_folder` probes on the calling
  // thread.
  EXPECT_THAT(no_create.changed, testing::ElementsAre(own_probe(d.path()).string()));

  FailingOps no_delete;
  // Creation works here and only the removal is refused. That is enough to make the folder not
  // portable.
  no_delete.fail_unlink = [](const std::string&) { return EPERM; };
  EXPECT_FALSE(portable_folder(d.path(), no_delete));
}

// Starts on one data folder at the same moment each probe it with a file of their own: none of them
// sees another's probe vanish or finds the folder unwritable, and no probe is left behind. Threads
// stand for the processes here; a probe's name is unique among the running threads of all processes.
TEST(DataDirChoice, ProbesAtTheSameMomentDoNotDisturbEachOther) {
  TempDir d;
  std::ofstream(d / "portable.txt");
  // Each thread makes 200 rounds of two checks, so 16 threads run 16 * 200 * 2 = 6400 checks on
  // the one folder.
  constexpr int THREADS = 16, ROUNDS = 200;
  std::atomic<int> not_portable{0}, unwritable{0};
  // Holds the threads until all 16 have arrived, so that the early ones don't finish their rounds
  // before the last has started.
  std::latch go(THREADS);
  std::vector<std::thread> starts;
  for (int t = 0; t < THREADS; ++t) {
    starts.emplace_back([&] {
      go.arrive_and_wait();
      for (int i = 0; i < ROUNDS; ++i) {
        if (!portable_folder(d.path())) ++not_portable;
        // The result is the problem found, so a value here means that the folder was judged
        // unwritable.
        if (check_data_dir(d.path(), std::nullopt)) ++unwritable;
      }
    });
  }
  // The threads use the folder, the latch and the counters by reference, so they must end before
  // the counters are read and before those locals go.
  for (std::thread& s : starts) s.join();
  EXPECT_EQ(not_portable.load(), 0);
  EXPECT_EQ(unwritable.load(), 0);
  EXPECT_EQ(listing(d.path()), "portable.txt\n");
}

// A probe name left by a start that was killed in the middle of its probe is passed over.
TEST(DataDirChoice, AProbeLeftBehindIsPassedOver) {
  TempDir d;
  std::ofstream(d / "portable.txt");
  // Made on this thread, so it has the very name that the two checks below would choose for their
  // own probe.
  std::ofstream(own_probe(d.path()));
  EXPECT_TRUE(portable_folder(d.path()));
  EXPECT_EQ(check_data_dir(d.path(), std::nullopt), std::nullopt);
  // The leftover is still there: the checks succeed in spite of it and don't clear it away.
  EXPECT_EQ(listing(d.path()), own_probe(d.path()).filename().string() + "\nportable.txt\n");
}

// Pretends that portable.txt lies beside the test executable and refuses to create anything, so the
// probe can be watched without touching the build folder.
struct PortableBesideExe : FailingOps {
  // Set before the constructor's body runs, and also read by the cases to work out the probe's
  // expected path.
  Path exe_dir = kelo_sys::process::exe_path()->parent_path();
  PortableBesideExe() {
    fail_open_write = [](const std::string&) { return EROFS; };
  }
  // Only the marker's path is answered here. Other paths, `kelo.eep` beside the executable among
  // them, go to the base class.
  int is_non_dir(const char* path) override {
    return Path(path) == exe_dir / "portable.txt" ? 1 : FailingOps::is_non_dir(path);
  }
};

TEST(DataDirChoice, ProbeRunsEvenWhenTheVariableDecides) {
  setenv("KELO_DATA_DIR", "/chosen", 1);
  PortableBesideExe ops;
  DataDirInputs in = gather_data_dir_inputs(ops);
  // Gathering the inputs runs the portable test although the variable is set; exactly one change
  // was tried, the probe beside the executable.
  EXPECT_THAT(ops.changed, testing::ElementsAre(own_probe(ops.exe_dir).string()));
  EXPECT_FALSE(in.portable);  // the probe could not be created
  EXPECT_EQ(in.exe, kelo_sys::process::exe_path().value());
  EXPECT_EQ(choose_data_dir(in), "/chosen");
  EXPECT_EQ(unwritable_install(in, "/chosen", ops), std::nullopt) << "the variable chose the folder";
}

// A portable install that cannot be written is told with the folder used instead, and whether the
// install's own save is left unplayed; nothing is told where the portable rule did not decide.
TEST(DataDirChoice, AnUnwritableInstallIsToldWithTheFolderUsedInstead) {
  TempDir d;
  // The executable is only a path and is never created: the rules look at its parent folder and
  // its path, not at the file.
  const Path install = d / "zephlyn", exe = install / "zephlyn", appdata = "/home/u/.local/share/Zephlyn";
  std::filesystem::create_directories(install);
  std::ofstream(install / "portable.txt");
  // The error is built by hand with the suffix 7, so finding that name in the text shows that the
  // message carries the error passed in the inputs, not one from a new probe.
  const kelo_sys::IoError refused =
      kelo_sys::io_error(EPERM, (install / ".zephlyn-write-probe.7").string());  // the probe's error
  // The braces stay open for the list of markers found, which differs between the two checks
  // below.
  const std::string technical = "the install folder " + install.string() + " holds {} but cannot be written (" +
                                install.string() + "/.zephlyn-write-probe.7: Operation not permitted (os error " +
                                "1)), so the data folder is " + appdata.string();
  const std::string user = "Zephlyn found its portable folder " + install.string() +
                           " but can't write to it, so it keeps its saves and settings in " + appdata.string() +
                           " instead.";
  const std::string unplayed =
      " The save there (kelo.eep) isn't the one being played: to keep playing it, move the Zephlyn folder "
      "somewhere you can write to, like Documents.";

  DataDirInputs in{std::nullopt, exe, "/cwd", false, appdata, refused};
  // With the portable flag off and no variable, the choice falls to the per-user folder, which the
  // texts then name as the one used instead.
  auto told = unwritable_install(in, choose_data_dir(in));
  ASSERT_TRUE(told);
  EXPECT_EQ(told->technical, fmt::format(fmt::runtime(technical), "portable.txt"));
  EXPECT_EQ(told->user, user);
  // A save in the install folder changes both texts: the technical one lists it as a second
  // marker, and the user's gains the hint that this save isn't the one being played.
  std::ofstream(install / "kelo.eep") << "save";
  told = unwritable_install(in, choose_data_dir(in));
  ASSERT_TRUE(told);
  EXPECT_EQ(told->technical, fmt::format(fmt::runtime(technical), "portable.txt and kelo.eep"));
  EXPECT_EQ(told->user, user + unplayed);

  // In the last three rows the probe was refused, yet there is nothing to tell: the variable
  // decided, the `target` rule decided, or, with no per-user folder, the current folder chosen is
  // the install folder itself.
  const struct {
    const char* what;
    DataDirInputs in;
  } silent[] = {
      {"writable", {std::nullopt, exe, "/cwd", true, appdata}},
      {"KELO_DATA_DIR", {Path("/d"), exe, "/cwd", false, appdata, refused}},
      {"a build folder", {std::nullopt, d / "target" / "zephlyn", "/cwd", false, appdata, refused}},
      {"the data folder anyway", {std::nullopt, exe, install, false, std::nullopt, refused}},
  };
  for (const auto& c : silent) EXPECT_EQ(unwritable_install(c.in, choose_data_dir(c.in)), std::nullopt) << c.what;
}

TEST(DataDir, ChosenOnceAndCreated) {
  TempDir d;
  // Two levels that don't exist yet, so the first call has to create the parent as well.
  const Path want = d / "nested/data";
  setenv("KELO_DATA_DIR", want.c_str(), 1);
  EXPECT_EQ(data_dir(), want);
  EXPECT_TRUE(std::filesystem::is_directory(want));
  setenv("KELO_DATA_DIR", "/elsewhere", 1);
  EXPECT_EQ(data_dir(), want) << "fixed for the life of the process";
  EXPECT_EQ(crash_log_path(), want / "crash.log");
  EXPECT_EQ(instance_lock_path(), want / "instance.lock");
  EXPECT_EQ(data_dir_problem(), std::nullopt);
  // Only the folders exist: asking for the crash log and lock paths creates neither file, and no
  // probe is left.
  EXPECT_EQ(listing(d.path()), "nested\nnested/data\n");
}

// The choice that start-up forces keeps what its portable test found.
TEST(DataDir, AnUnwritableInstallIsKeptWithTheChoice) {
  TempDir home;
  unsetenv("KELO_DATA_DIR");
  setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  PortableBesideExe ops;
  // Replaces the constructor's hook, which refuses everything. Only files directly beside the
  // executable fail now, so the data folder under `home` can still be probed.
  ops.fail_open_write = [&](const std::string& p) { return Path(p).parent_path() == ops.exe_dir ? EPERM : 0; };
  // Puts `ops` in place for calls that take no operations argument, such as `data_dir()`. It is
  // declared after `ops` and so destroyed first, which keeps the reference valid throughout.
  kelo_sys::ScopedFileOps scoped(ops);
  EXPECT_EQ(data_dir(), home / "Zephlyn");
  auto told = unwritable_install();
  ASSERT_TRUE(told);
  EXPECT_EQ(told->technical, "the install folder " + ops.exe_dir.string() +
                                 " holds portable.txt but cannot be written (" + own_probe(ops.exe_dir).string() +
                                 ": Operation not permitted (os error 1)), so the data folder is " +
                                 (home / "Zephlyn").string());
  // The refused install folder is a separate matter from the data folder, which is usable and so
  // has no problem to report.
  EXPECT_EQ(data_dir_problem(), std::nullopt);
}

TEST(DataDir, UncreatableFolderIsReportedAndNothingIsWrittenElsewhere) {
  TempDir d, cwd;
  // The current folder is an empty one of the case's own, so a writer that fell back to a relative
  // path would show up in its listing at the end.
  ASSERT_EQ(chdir(cwd.path().c_str()), 0);
  const Path want = d / "data";
  setenv("KELO_DATA_DIR", want.c_str(), 1);
  FailingOps ops;
  ops.fail_mkdir = [](const std::string&) { return EACCES; };
  kelo_sys::ScopedFileOps scoped(ops);

  testing::internal::CaptureStderr();
  EXPECT_EQ(data_dir(), want);  // the choice stands; creating it failed silently
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  auto problem = data_dir_problem();
  ASSERT_TRUE(problem);
  // The folder appears twice: once from the step that failed and once from the system error, which
  // names its own path.
  EXPECT_EQ(problem->technical,
            "creating the data folder " + want.string() + ": " + want.string() + ": Permission denied (os error 13)");
  EXPECT_EQ(problem->user, "Zephlyn can't write to its data folder " + want.string() +
                               ", so settings, saves and crash reports can't be kept. Check that the folder "
                               "exists and that you may write to it, or set KELO_DATA_DIR to a folder you can "
                               "write to, then start Zephlyn again.");

  // Later writers report their own failures and still write only into the data folder.
  setenv("KELO_NO_DIALOGS", "1", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(acquire_instance_lock(), InstanceLock::Unlocked);
  create_running_lock();
  // Opening files is not refused here; the lock fails with error 2 because its folder was never
  // made. The whole output is this one line, so `create_running_lock` printed nothing.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[instance] " + (want / "instance.lock").string() + ": No such file or directory (os error 2)\n");
  EXPECT_THAT(ops.changed, testing::Each(testing::StartsWith(want.string())));
  EXPECT_EQ(listing(d.path()), "");
  EXPECT_EQ(listing(cwd.path()), "");
}

TEST(DataDir, UnwritableFolderIsReported) {
  TempDir d;
  FailingOps ops;
  ops.fail_open_write = [](const std::string&) { return EROFS; };
  auto problem = check_data_dir(d.path(), std::nullopt, ops);
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->technical, "writing in the data folder " + d.path().string() + ": " +
                                    own_probe(d.path()).string() + ": Read-only file system (os error 30)");
  EXPECT_THAT(problem->user, testing::StartsWith("Zephlyn can't write to its data folder " + d.path().string()));
  // The same folder without the injected error has no problem, so the report above came from the
  // refused probe alone.
  EXPECT_EQ(check_data_dir(d.path(), std::nullopt), std::nullopt);
  EXPECT_EQ(listing(d.path()), "");
}

// A data folder that cannot be used, by its cause: a file where it (or a folder on the way to it)
// belongs, a folder the system keeps from being changed, a read-only one; the same folder wording as
// every other text of the program.
TEST(DataDir, AFolderThatCannotBeUsedIsToldByItsCause) {
  TempDir d;
  ASSERT_TRUE(kelo_sys::files::create_empty(d / "file"));
  const std::string tail = "so settings, saves and crash reports can't be kept. ";
  const std::string another = "or set KELO_DATA_DIR to a folder you can write to, then start Zephlyn again.";
  // The braces take the folder that refuses the change, which needn't be the data folder: when
  // `data` can't be made, the text names its parent.
  const std::string kept_from_changes =
      "the system doesn't let the folder {} be changed (it may be marked immutable or append-only, as chattr +i or +a "
      "does)";
  // An errno of 0 injects nothing. The two rows about a file in the way use 0 for both and so get
  // their failure from the real file system.
  struct Case {
    const char* what;
    Path dir;
    int mkdir_errno, probe_errno;
    std::string user;
  } cases[] = {
      {"a file in its place", d / "file", 0, 0,
       "Zephlyn can't use its data folder " + (d / "file").string() + ": it is a file, not a folder, " + tail +
           "Move or rename that file, " + another},
      {"a file on the way", d / "file" / "data", 0, 0,
       "Zephlyn can't use its data folder " + (d / "file" / "data").string() + ": " + (d / "file").string() +
           " is a file, not a folder, " + tail + "Move or rename that file, " + another},
      {"kept from changes", d.path(), 0, EPERM,
       "Zephlyn can't write to its data folder " + d.path().string() + ": " +
           fmt::format(fmt::runtime(kept_from_changes), d.path().string()) + ", " + tail + "Lift that mark, " +
           another},
      {"made in a folder kept from changes", d / "data", EPERM, 0,
       "Zephlyn can't write to its data folder " + (d / "data").string() + ": " +
           fmt::format(fmt::runtime(kept_from_changes), d.path().string()) + ", " + tail + "Lift that mark, " +
           another},
      {"read-only", d.path(), 0, EROFS,
       "Zephlyn can't write to its data folder " + d.path().string() + ": the folder " + d.path().string() +
           " is read-only, " + tail + "Make it writable, " + another},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FailingOps ops;
    ops.fail_mkdir = [&](const std::string&) { return c.mkdir_errno; };
    ops.fail_open_write = [&](const std::string&) { return c.probe_errno; };
    std::optional<kelo_sys::IoError> creation;
    // Creation comes first and its error, if there is one, is handed to the check. For a folder
    // that already exists it succeeds, and the probe finds the cause instead.
    if (auto made = kelo_sys::files::create_dirs(c.dir, ops); !made) creation = made.error();
    auto problem = check_data_dir(c.dir, creation, ops);
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->user, c.user);
  }
  EXPECT_EQ(listing(d.path()), "file\n");
}

// The data path gets `Zephlyn` appended, while the cache path is the bare cache home. An empty or
// relative variable counts as unset and falls back to the folder below `HOME`.
TEST(PerUserFolders, XdgMapping) {
  setenv("HOME", "/home/ada", 1);
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(appdata_dir(), Path("/home/ada/.local/share/Zephlyn"));
  EXPECT_EQ(local_appdata_dir(), Path("/home/ada/.cache"));
  setenv("XDG_DATA_HOME", "/data/share", 1);
  setenv("XDG_CACHE_HOME", "/fast/cache", 1);
  EXPECT_EQ(appdata_dir(), Path("/data/share/Zephlyn"));
  EXPECT_EQ(local_appdata_dir(), Path("/fast/cache"));
  setenv("XDG_DATA_HOME", "relative/share", 1);  // not absolute: ignored
  setenv("XDG_CACHE_HOME", "", 1);
  EXPECT_EQ(appdata_dir(), Path("/home/ada/.local/share/Zephlyn"));
  EXPECT_EQ(local_appdata_dir(), Path("/home/ada/.cache"));
}

// The cache moves to the cache home only when the data folder is the per-user one and a cache home
// is known; otherwise it is `cache` inside the data folder. Paths are compared with repeated and
// trailing slashes ignored, but letter case and a leading slash count.
TEST(CacheDir, PerUserDataKeepsItsCacheInTheCacheHome) {
  const Path appdata = "/home/u/.local/share/Zephlyn";
  const Path local = "/home/u/.cache";
  EXPECT_EQ(cache_dir_for(appdata, local, appdata), "/home/u/.cache/Zephlyn/cache");
  EXPECT_EQ(cache_dir_for("/home/u/.local/share/Zephlyn/", local, appdata), "/home/u/.cache/Zephlyn/cache");
  EXPECT_EQ(cache_dir_for("/home/u/.local//share/Zephlyn", local, appdata), "/home/u/.cache/Zephlyn/cache");
  EXPECT_EQ(cache_dir_for("/home/u/.local/share/zephlyn", local, appdata), "/home/u/.local/share/zephlyn/cache")
      << "letter case counts";
  EXPECT_EQ(cache_dir_for(appdata, std::nullopt, appdata), appdata / "cache");
  EXPECT_EQ(cache_dir_for("/opt/z", local, appdata), "/opt/z/cache");
  EXPECT_EQ(cache_dir_for(".", local, std::nullopt), "./cache");
  EXPECT_TRUE(same_path("a/b/", "a//b"));
  EXPECT_FALSE(same_path("a/b", "a/B"));
  EXPECT_FALSE(same_path("/a/b", "a/b"));
}

TEST(CacheDir, FollowsTheDataFolder) {
  TempDir d;
  setenv("XDG_DATA_HOME", (d / "share").c_str(), 1);
  setenv("XDG_CACHE_HOME", (d / "cache").c_str(), 1);
  // The trailing slash makes the variable differ in spelling from the per-user folder, yet it must
  // still be recognised as that folder for the cache to land in the cache home.
  setenv("KELO_DATA_DIR", ((d / "share/Zephlyn").string() + "/").c_str(), 1);
  EXPECT_EQ(cache_dir(), d / "cache/Zephlyn/cache");
  EXPECT_FALSE(std::filesystem::exists(d / "cache")) << "not created here";
}

}  // namespace
}  // namespace zephlyn::sys
