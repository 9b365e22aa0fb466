// The first run's pipeline and the build-failed screen's Retry, without a window: a missing toolchain
// fails at once with its text and a build.log of the header, the first stage and the FAILED entry;
// Retry after a load failure worth retrying reloads the built module without building, any other
// Retry runs the worker again.
#include "zephlyn/firstrun/first_run.h"

#include "kelo_build/abi.h"
#include "kelo_cbuild/cache.h"
#include "kelo_cbuild/cache_files.h"
#include "kelo_cbuild/embedded.h"
#include "kelo_cbuild/manifest.h"
#include "kelo_cbuild/tool.h"
#include "kelo_sys/files.h"
#include "support/wait.h"
#include "zephlyn/firstrun/blocking.h"
#include "zephlyn/firstrun/module_lookup.h"
#include "zephlyn/firstrun/module_wait.h"
#include "zephlyn/firstrun/setup.h"
#include "zephlyn/firstrun/toolchain.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zephlyn::firstrun::FirstRun;
using Stage = kelo_cbuild::Stage;

std::string read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

class FirstRunTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zephlyn_first_run_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data");
    setenv("KELO_DATA_DIR", (dir_ / "data").c_str(), 1);
    setenv("KELO_ZIG", (dir_ / "no-zig").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path log() const { return dir_ / "data" / "cache" / "build.log"; }

  fs::path dir_;
};

// A toolchain that is not there fails the run at once, with build.log's header, the first stage and the
// FAILED entry: the bundled one as missing or blocked, the one that KELO_ZIG names as the player's to
// check.
TEST_F(FirstRunTest, AMissingToolchainFailsAtOnceWithItsTextAndLog) {
  const struct {
    const char* name;
    bool named;
    std::string message;
  } cases[] = {
      {"the bundled one", false,
       "The bundled compiler \\([^\n]*/toolchain/zig/zig\\) is missing or was blocked, often by antivirus software\\. "
       "Extract the Zephlyn zip again, or allow Zephlyn in your antivirus, then try again\\."},
      {"the one that KELO_ZIG names", true,
       "The compiler that KELO_ZIG names \\(" + (dir_ / "no-zig").string() +
           "\\) isn't there: no file is at that path\\. Check KELO_ZIG, or unset it so that Zephlyn uses its own, "
           "then try again\\."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.named) unsetenv("KELO_ZIG");
    std::vector<std::pair<float, Stage>> accepted;
    auto outcome = zephlyn::firstrun::first_run([&](float f, Stage s) { accepted.emplace_back(f, s); });
    setenv("KELO_ZIG", (dir_ / "no-zig").c_str(), 1);
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(std::regex_match(outcome.error().message, std::regex(c.message))) << outcome.error().message;
    EXPECT_EQ(outcome.error().log, log());
    EXPECT_FALSE(outcome.error().retry_hint);
    EXPECT_EQ(accepted, (std::vector<std::pair<float, Stage>>{{0.0f, Stage::FindZig}}));
    const std::string text = read_all(log());
    EXPECT_TRUE(std::regex_match(text, std::regex("Zephlyn 1\\.5\\.1 \\([0-9a-f]{9}\\)\nabi 1\\.5\\.1-[0-9a-f]{16}\n"
                                                  "   0\\.0s FindZig\n   0\\.0s FAILED: " +
                                                  c.message + "\n\nzig not found at [^\n]*\n")))
        << text;
  }
}

// A link planted where the log goes is replaced, never followed: its target keeps its bytes.
TEST_F(FirstRunTest, TheLogIsNeverWrittenThroughALink) {
  const fs::path target = dir_ / "precious.txt";
  { std::ofstream(target) << "keep me\n"; }
  fs::create_directories(log().parent_path());
  fs::create_symlink(target, log());
  auto outcome = zephlyn::firstrun::first_run({});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(read_all(target), "keep me\n");
  EXPECT_FALSE(fs::is_symlink(log()));
  EXPECT_TRUE(read_all(log()).starts_with("Zephlyn 1.5.1 (")) << read_all(log());
  EXPECT_NE(read_all(log()).find("s FAILED: The compiler that KELO_ZIG names ("), std::string::npos);
}

// A file where the cache belongs that cannot be moved aside (here the move is refused as a read-only
// file system refuses it): the text names the file, not the disk's room; nothing is logged.
TEST_F(FirstRunTest, ACacheFolderThatAFileBlocksNamesTheFile) {
  struct RefusedMove : kelo_sys::FileOps {
    std::string path;
    int rename_noreplace(const char* from, const char* to) override {
      return from == path ? -EROFS : kelo_sys::FileOps::rename_noreplace(from, to);
    }
  } ops;
  const fs::path root = log().parent_path();
  { std::ofstream(root) << "a file\n"; }
  ops.path = root.string();
  kelo_sys::ScopedFileOps scoped(ops);
  auto outcome = zephlyn::firstrun::first_run({});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message,
            "Zephlyn couldn't make its folders in " + root.string() + ": " + root.string() +
                " is in the way, where a folder belongs. Please move or delete it, then try again.\n\n(" +
                root.string() +
                " is in the way, where a folder of the cache belongs, and could not be moved aside: Read-only file "
                "system (os error 30))");
  EXPECT_EQ(read_all(root), "a file\n");
  EXPECT_TRUE(outcome.error().log.empty()) << "names a log that was not written";
}

// A first run that cannot write its own folder or log says why: a read-only folder as the save says it
// (the folder the cache or the log was to go in), a folder it has no permission to change with whose it
// is, a folder the system keeps from being changed, a full drive, a folder where the log goes as what
// is in the way; no log was written, so none is named.
TEST_F(FirstRunTest, AFirstRunThatCannotWriteItsOwnFilesSaysWhyAndNamesNoLog) {
  // Every creation below `under` fails with `code`, as a read-only file system, a folder of another user
  // or an immutable one refuses it; `owned` is given to the user `owner`.
  struct Refusing : kelo_sys::FileOps {
    std::string under;
    int code = EROFS;
    std::string owned;
    uid_t owner = 0;
    bool below(const char* path) const { return std::string_view(path).starts_with(under); }
    int mkdir(const char* path, mode_t mode) override {
      return below(path) ? -code : kelo_sys::FileOps::mkdir(path, mode);
    }
    int open(const char* path, int flags, mode_t mode) override {
      return below(path) && (flags & O_CREAT) ? -code : kelo_sys::FileOps::open(path, flags, mode);
    }
    int unlink(const char* path) override { return below(path) ? -code : kelo_sys::FileOps::unlink(path); }
    int stat(const char* path, struct stat* st) override {
      const int r = kelo_sys::FileOps::stat(path, st);
      if (r == 0 && path == owned) st->st_uid = owner;
      return r;
    }
  } ops;
  const fs::path data = dir_ / "data", root = log().parent_path();
  const std::string rofs = "Read-only file system (os error 30)";
  const std::string couldnt = "Zephlyn couldn't write its files to " + root.string() + ": ";
  const std::string or_another = ", or set KELO_DATA_DIR to a folder you can write to and start Zephlyn again.\n\n(";
  auto read_only = [&](const fs::path& folder) {
    return couldnt + "the folder " + folder.string() + " is read-only. Please make it writable and try again" +
           or_another + rofs + ")";
  };
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::string message;
  } cases[] = {
      {"a read-only data folder", [&] { ops.under = data.string() + "/"; }, read_only(data)},
      {"a read-only cache folder",
       [&] {
         fs::create_directories(root);
         ops.under = root.string() + "/";
       },
       read_only(root)},
      {"a cache folder of another user",
       [&] {
         fs::create_directories(root);
         ops.under = root.string() + "/";
         ops.code = EACCES;
         ops.owned = root.string();
         ops.owner = 4242424;
       },
       couldnt + "it has no permission to change the folder " + root.string() +
           ", which belongs to the user with id 4242424. Please make the folder writable for your user" + or_another +
           "Permission denied (os error 13))"},
      {"a data folder the system keeps from being changed",
       [&] {
         ops.under = data.string() + "/";
         ops.code = EPERM;
       },
       couldnt + "the system doesn't let the folder " + data.string() +
           " be changed (it may be marked immutable or append-only, as chattr +i or +a does). Please lift that mark" +
           or_another + "Operation not permitted (os error 1))"},
      {"a full drive",
       [&] {
         ops.under = data.string() + "/";
         ops.code = ENOSPC;
       },
       couldnt + "the drive is full. Please make about 200 MB free on it, then try again.\n\n(No space left on "
                 "device (os error 28))"},
      {"a folder where the log goes", [&] { fs::create_directories(log() / "inside"); },
       "Zephlyn couldn't write its log: " + log().string() +
           " is a folder, where a file belongs. Please move or delete it, then try again.\n\n(renaming " +
           kelo_sys::files::temp_path(log(), ".tmp").string() + " to " + log().string() +
           ": Is a directory (os error 21))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root);
    ops.under = "\n";  // below nothing
    ops.code = EROFS;
    ops.owned.clear();
    c.arrange();
    kelo_sys::ScopedFileOps scoped(ops);
    testing::internal::CaptureStderr();
    auto outcome = zephlyn::firstrun::first_run({});
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, c.message);
    EXPECT_TRUE(outcome.error().log.empty()) << outcome.error().log;
    EXPECT_EQ(outcome.error().details_text(), c.message);
    EXPECT_FALSE(fs::is_regular_file(log()));
    EXPECT_EQ(err, "");
  }
}

// A module folder of this program's cache as a build leaves it, built by toolchain `zig`: its module
// (`bytes`) and a build.json that records the module's digest.
fs::path cached_module(const fs::path& cache, const std::string& zig, const std::string& bytes) {
  auto manifest = kelo_cbuild::fetch::Manifest::parse(kelo_cbuild::embedded_manifest());
  EXPECT_TRUE(manifest);
  const fs::path dir =
      cache / "game" / kelo_cbuild::build::build_key(KELO_ABI_STRING, zig, manifest ? manifest->commit : "");
  fs::create_directories(dir);
  { std::ofstream(dir / "kelogame.so", std::ios::binary) << bytes; }
  const auto digest = kelo_cbuild::build::file_digest(dir / "kelogame.so");
  EXPECT_TRUE(digest);
  { std::ofstream(dir / "build.json") << "{\n  \"module_sha256\": \"" << (digest ? *digest : "") << "\"\n}\n"; }
  return dir / "kelogame.so";
}

// A cached module that cannot be checked (its record damaged or missing) or is no file at all (a folder,
// a FIFO, gone) is passed over by the lookup, which says on stderr what was wrong with it: the record as
// it is, the module as a failed load of it is said, for the first run that builds it again.
TEST_F(FirstRunTest, ACachedModuleThatCannotBeUsedIsSaidAsTheLookupPassesOverIt) {
  const fs::path cache = log().parent_path();
  fs::path module;  // the case's cached module
  const auto json = [&] { return module.parent_path() / "build.json"; };
  const auto record = [&](const std::string& said) {
    return "[setup] the game module's record " + json().string() + " " + said + ", so the module is built again\n";
  };
  const auto rebuilt = [&](const std::string& said) {
    return "cached game module unusable, rebuilding: " + said + ": could not load " + module.string() + ": ";
  };
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;  // given the module
    std::function<std::string()> line;
  } cases[] = {
      {"a record cut short",
       [](const fs::path& m) { std::ofstream(m.parent_path() / "build.json", std::ios::trunc) << "{\n  \"module_sha"; },
       [&] { return record("is damaged (it is not a whole JSON record)"); }},
      {"an empty record", [](const fs::path& m) { std::ofstream(m.parent_path() / "build.json", std::ios::trunc); },
       [&] { return record("is damaged (it is empty)"); }},
      {"a record that is a folder",
       [](const fs::path& m) {
         fs::remove(m.parent_path() / "build.json");
         fs::create_directory(m.parent_path() / "build.json");
       },
       [&] { return record("is damaged (not a regular file (a folder))"); }},
      {"no record", [](const fs::path& m) { fs::remove(m.parent_path() / "build.json"); },
       [&] { return record("is missing"); }},
      {"a module that is a folder",
       [](const fs::path& m) {
         fs::remove(m);
         fs::create_directory(m);
       },
       [&] { return rebuilt("the module is not a regular file") + "not a regular file (a folder)\n"; }},
      {"a module that is a FIFO",
       [](const fs::path& m) {
         fs::remove(m);
         ASSERT_EQ(::mkfifo(m.c_str(), 0600), 0);
       },
       [&] { return rebuilt("the module is not a regular file") + "not a regular file (a FIFO)\n"; }},
      {"a module that is gone", [](const fs::path& m) { fs::remove(m); },
       [&] { return rebuilt("the module is gone") + "No such file or directory (os error 2)\n"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(cache);
    module = cached_module(cache, "z1", "module");
    c.make(module);
    testing::internal::CaptureStderr();
    const std::optional<fs::path> found = zephlyn::firstrun::cached_game_module();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(found, std::nullopt);
    EXPECT_EQ(err, c.line());
  }
}

// A module of the cache that another start takes away while it is being loaded (before its check, or
// while the system maps it) is looked up in the cache again, and the module found there is loaded, not
// blamed on antivirus software. One that stays missing, with nothing else in the cache, still is.
TEST_F(FirstRunTest, ACachedModuleThatGoesAwayWhileItLoadsIsLookedUpAgain) {
  const fs::path cache = log().parent_path();
  for (const bool during_the_map : {false, true}) {
    SCOPED_TRACE(during_the_map ? "gone while the system maps it" : "gone before it is checked");
    fs::remove_all(cache);
    const fs::path theirs = cached_module(cache, "z1", "their module");
    const fs::path ours = cached_module(cache, "z2", "our module");
    const auto t = fs::file_time_type::clock::now();
    fs::last_write_time(theirs, t);
    fs::last_write_time(ours, t - std::chrono::seconds(10));
    if (!during_the_map) fs::remove_all(ours.parent_path());
    std::vector<fs::path> mapped;
    const zephlyn::firstrun::ModuleLoader load = [&](const fs::path& p) -> kelo::Expected<std::string, std::string> {
      mapped.push_back(p);
      if (p == ours) {
        fs::remove_all(p.parent_path());
        return kelo::unexpected("could not load " + p.string() +
                                ": cannot open shared object file: No such file or "
                                "directory");
      }
      return std::string("memmap: image");
    };
    testing::internal::CaptureStderr();
    auto loaded = zephlyn::firstrun::load_game_module(ours, load);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(*loaded, theirs);
    const std::vector<fs::path> expected =
        during_the_map ? std::vector<fs::path>{ours, theirs} : std::vector<fs::path>{theirs};
    EXPECT_EQ(mapped, expected);
    EXPECT_NE(err.find("[setup] game module: " + theirs.string() + "\nmemmap: image\n"), std::string::npos) << err;
  }
  // Nothing else in the cache: the module is missing, and the text says what may have taken it.
  fs::remove_all(cache);
  const fs::path gone = cached_module(cache, "z1", "a module");
  fs::remove(gone);
  testing::internal::CaptureStderr();
  auto loaded =
      zephlyn::firstrun::load_game_module(gone, [](const fs::path&) -> kelo::Expected<std::string, std::string> {
        ADD_FAILURE() << "a missing module was mapped";
        return std::string();
      });
  (void)testing::internal::GetCapturedStderr();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message.rfind("Zephlyn couldn't read its game file. Your antivirus software may have "
                                         "blocked or quarantined it.",
                                         0),
            0u)
      << loaded.error().message;
  // Printed (a run without the build-failed screen), so without a Retry to press.
  EXPECT_NE(loaded.error().message.find(" and start Zephlyn again.\n\n("), std::string::npos) << loaded.error().message;
  EXPECT_TRUE(loaded.error().retry_hint);
}

// A cached module whose bytes are not the ones its build recorded is refused before it is mapped.
TEST_F(FirstRunTest, ACachedModuleThatIsNotWhatItsBuildRecordedIsNotMapped) {
  const fs::path module = cached_module(log().parent_path(), "z1", "the module as built");
  { std::ofstream(module, std::ios::binary | std::ios::in | std::ios::out) << "THE"; }
  testing::internal::CaptureStderr();
  auto loaded =
      zephlyn::firstrun::load_game_module(module, [](const fs::path&) -> kelo::Expected<std::string, std::string> {
        ADD_FAILURE() << "a damaged module was mapped";
        return std::string();
      });
  (void)testing::internal::GetCapturedStderr();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message.rfind("Zephlyn's game module is damaged (the file is cut short, changed or is not "
                                         "a game module). Zephlyn builds it again;",
                                         0),
            0u)
      << loaded.error().message;
  EXPECT_NE(
      loaded.error().message.find("(could not load " + module.string() + ": the file is damaged (its SHA-256 is "),
      std::string::npos)
      << loaded.error().message;
  EXPECT_FALSE(loaded.error().retry_hint);
}

// A module of the cache that goes away while it loads is looked up again for the toolchain version
// that the first lookup went by: the newer module of another version is not loaded in its place, so a
// compiler update still builds anew.
TEST_F(FirstRunTest, AModuleLookedUpAgainIsOfTheToolchainTheLookupWentBy) {
  const fs::path zig = dir_ / "zig";
  { std::ofstream(zig) << "#!/bin/sh\n[ \"$1\" = version ] && echo z2\n"; }
  fs::permissions(zig, fs::perms::owner_all);
  setenv("KELO_ZIG", zig.c_str(), 1);
  const fs::path cache = log().parent_path();
  const fs::path older = cached_module(cache, "z1", "the earlier compiler's module");
  const fs::path ours = cached_module(cache, "z2", "our module");
  const auto t = fs::file_time_type::clock::now();
  fs::last_write_time(older, t);
  fs::last_write_time(ours, t - std::chrono::seconds(10));
  ASSERT_EQ(zephlyn::firstrun::cached_game_module(), std::optional<fs::path>(ours));
  std::vector<fs::path> mapped;
  testing::internal::CaptureStderr();
  auto loaded =
      zephlyn::firstrun::load_game_module(ours, [&](const fs::path& p) -> kelo::Expected<std::string, std::string> {
        mapped.push_back(p);
        fs::remove_all(p.parent_path());
        return kelo::unexpected("could not load " + p.string() + ": No such file or directory");
      });
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(mapped, std::vector<fs::path>{ours});
  ASSERT_FALSE(loaded) << *loaded;
  EXPECT_TRUE(loaded.error().retry_hint);
}

// What a module that fails its check means for the player comes from the check's verdict, not from the
// words of its text: a cache folder named with the loader's own words changes nothing.
TEST_F(FirstRunTest, AModuleThatFailsItsCheckIsToldByTheVerdictWhateverItsPathSays) {
  const fs::path data = dir_ / "address range taken" / "data";
  fs::create_directories(data);
  setenv("KELO_DATA_DIR", data.c_str(), 1);
  const fs::path cache = data / "cache";
  const std::string damaged =
      "Zephlyn's game module is damaged (the file is cut short, changed or is not a game "
      "module). Zephlyn builds it again;";
  const struct {
    const char* name;
    std::function<void(const fs::path& module)> make;
    std::string message;
    // For a module that passes its check: what the loader then says, after the module's path.
    const char* loader_says = nullptr;
  } cases[] = {
      {"changed since its build",
       [](const fs::path& m) { std::ofstream(m, std::ios::binary | std::ios::in | std::ios::out) << "THE"; }, damaged},
      {"no digest recorded", [](const fs::path& m) { std::ofstream(m.parent_path() / "build.json") << "{}\n"; },
       damaged},
      {"a folder where the module belongs",
       [](const fs::path& m) {
         fs::remove(m);
         fs::create_directories(m);
       },
       "Zephlyn couldn't start its game module."},
      {"whole, and the loader refuses it", [](const fs::path&) {}, damaged, ": invalid ELF header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(cache);
    const fs::path module = cached_module(cache, "z1", "the module as built");
    c.make(module);
    testing::internal::CaptureStderr();
    auto loaded = zephlyn::firstrun::load_game_module(
        module, [&](const fs::path& path) -> kelo::Expected<std::string, std::string> {
          if (c.loader_says) return kelo::unexpected("could not load " + path.string() + c.loader_says);
          ADD_FAILURE() << "a module that failed its check was mapped";
          return std::string();
        });
    (void)testing::internal::GetCapturedStderr();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message.rfind(c.message, 0), 0u) << loaded.error().message;
    EXPECT_FALSE(loaded.error().retry_hint);
  }
}

// The toolchain's version, asked while the program starts: a first run's lookup (nothing in the cache)
// does not wait for it, and the build takes its answer instead of asking again.
TEST_F(FirstRunTest, AFirstRunAsksTheToolchainOnceAndItsLookupDoesNotWait) {
  const fs::path zig = dir_ / "zig", go = dir_ / "go", asked = dir_ / "asked.txt";
  {
    std::ofstream(zig) << "#!/bin/sh\ncase \"$1\" in\nversion) echo asked >> '" << asked.string() << "'; while [ ! -e '"
                       << go.string()
                       << "' ]; do sleep 0.01; done; echo 9.9-fake;;\n*) echo 'no compiler here' >&2; exit 1;;\nesac\n";
  }
  fs::permissions(zig, fs::perms::owner_all);
  setenv("KELO_ZIG", zig.c_str(), 1);
  setenv("KELO_DECOMP_ZIP", KELO_DEMO_SOURCE_ZIP, 1);
  zephlyn::firstrun::start_toolchain_query();
  auto lookup = std::async(std::launch::async, [] { return zephlyn::firstrun::cached_game_module(); });
  const std::future_status looked = lookup.wait_for(std::chrono::seconds(60));
  { std::ofstream(go) << "go\n"; }  // the toolchain answers from here on
  ASSERT_EQ(looked, std::future_status::ready) << "the lookup waited for the toolchain";
  EXPECT_FALSE(lookup.get());

  auto outcome = zephlyn::firstrun::first_run({});
  unsetenv("KELO_DECOMP_ZIP");
  ASSERT_FALSE(outcome);  // the stand-in compiles nothing
  EXPECT_EQ(read_all(asked), "asked\n");
  // The build went on to the compiles, in a folder named by the answer.
  const std::string text = read_all(log());
  EXPECT_NE(text.find("9.9-fake"), std::string::npos) << text;
  EXPECT_NE(text.find("no compiler here"), std::string::npos) << text;
}

// A toolchain that never tells its version: the query asked at the start is stopped at its limit (here
// shortened from its seconds), the build takes that as the answer instead of asking again, and the
// player reads that the compiler did not answer.
TEST_F(FirstRunTest, AToolchainThatDoesNotAnswerIsAskedOnceAndSaidSo) {
  const fs::path zig = dir_ / "zig", asked = dir_ / "asked.txt";
  {
    std::ofstream(zig) << "#!/bin/sh\ncase \"$1\" in\nversion) echo asked >> '" << asked.string()
                       << "'; exec sleep 300;;\nesac\nexit 1\n";
  }
  fs::permissions(zig, fs::perms::owner_all);
  setenv("KELO_ZIG", zig.c_str(), 1);
  setenv("KELO_DECOMP_ZIP", KELO_DEMO_SOURCE_ZIP, 1);
  zephlyn::firstrun::set_toolchain_version_limit(std::chrono::milliseconds(300));
  zephlyn::firstrun::start_toolchain_query();
  auto outcome = zephlyn::firstrun::first_run({});
  unsetenv("KELO_DECOMP_ZIP");
  zephlyn::firstrun::set_toolchain_version_limit(kelo_cbuild::build::VERSION_LIMIT);
  ASSERT_FALSE(outcome);
  // KELO_ZIG names the toolchain: the texts name it as such.
  EXPECT_EQ(outcome.error().message,
            "The compiler that KELO_ZIG names (" + zig.string() +
                ") didn't answer when Zephlyn asked for its version, so Zephlyn stopped it. Antivirus software that "
                "holds programs while it scans them can cause this: allow it in your antivirus, then try again; if it "
                "keeps happening, check that KELO_ZIG names a working zig toolchain, or unset it so that Zephlyn uses "
                "its own.");
  EXPECT_EQ(read_all(asked), "asked\n");
  // It printed nothing: the runner's text ends the line.
  const std::string text = read_all(log());
  EXPECT_NE(text.find("\n\nthe toolchain did not answer when asked for its version: " + zig.string() +
                      " version timed out after 0.3 s and was stopped\n"),
            std::string::npos)
      << text;
}

// A version step that gives no version is told by what became of it, to the player and on stderr and in
// build.log, where what it printed follows, each of its lines marked as its own (its control bytes
// escaped), so that none of them can pass for a line of ours.
TEST_F(FirstRunTest, AVersionStepThatGivesNoVersionIsToldByWhatBecameOfIt) {
  const fs::path zig = dir_ / "zig";
  const std::string name = "The compiler that KELO_ZIG names (" + zig.string() + ")";
  const std::string check =
      " Check that KELO_ZIG names a working zig toolchain, or unset it so that Zephlyn uses its own, then try again.";
  const struct {
    const char* name;
    std::string version;
    std::string message;
    std::string detail;
  } cases[] = {
      {"it floods with NUL bytes", "exec cat /dev/zero",
       "When Zephlyn asked the compiler that KELO_ZIG names (" + zig.string() +
           ") for its version, it answered with more than 4096 bytes, far too long to be a version, so Zephlyn "
           "stopped it. It may be another program." +
           check,
       "the toolchain answered with more than 4096 bytes when asked for its version, too long to be one: " +
           zig.string() + " version printed more than 4096 bytes and was stopped:\n  | \\x00\\x00"},
      {"it prints nothing", "exit 0",
       name + " gave no version when Zephlyn asked for it, so it can't build the game." + check,
       "the toolchain gave no version: " + zig.string() + " version exited with 0 and printed nothing\n"},
      {"it crashes", "ulimit -c 0; kill -SEGV $$",
       name + " crashed or was killed when Zephlyn asked for its version, so it can't build the game." + check,
       "the toolchain was ended by a signal when asked for its version: " + zig.string() +
           " version failed (signal: 11)\n"},
      {"it fails with lines that would pass for ours", "printf 'x\\nFORGED: ROM: /etc/passwd\\n' >&2; exit 2",
       name + " failed when Zephlyn asked for its version, so it can't build the game." + check,
       "the toolchain failed when asked for its version: " + zig.string() +
           " version failed (exit code: 2):\n  | x\n  | FORGED: ROM: /etc/passwd\n"},
  };
  setenv("KELO_ZIG", zig.c_str(), 1);
  setenv("KELO_DECOMP_ZIP", KELO_DEMO_SOURCE_ZIP, 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    { std::ofstream(zig) << "#!/bin/sh\ncase \"$1\" in\nversion) " << c.version << ";;\nesac\nexit 1\n"; }
    fs::permissions(zig, fs::perms::owner_all);
    testing::internal::CaptureStderr();
    auto outcome = zephlyn::firstrun::first_run({});
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, c.message);
    for (const auto& [where, text] :
         {std::pair<const char*, std::string>{"stderr", err}, {"build.log", read_all(log())}}) {
      SCOPED_TRACE(where);
      EXPECT_EQ(text.find('\0'), std::string::npos);
      EXPECT_NE(text.find(c.detail), std::string::npos) << text.substr(0, 600);
      EXPECT_EQ(("\n" + text).find("\nFORGED"), std::string::npos) << text;
    }
  }
  unsetenv("KELO_DECOMP_ZIP");
}

// A stand-in toolchain at dir/zig that builds the demo's module: `version` runs the shell text `version`
// (by default it answers "9.9-fake"), `clang` writes an empty object, `ld.lld` copies the demo's module
// to its output and writes the map.
fs::path building_toolchain(const fs::path& dir, const std::string& version = "echo 9.9-fake") {
  const fs::path zig = dir / "zig";
  {
    std::ofstream(zig) << "#!/bin/sh\ncase \"$1\" in\nversion) " << version
                       << ";;\n"
                          "clang) out=; while [ $# -gt 0 ]; do [ \"$1\" = -o ] && out=$2; shift; done; : > \"$out\";;\n"
                          "ld.lld) out=; while read -r l; do l=${l#\\\"}; l=${l%\\\"}; [ \"$next\" = o ] && out=$l; "
                          "next=; [ \"$l\" = -o ] && next=o; case \"$l\" in -Map=*) : > \"${l#-Map=}\";; esac; done < "
                          "\"${2#@}\"; cp '"
                       << DEMO_MODULE << "' \"$out\";;\nesac\n";
  }
  fs::permissions(zig, fs::perms::owner_all);
  return zig;
}

// A compile or a link that fails for want of room (its words, or a kill on a drive all but full) is told
// as the full drive it is, not with every likely cause of a write that failed.
TEST_F(FirstRunTest, AToolThatFindsTheDriveFullIsToldAsAFullDrive) {
  struct Drive : kelo_sys::FileOps {
    int statvfs(const char* path, struct statvfs* st) override {
      const int r = kelo_sys::FileOps::statvfs(path, st);
      st->f_frsize = 4096;
      st->f_bavail = 0;
      return r;
    }
  } full;
  const fs::path zig = dir_ / "zig";
  setenv("KELO_ZIG", zig.c_str(), 1);
  setenv("KELO_DECOMP_ZIP", KELO_DEMO_SOURCE_ZIP, 1);
  const struct {
    const char* name;
    std::string clang, link;  // what the stand-in's compile and link do
  } cases[] = {
      {"a compile that says so", "echo 'error: unable to write x.o: No space left on device' >&2; exit 1", ""},
      {"a link killed on a full drive",
       "out=; while [ $# -gt 0 ]; do [ \"$1\" = -o ] && out=$2; shift; done; : > \"$out\"",
       "ulimit -c 0; kill -BUS $$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::ofstream(zig) << "#!/bin/sh\ncase \"$1\" in\nversion) echo 9.9-fake;;\nclang) " << c.clang << ";;\nld.lld) "
                         << c.link << ";;\nesac\n";
    }
    fs::permissions(zig, fs::perms::owner_all);
    kelo_sys::ScopedFileOps scoped(full);
    testing::internal::CaptureStderr();
    auto outcome = zephlyn::firstrun::first_run({});
    (void)testing::internal::GetCapturedStderr();
    ASSERT_FALSE(outcome);
    const std::string& message = outcome.error().message;
    EXPECT_EQ(message.substr(0, message.find("\n\n")),
              "Zephlyn couldn't write its files to " + log().parent_path().string() +
                  ": the drive is full. Please make about 200 MB free on it, then try again.");
  }
  unsetenv("KELO_DECOMP_ZIP");
}

// The screen and build.log name the compile stage as the first compile starts and the link stage as the
// link starts, not once a step of theirs has ended: each tool's first call keeps a copy of build.log as it
// stands then, and a stage reported to the screen finds no call of its tool yet.
TEST_F(FirstRunTest, TheCompileAndLinkStagesAreNamedAsTheirStepsStart) {
  const fs::path zig = dir_ / "zig", at_compile = dir_ / "log-at-compile", at_link = dir_ / "log-at-link";
  {
    std::ofstream(zig) << "#!/bin/sh\ncase \"$1\" in\nversion) echo 9.9-fake;;\n"
                          "clang) [ -e '"
                       << at_compile.string() << "' ] || cp '" << log().string() << "' '" << at_compile.string()
                       << "'; out=; while [ $# -gt 0 ]; do [ \"$1\" = -o ] && out=$2; shift; done; : > \"$out\";;\n"
                          "ld.lld) cp '"
                       << log().string() << "' '" << at_link.string() << "'; exit 1;;\nesac\n";
  }
  fs::permissions(zig, fs::perms::owner_all);
  setenv("KELO_ZIG", zig.c_str(), 1);
  setenv("KELO_DECOMP_ZIP", KELO_DEMO_SOURCE_ZIP, 1);
  std::vector<std::string> reported;  // each stage as the screen first heard of it
  Stage last = Stage::FindZig;
  const zephlyn::firstrun::Accepted accepted = [&](float, Stage stage) {
    if (stage == last) return;
    last = stage;
    if (stage == Stage::Compile)
      reported.push_back(fs::exists(at_compile) ? "compile, after a compile ran" : "compile");
    if (stage == Stage::Link) reported.push_back(fs::exists(at_link) ? "link, after the link ran" : "link");
  };
  testing::internal::CaptureStderr();
  auto outcome = zephlyn::firstrun::first_run(accepted);
  (void)testing::internal::GetCapturedStderr();
  unsetenv("KELO_DECOMP_ZIP");
  ASSERT_FALSE(outcome);  // the stand-in's link fails
  EXPECT_EQ(reported, (std::vector<std::string>{"compile", "link"}));
  const std::string compiling = read_all(at_compile), linking = read_all(at_link);
  EXPECT_NE(compiling.find("s Compile\n"), std::string::npos) << compiling;
  EXPECT_NE(linking.find("s Link\n"), std::string::npos) << linking;
}

// A module that fails to load names a log only when one holds the failure: the failure of the module
// that this process's first run built goes into that run's build.log, and any other failure names none
// (a log that is there was written for something else).
TEST_F(FirstRunTest, ALoadFailureNamesTheLogOnlyOfTheRunThatBuiltTheModule) {
  setenv("KELO_ZIG", building_toolchain(dir_).c_str(), 1);
  setenv("KELO_DECOMP_ZIP", KELO_DEMO_SOURCE_ZIP, 1);
  testing::internal::CaptureStderr();
  auto built = zephlyn::firstrun::first_run({});
  (void)testing::internal::GetCapturedStderr();
  unsetenv("KELO_DECOMP_ZIP");
  ASSERT_TRUE(built) << built.error().message << "\n" << read_all(log());
  const zephlyn::firstrun::ModuleLoader refused = [](const fs::path& p) -> kelo::Expected<std::string, std::string> {
    return kelo::unexpected(p.string() + ": import #3 unknown to this exe; delete it to rebuild");
  };
  testing::internal::CaptureStderr();
  auto ours = zephlyn::firstrun::load_game_module(*built, refused, zephlyn::firstrun::ShownOn::Screen);
  ASSERT_FALSE(ours);
  EXPECT_EQ(ours.error().log, log());
  const std::string text = read_all(log());
  EXPECT_TRUE(text.ends_with("s FAILED: " + ours.error().message + "\n\n" + built->string() +
                             ": import #3 unknown to this exe; delete it to rebuild\n"))
      << text;

  // Another module of the cache, which no run of this process built: the log there is not its own.
  const fs::path other = cached_module(log().parent_path(), "z1", "another module");
  auto theirs = zephlyn::firstrun::load_game_module(other, refused);
  (void)testing::internal::GetCapturedStderr();
  ASSERT_FALSE(theirs);
  EXPECT_TRUE(theirs.error().log.empty()) << theirs.error().log;
  EXPECT_EQ(theirs.error().details_text(), theirs.error().message);
  EXPECT_EQ(read_all(log()), text);

  // A later first run that fails before it builds writes a log of its own, which holds nothing of the
  // module the first run built: that module's failure names no log, and is added to none.
  setenv("KELO_ZIG", (dir_ / "no-zig").c_str(), 1);
  testing::internal::CaptureStderr();
  auto failed = zephlyn::firstrun::first_run({});
  auto older = zephlyn::firstrun::load_game_module(*built, refused);
  (void)testing::internal::GetCapturedStderr();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().log, log());
  const std::string failed_log = read_all(log());
  EXPECT_NE(failed_log, text);
  ASSERT_FALSE(older);
  EXPECT_TRUE(older.error().log.empty()) << older.error().log;
  EXPECT_EQ(read_all(log()), failed_log);
}

// A cached module and a toolchain that stops answering: the lookup waits for the version (here a
// limit shortened from its seconds) and takes any version's module; once it has waited a second by its
// clock it says on stderr what it waits for, once, and not before; when the wait gives up it says so,
// and a toolchain stopped for an answer too long to be a version, or for staying stopped by a signal, is
// said as such, on stderr and for the window's notice at the game's start.
TEST_F(FirstRunTest, ALookupThatWaitsForTheToolchainSaysSoAfterASecond) {
  const fs::path hang = dir_ / "hang", fails = dir_ / "fails", floods = dir_ / "floods", stops = dir_ / "stops";
  // `version` hangs while `hang` exists, fails while `fails` does, prints without end while `floods`
  // does and stops itself while `stops` does.
  const fs::path zig = building_toolchain(
      dir_, "[ -e '" + hang.string() + "' ] && exec sleep 300; [ -e '" + fails.string() + "' ] && exit 3; [ -e '" +
                floods.string() + "' ] && exec yes; [ -e '" + stops.string() + "' ] && kill -STOP $$; echo 9.9-fake");
  setenv("KELO_ZIG", zig.c_str(), 1);
  setenv("KELO_DECOMP_ZIP", KELO_DEMO_SOURCE_ZIP, 1);
  auto built = zephlyn::firstrun::first_run({});
  unsetenv("KELO_DECOMP_ZIP");
  ASSERT_TRUE(built) << built.error().message << "\n" << read_all(log());

  const std::string toolchain = "the compiler that KELO_ZIG names (" + zig.string() + ")";
  const std::string told = "[setup] waiting for " + toolchain + " to tell its version (up to 0.3 s)\n";
  const std::string took =
      ") and was stopped; the newest game module in the cache is taken, whichever compiler "
      "version built it\n";
  const std::string gave_up = "[setup] " + toolchain + " did not tell its version within 0.3 s" + took.substr(1);
  const std::string too_long = "[setup] " + toolchain +
                               " answered with more than 4096 bytes when asked for its version, too long to be one," +
                               took.substr(1);
  const std::string held = "[setup] " + toolchain +
                           " was stopped by a signal when asked for its version and did not go on within 1 s, so it "
                           "was ended; the newest game module in the cache is taken, whichever compiler version "
                           "built it\n";
  std::atomic<std::uint64_t> seconds{0};
  const struct {
    const char* name;
    std::function<std::uint64_t()> clock;
    size_t lines;
    const fs::path& compiler;    // the file that makes `zig version` hang, fail, flood or stop itself
    const std::string* stopped;  // the line that says why it was stopped, when it was
    std::chrono::milliseconds limit = std::chrono::milliseconds(300);
  } cases[] = {
      {"a second passes at each reading", [&] { return ++seconds * 1'000'000'000; }, 1, hang, &gave_up},
      {"a clock that stands still", [] { return std::uint64_t{5}; }, 0, hang, &gave_up},
      // A compiler that fails at once was not stopped: nothing is said of a wait.
      {"a compiler that fails at once", [&] { return ++seconds * 1'000'000'000; }, 0, fails, nullptr},
      {"a compiler that floods", [] { return std::uint64_t{5}; }, 0, floods, &too_long},
      // Ended by the stop limit of a second, long before the version's own limit.
      {"a compiler that stops itself", [] { return std::uint64_t{5}; }, 0, stops, &held, std::chrono::seconds(60)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zephlyn::firstrun::set_toolchain_version_limit(c.limit);
    for (const fs::path& p : {hang, fails, floods, stops}) fs::remove(p);
    { std::ofstream(c.compiler) << "\n"; }
    zephlyn::firstrun::set_toolchain_wait_clock(c.clock);
    testing::internal::CaptureStderr();
    const std::optional<fs::path> found = zephlyn::firstrun::cached_game_module();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(found, std::optional<fs::path>(*built));
    const auto count = [&err](const std::string& line) {
      size_t lines = 0;
      for (size_t at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) ++lines;
      return lines;
    };
    EXPECT_EQ(count(told), c.lines) << err;
    EXPECT_EQ(count(gave_up), c.stopped == &gave_up ? 1u : 0u) << err;
    EXPECT_EQ(count(too_long), c.stopped == &too_long ? 1u : 0u) << err;
    EXPECT_EQ(count(held), c.stopped == &held ? 1u : 0u) << err;
    // What the window shows once the game starts: the line, when the lookup went on without the version.
    const std::optional<std::string> notice = zephlyn::firstrun::lookup_notice();
    if (c.stopped) {
      EXPECT_EQ(notice, c.stopped->substr(8, c.stopped->size() - 9));
    } else {
      EXPECT_EQ(notice, std::nullopt);
    }
  }
  zephlyn::firstrun::set_toolchain_wait_clock({});
  zephlyn::firstrun::set_toolchain_version_limit(kelo_cbuild::build::VERSION_LIMIT);
}

// The window's wait for the start's lookup of a cached module while the toolchain has not answered:
// a look at the lookup never waits; once the wait has taken a second by its clock the screen says what
// it waits for and for how long at most, as stderr does; the lookup has the module once the toolchain
// answers, or once its limit has stopped it.
TEST_F(FirstRunTest, TheWindowsWaitForTheCachedModuleShowsWhatItWaitsForUntilTheLookupHasIt) {
  const fs::path go = dir_ / "go";
  const fs::path zig =
      building_toolchain(dir_, "while [ ! -e '" + go.string() + "' ]; do sleep 0.01; done; echo 9.9-fake");
  setenv("KELO_ZIG", zig.c_str(), 1);
  setenv("KELO_DECOMP_ZIP", KELO_DEMO_SOURCE_ZIP, 1);
  { std::ofstream(go) << "go\n"; }
  auto built = zephlyn::firstrun::first_run({});
  unsetenv("KELO_DECOMP_ZIP");
  ASSERT_TRUE(built) << built.error().message << "\n" << read_all(log());

  std::atomic<std::uint64_t> seconds{0};
  zephlyn::firstrun::set_toolchain_wait_clock([&] { return ++seconds * 1'000'000'000; });
  const std::string gave_up =
      "[setup] the compiler that KELO_ZIG names (" + zig.string() + ") did not tell its version within";
  for (const bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "the toolchain answers" : "its limit stops it");
    fs::remove(go);
    zephlyn::firstrun::set_toolchain_version_limit(answers ? std::chrono::seconds(60) : std::chrono::milliseconds(300));
    testing::internal::CaptureStderr();
    zephlyn::firstrun::ModuleWait wait(std::make_shared<zephlyn::firstrun::ModuleLookup>());
    if (answers) {
      EXPECT_FALSE(wait.poll());
      const std::string notice =
          "Waiting for the compiler that KELO_ZIG names (" + zig.string() + ") to tell its version (up to 60 s)";
      EXPECT_EQ(wait.notice(), notice);
      wait.gui.pass(1280, 720, 1.0f, [&] { zephlyn::firstrun::module_wait_screen(wait.gui, wait.notice()); });
      const std::vector<std::string>& texts = wait.gui.drawn().texts;
      EXPECT_NE(std::find(texts.begin(), texts.end(), notice), texts.end());
      std::ofstream(go) << "go\n";
    }
    const bool done = kelo_test::wait_until([&] { return wait.poll(); }, std::chrono::seconds(60));
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(done) << err;
    EXPECT_EQ(wait.module(), std::optional<fs::path>(*built));
    EXPECT_EQ(err.find(gave_up) != std::string::npos, !answers) << err;
    if (answers) {
      EXPECT_NE(err.find("[setup] waiting for the compiler that KELO_ZIG names ("), std::string::npos) << err;
    }
  }
  zephlyn::firstrun::set_toolchain_wait_clock({});
  zephlyn::firstrun::set_toolchain_version_limit(kelo_cbuild::build::VERSION_LIMIT);
}

// A wake-up of the setup worker that notes each new notice on the screen in `shown` and, at each,
// does `then`.
zephlyn::firstrun::Wake noting_notices(zephlyn::firstrun::SetupShared& shared, std::vector<std::string>& shown,
                                       std::function<void()> then) {
  return [&shared, &shown, then = std::move(then)] {
    std::lock_guard g(shared.mutex);
    if (shared.notice.empty() || (!shown.empty() && shown.back() == shared.notice)) return;
    shown.push_back(shared.notice);
    then();
  };
}

// The first run's build that waits for the toolchain's version (the start's query, or one asked by a
// Retry's build) says what it waits for and for how long at most, once it has waited a second by its
// clock: on stderr, in build.log and on the screen, until the build goes on.
TEST_F(FirstRunTest, AFirstRunThatWaitsForTheToolchainSaysSo) {
  const fs::path zig = dir_ / "zig", go = dir_ / "go";
  {
    std::ofstream(zig) << "#!/bin/sh\ncase \"$1\" in\nversion) while [ ! -e '" << go.string()
                       << "' ]; do sleep 0.01; done; echo 9.9-fake;;\n*) echo 'no compiler here' >&2; exit 1;;\nesac\n";
  }
  fs::permissions(zig, fs::perms::owner_all);
  setenv("KELO_ZIG", zig.c_str(), 1);
  setenv("KELO_DECOMP_ZIP", KELO_DEMO_SOURCE_ZIP, 1);
  std::atomic<std::uint64_t> seconds{0};
  zephlyn::firstrun::set_toolchain_wait_clock([&] { return ++seconds * 1'000'000'000; });
  const std::string line =
      "waiting for the compiler that KELO_ZIG names (" + zig.string() + ") to tell its version (up to 10 s)";
  for (const bool at_the_start : {true, false}) {
    SCOPED_TRACE(at_the_start ? "asked at the start" : "asked by the build");
    fs::remove(go);
    if (at_the_start) zephlyn::firstrun::start_toolchain_query();
    auto shared = std::make_shared<zephlyn::firstrun::SetupShared>();
    std::vector<std::string> shown;
    // The toolchain answers once there is a notice.
    const zephlyn::firstrun::Wake wake = noting_notices(*shared, shown, [&] { std::ofstream(go) << "go\n"; });
    testing::internal::CaptureStderr();
    zephlyn::firstrun::setup_worker(shared, wake);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(shared->outcome);
    ASSERT_FALSE(*shared->outcome);  // the stand-in compiles nothing
    EXPECT_EQ(shown, std::vector<std::string>{"W" + line.substr(1)});
    EXPECT_EQ(shared->notice, "") << "the notice outlived the wait";
    EXPECT_NE(err.find("[setup] " + line + "\n"), std::string::npos) << err;
    const std::string text = read_all(log());
    EXPECT_NE(text.find("s " + line + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("9.9-fake"), std::string::npos) << text;
  }
  unsetenv("KELO_DECOMP_ZIP");
  zephlyn::firstrun::set_toolchain_wait_clock({});
}

// Another Zephlyn that holds the install lock of the cache's game folder: once the first run's install
// has waited a second for it, the wait is on the screen, on stderr and in build.log; the module is
// installed once the lock is let go.
TEST_F(FirstRunTest, AnInstallThatWaitsForAnotherZephlynSaysSo) {
  setenv("KELO_ZIG", building_toolchain(dir_).c_str(), 1);
  setenv("KELO_DECOMP_ZIP", KELO_DEMO_SOURCE_ZIP, 1);
  const fs::path game = log().parent_path() / "game";
  fs::create_directories(game);
  std::optional<kelo_sys::files::LockFile> other = std::move(kelo_sys::files::LockFile::open_folder(game).value());
  ASSERT_EQ(other->try_lock(), kelo_sys::files::LockResult::Locked);
  auto shared = std::make_shared<zephlyn::firstrun::SetupShared>();
  std::vector<std::string> shown;
  // The other Zephlyn lets go once there is a notice.
  const zephlyn::firstrun::Wake wake = noting_notices(*shared, shown, [&] { other.reset(); });
  testing::internal::CaptureStderr();
  zephlyn::firstrun::setup_worker(shared, wake);
  const std::string err = testing::internal::GetCapturedStderr();
  unsetenv("KELO_DECOMP_ZIP");
  ASSERT_TRUE(shared->outcome);
  ASSERT_TRUE(*shared->outcome) << shared->outcome->error().message << "\n" << read_all(log());
  const std::string line = "waiting for another Zephlyn that is installing the game module (up to 60 s)";
  EXPECT_EQ(shown, std::vector<std::string>{"W" + line.substr(1)});
  EXPECT_NE(err.find("[setup] " + line + "\n"), std::string::npos) << err;
  const std::string text = read_all(log());
  EXPECT_NE(text.find("s " + line + "\n"), std::string::npos) << text;
  EXPECT_TRUE(fs::is_regular_file(**shared->outcome));
}

// The data folder deleted while the game is being built: whichever step then fails for want of it (here
// a compile that cannot write its object), the player reads that the folder went away, not that the build
// is one to report; its log went with it, so none is named.
TEST_F(FirstRunTest, ADataFolderThatGoesAwayDuringTheBuildIsSaidSo) {
  const fs::path zig = dir_ / "zig";
  {
    std::ofstream(zig)
        << "#!/bin/sh\ncase \"$1\" in\nversion) echo 9.9-fake;;\nclang) rm -rf '" << (dir_ / "data").string()
        << "'; echo 'error: unable to open output file: No such file or directory' >&2; exit 1;;\nesac\n";
  }
  fs::permissions(zig, fs::perms::owner_all);
  setenv("KELO_ZIG", zig.c_str(), 1);
  setenv("KELO_DECOMP_ZIP", KELO_DEMO_SOURCE_ZIP, 1);
  testing::internal::CaptureStderr();
  auto outcome = zephlyn::firstrun::first_run({});
  (void)testing::internal::GetCapturedStderr();
  unsetenv("KELO_DECOMP_ZIP");
  ASSERT_FALSE(outcome);
  // (The step that failed first is one of the compiles under way, which one varies: a compile that
  // cannot start in a folder that is gone quotes its error after the text.)
  const std::string& message = outcome.error().message;
  EXPECT_EQ(message.substr(0, message.find("\n\n(")),
            "Zephlyn couldn't write its files to " + log().parent_path().string() + ": the folder " +
                (dir_ / "data").string() +
                " went away while the game was being put together (it was moved or deleted). Please leave it in "
                "place and try again.");
  EXPECT_TRUE(outcome.error().log.empty()) << "names a log that is gone: " << outcome.error().log;
}

// A source zip that the player named and that is no zip is told as that zip, not as a download.
TEST_F(FirstRunTest, ADamagedSourceZipIsNamedAsTheZip) {
  setenv("KELO_ZIG", building_toolchain(dir_).c_str(), 1);
  const fs::path zip = dir_ / "source.zip";
  { std::ofstream(zip) << "not a zip\n"; }
  setenv("KELO_DECOMP_ZIP", zip.c_str(), 1);
  testing::internal::CaptureStderr();
  auto outcome = zephlyn::firstrun::first_run({});
  const std::string err = testing::internal::GetCapturedStderr();
  unsetenv("KELO_DECOMP_ZIP");
  ASSERT_FALSE(outcome);
  // Neither stderr nor the log calls it the downloaded source.
  EXPECT_EQ(err.find("downloaded"), std::string::npos) << err;
  EXPECT_EQ(read_all(log()).find("downloaded"), std::string::npos) << read_all(log());
  EXPECT_EQ(outcome.error().message,
            "The source zip " + zip.string() +
                " is incomplete or damaged. Please use a zip of the expected version, or unset KELO_DECOMP_ZIP so "
                "that Zephlyn downloads the source code itself.");
}

TEST_F(FirstRunTest, RetryReloadsAfterALoadFailureWorthRetryingAndRebuildsOtherwise) {
  std::atomic<int> wakes{0};
  FirstRun run([&] { ++wakes; });
  // A built module the system cannot open: the antivirus text, with the retry hint.
  const fs::path gone = dir_ / "game" / "kelogame.so";
  run.built_module = gone;
  run.pending_load = gone;
  EXPECT_FALSE(run.setup_update());
  ASSERT_TRUE(run.failure);
  EXPECT_TRUE(run.failure->retry_hint);
  EXPECT_EQ(run.failure->message.rfind("Zephlyn couldn't read its game file. Your antivirus software may have blocked "
                                       "or quarantined it.",
                                       0),
            0u)
      << run.failure->message;
  EXPECT_NE(run.failure->message.find(" and press Retry.\n\n("), std::string::npos) << run.failure->message;
  EXPECT_TRUE(run.failure->log.empty()) << "names a log that no run of this process wrote: " << run.failure->log;
  run.retry();
  EXPECT_EQ(run.pending_load, gone);
  EXPECT_EQ(wakes.load(), 1);
  EXPECT_TRUE(run.failure) << "the failure stays on screen while the module loads again";
  EXPECT_FALSE(run.setup_update());
  EXPECT_FALSE(fs::exists(log())) << "a reload built something";

  // Any other failure: Retry starts the worker again, which clears the screen and rebuilds.
  run.failure->retry_hint = false;
  run.retry();
  EXPECT_FALSE(run.failure);
  EXPECT_FALSE(run.built_module);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    {
      std::lock_guard g(run.shared->mutex);
      if (run.shared->outcome) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the worker never ended";
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_FALSE(run.setup_update());
  ASSERT_TRUE(run.failure);
  EXPECT_EQ(run.failure->message.rfind("The compiler that KELO_ZIG names (", 0), 0u) << run.failure->message;
  EXPECT_EQ(run.failure->log, log());
  EXPECT_NE(read_all(log()).find("s FAILED: The compiler that KELO_ZIG names ("), std::string::npos);
  EXPECT_GE(wakes.load(), 3);  // the reload, the worker's report and its end
}

}  // namespace
