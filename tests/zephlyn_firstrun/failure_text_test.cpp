// What the player reads for every failure of the first run, one table: each source and build error's
// message, the load error classes (letter case ignored) with their messages and retry hints, and the
// read message that keeps a player's unreadable source apart from a full disk.
#include "zephlyn/firstrun/failure_text.h"

#include "kelo_cbuild/build.h"
#include "kelo_sys/files.h"
#include "zephlyn/firstrun/screen.h"
#include "zephlyn_sys/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>

namespace {

namespace fs = std::filesystem;
using kelo_cbuild::build::BuildError;
using kelo_cbuild::fetch::FetchError;
using namespace zephlyn::firstrun;

const std::string BUILD_FAILED =
    "Building the game failed. Please report this and attach the log file. (If antivirus software removed files "
    "while the game was being built, allowing Zephlyn and trying again may help.)";
const std::string DISK =
    "Zephlyn couldn't write its files to /c. Please check that this drive has about 200 MB free "
    "and that the folder isn't read-only (antivirus software can also block it), then try "
    "again.\n\n(";

BuildError stopped(BuildError e, bool flooded = false, bool stalled = false) {
  e.stopped = true;
  e.flooded = flooded;
  e.stalled = stalled;
  return e;
}

// A tool's failure in a step of the build, with the file of that step.
BuildError in_step(BuildError e, BuildError::Step step, std::string file) {
  e.step = step;
  e.file = std::move(file);
  return e;
}

BuildError ended(BuildError e, BuildError::Ended how) {
  e.ended = how;
  return e;
}

template <class E>
E in_the_way(E e, std::string file) {
  e.in_the_way = std::move(file);
  return e;
}

TEST(FailureText, EverySourceAndBuildError) {
  const fs::path root = "/c";
  using Kind = kelo_cbuild::SourceFrom::Kind;
  // The bundled toolchain, and the player's own that KELO_ZIG names.
  const Toolchain zig{"/z/toolchain/zig/zig", false}, own{"/opt/other/zig", true};
  using Ended = BuildError::Ended;
  const std::string check =
      " Check that KELO_ZIG names a working zig toolchain, or unset it so that Zephlyn uses its own, then try again.";
  struct Case {
    std::string name;
    SetupFailure failure;
    std::string message;
  };
  const Case cases[] = {
      {"download", fetch_failure_text(FetchError::download("timeout"), root),
       "Zephlyn couldn't download the game's source code from GitHub. Please check your internet connection and try "
       "again. If you use a proxy, set the HTTPS_PROXY environment variable."},
      {"status", fetch_failure_text(FetchError::http_status(503), root),
       "GitHub refused the download (HTTP 503). Please report this at https://github.com/zephlyn/zephlyn/issues and "
       "attach the log file."},
      {"mismatch", fetch_failure_text(FetchError::mismatch("src/a.c", "e", "a"), root),
       "The downloaded source code doesn't match the expected version (src/a.c). Please try again; if it keeps "
       "happening, report it with the log file."},
      {"archive", fetch_failure_text(FetchError::archive("x"), root),
       "The downloaded source code was incomplete or damaged. Please try again; if it keeps happening, report it with "
       "the log file."},
      // A source the player named is named, and is not downloaded again.
      {"mismatch, a source zip",
       fetch_failure_text(FetchError::mismatch("src/a.c", "e", "a"), root, {Kind::Zip, "/home/p/\x1bsrc.zip"}),
       "The source zip /home/p/\\x1bsrc.zip doesn't match the expected version (src/a.c). Please use a zip of the "
       "expected version, or unset KELO_DECOMP_ZIP so that Zephlyn downloads the source code itself."},
      {"archive, a source zip", fetch_failure_text(FetchError::archive("x"), root, {Kind::Zip, "/home/p/src.zip"}),
       "The source zip /home/p/src.zip is incomplete or damaged. Please use a zip of the expected version, or unset "
       "KELO_DECOMP_ZIP so that Zephlyn downloads the source code itself."},
      {"mismatch, a source folder",
       fetch_failure_text(FetchError::mismatch("/home/p/src/src/a.c", "e", "a"), root, {Kind::Folder, "/home/p/src"}),
       "The game's source code in /home/p/src doesn't match the expected version (/home/p/src/src/a.c). Please use "
       "the source code of the expected version, or unset KELO_DECOMP_DIR so that Zephlyn downloads it itself."},
      // A write failure whose error carries no code (a tool's words) is told with every likely cause.
      {"fetch write, no code",
       fetch_failure_text(FetchError::io("writing /c/x: No space left on device (os error 28)"), root),
       DISK + "writing /c/x: No space left on device (os error 28))"},
      {"fetch read",
       fetch_failure_text(FetchError::unreadable("/home/p/src.zip", "not a regular file (a folder)"), root),
       "Zephlyn couldn't read the game's source code at /home/p/src.zip. Please check that it is there and readable, "
       "then try again.\n\n(reading /home/p/src.zip: not a regular file (a folder))"},
      // A name from outside (a zip's entry, a file of the player's source, a file in the cache's way)
      // shows its control characters escaped wherever a text names it.
      {"mismatch, a name with a control character",
       fetch_failure_text(FetchError::mismatch("src/a\x1b[2J.c", "e", "a"), root),
       "The downloaded source code doesn't match the expected version (src/a\\x1b[2J.c). Please try again; if it "
       "keeps happening, report it with the log file."},
      {"mismatch, a source folder's file with a control character",
       fetch_failure_text(FetchError::mismatch("/home/p/src/src/a\n.c", "e", "a"), root, {Kind::Folder, "/home/p/src"}),
       "The game's source code in /home/p/src doesn't match the expected version (/home/p/src/src/a\\x0a.c). Please "
       "use the source code of the expected version, or unset KELO_DECOMP_DIR so that Zephlyn downloads it itself."},
      {"fetch read, a name with a control character",
       fetch_failure_text(FetchError::unreadable("/home/p/s\x1brc.zip", "not a regular file (a folder)"), root),
       "Zephlyn couldn't read the game's source code at /home/p/s\\x1brc.zip. Please check that it is there and "
       "readable, then try again.\n\n(reading /home/p/s\\x1brc.zip: not a regular file (a folder))"},
      {"fetch, a file in the way with a control character",
       fetch_failure_text(in_the_way(FetchError::io("/c/decomp: in the way"),
                                     "/c/de\x1b"
                                     "comp"),
                          root),
       "Zephlyn couldn't make its folders in /c: /c/de\\x1bcomp is in the way, where a folder belongs. Please move or "
       "delete it, then try again.\n\n(/c/decomp: in the way)"},
      // The toolchain's texts name the one that was run, and each says what became of it: the bundled one
      // is extracted again, the one that KELO_ZIG names is the player's to check.
      {"toolchain not started", build_failure_text(BuildError::toolchain("t"), root, zig),
       "The bundled compiler (/z/toolchain/zig/zig) couldn't run: it is missing or was blocked, often by antivirus "
       "software. Extract the Zephlyn zip again, or allow Zephlyn in your antivirus, then try again."},
      {"own toolchain not started", build_failure_text(BuildError::toolchain("t"), root, own),
       "The compiler that KELO_ZIG names (/opt/other/zig) couldn't be started: the system wouldn't run it." + check},
      {"toolchain failed", build_failure_text(ended(BuildError::toolchain("t"), Ended::Failed), root, zig),
       "The bundled compiler (/z/toolchain/zig/zig) failed when Zephlyn asked for its version, so it can't build the "
       "game. Its files may be damaged: extract the Zephlyn zip again, then try again."},
      {"own toolchain failed", build_failure_text(ended(BuildError::toolchain("t"), Ended::Failed), root, own),
       "The compiler that KELO_ZIG names (/opt/other/zig) failed when Zephlyn asked for its version, so it can't build "
       "the game." +
           check},
      {"toolchain crashed", build_failure_text(ended(BuildError::toolchain("t"), Ended::Killed), root, zig),
       "The bundled compiler (/z/toolchain/zig/zig) crashed or was killed when Zephlyn asked for its version, so it "
       "can't build the game. Its files may be damaged: extract the Zephlyn zip again, then try again."},
      {"own toolchain crashed", build_failure_text(ended(BuildError::toolchain("t"), Ended::Killed), root, own),
       "The compiler that KELO_ZIG names (/opt/other/zig) crashed or was killed when Zephlyn asked for its version, so "
       "it can't build the game." +
           check},
      {"toolchain without a version",
       build_failure_text(ended(BuildError::toolchain("t"), Ended::NoVersion), root, zig),
       "The bundled compiler (/z/toolchain/zig/zig) gave no version when Zephlyn asked for it, so it can't build the "
       "game. Its files may be damaged: extract the Zephlyn zip again, then try again."},
      {"own toolchain without a version",
       build_failure_text(ended(BuildError::toolchain("t"), Ended::NoVersion), root, own),
       "The compiler that KELO_ZIG names (/opt/other/zig) gave no version when Zephlyn asked for it, so it can't build "
       "the game." +
           check},
      {"toolchain silent", build_failure_text(stopped(BuildError::toolchain("t")), root, zig),
       "The bundled compiler (/z/toolchain/zig/zig) didn't answer when Zephlyn asked for its version, so Zephlyn "
       "stopped it. Antivirus software that holds programs while it scans them can cause this: allow Zephlyn in your "
       "antivirus, or extract the Zephlyn zip again, then try again."},
      {"own toolchain silent", build_failure_text(stopped(BuildError::toolchain("t")), root, own),
       "The compiler that KELO_ZIG names (/opt/other/zig) didn't answer when Zephlyn asked for its version, so "
       "Zephlyn stopped it. Antivirus software that holds programs while it scans them can cause this: allow it in "
       "your antivirus, then try again; if it keeps happening, check that KELO_ZIG names a working zig toolchain, or "
       "unset it so that Zephlyn uses its own."},
      // An answer too long to be a version was an answer: the compiler did not fail to answer.
      {"toolchain flooding", build_failure_text(stopped(BuildError::toolchain("t"), true), root, zig),
       "When Zephlyn asked the bundled compiler (/z/toolchain/zig/zig) for its version, it answered with more than "
       "4096 bytes, far too long to be a version, so Zephlyn stopped it. The file may be damaged or another program: "
       "extract the Zephlyn zip again, then try again."},
      {"own toolchain flooding", build_failure_text(stopped(BuildError::toolchain("t"), true), root, own),
       "When Zephlyn asked the compiler that KELO_ZIG names (/opt/other/zig) for its version, it answered with more "
       "than 4096 bytes, far too long to be a version, so Zephlyn stopped it. It may be another program." +
           check},
      // One that stopped itself answered nobody, but not for want of time.
      {"toolchain stopped", build_failure_text(stopped(BuildError::toolchain("t"), false, true), root, zig),
       "The bundled compiler (/z/toolchain/zig/zig) was stopped by a signal when Zephlyn asked for its version and "
       "didn't go on, so Zephlyn ended it. Try again; if it stops again, extract the Zephlyn zip again."},
      {"own toolchain stopped", build_failure_text(stopped(BuildError::toolchain("t"), false, true), root, own),
       "The compiler that KELO_ZIG names (/opt/other/zig) was stopped by a signal when Zephlyn asked for its version "
       "and didn't go on, so Zephlyn ended it. Try again; if it stops again, check that KELO_ZIG names a working zig "
       "toolchain, or unset it so that Zephlyn uses its own."},
      {"compile", build_failure_text(BuildError::compile("a.c", "e"), root, zig), BUILD_FAILED},
      {"link", build_failure_text(BuildError::link("l"), root, zig), BUILD_FAILED},
      {"patches", build_failure_text(BuildError::patches("p"), root, zig), BUILD_FAILED},
      {"tool", build_failure_text(BuildError::tool("t"), root, zig), BUILD_FAILED},
      // A compile or another tool of the build that stayed stopped, or ran past its limit, ended the
      // build: the step is named, and nothing is asked of the game's source.
      {"compile stopped",
       build_failure_text(stopped(BuildError::compile("/b/tree/src/a.c", "e"), false, true), root, zig),
       "Building the game stopped while compiling a.c: the compiler was stopped and didn't go on, so "
       "Zephlyn ended the build. Please try again; if it happens again, report it and attach the log file."},
      {"compile too long", build_failure_text(stopped(BuildError::compile("/b/tree/src/a.c", "e")), root, zig),
       "Building the game stopped while compiling a.c: the compiler took longer than its time limit, so "
       "Zephlyn ended the build. Please try again; if it happens again, report it and attach the log file."},
      // The shim's compile and the link are named with their tool and their file.
      {"shim too long",
       build_failure_text(
           stopped(in_step(BuildError::tool("t"), BuildError::Step::Compile, "/b/kit/dylib/kelo_dll_shim.c")), root,
           zig),
       "Building the game stopped while compiling kelo_dll_shim.c: the compiler took longer than its time limit, so "
       "Zephlyn ended the build. Please try again; if it happens again, report it and attach the log file."},
      {"link stopped",
       build_failure_text(
           stopped(in_step(BuildError::tool("t"), BuildError::Step::Link, "/b/game/kelogame.so"), false, true), root,
           zig),
       "Building the game stopped while linking kelogame.so: the linker was stopped and didn't go on, so Zephlyn "
       "ended the build. Please try again; if it happens again, report it and attach the log file."},
      {"link too long",
       build_failure_text(stopped(in_step(BuildError::tool("t"), BuildError::Step::Link, "/b/game/kelogame.so")), root,
                          zig),
       "Building the game stopped while linking kelogame.so: the linker took longer than its time limit, so Zephlyn "
       "ended the build. Please try again; if it happens again, report it and attach the log file."},
      {"tool stopped in a step not known", build_failure_text(stopped(BuildError::tool("t"), false, true), root, zig),
       "Building the game stopped in one of its steps: one of its tools was stopped and didn't go on, so Zephlyn "
       "ended the build. Please try again; if it happens again, report it and attach the log file."},
      {"compile flooding", build_failure_text(stopped(BuildError::compile("/b/tree/src/a.c", "e"), true), root, zig),
       "Building the game stopped while compiling a.c: the compiler printed more than 64 MiB, far more than a build "
       "prints, so Zephlyn ended the build. Please try again; if it happens again, report it and attach the log "
       "file."},
      {"kit", build_failure_text(BuildError::kit("k"), root, zig), BUILD_FAILED},
      // A step of the player's own toolchain that fails is that toolchain's failure, which the text
      // names and asks them to check; the kit and the patches are the program's own.
      {"own compile",
       build_failure_text(BuildError::compile("/b/tree/src/a.c", "e"), root, {"/opt/\x1b[2Jother/zig", true}),
       "The compiler that KELO_ZIG names (/opt/\\x1b[2Jother/zig) failed while compiling a.c, so the game couldn't "
       "be built." +
           check},
      {"own link",
       build_failure_text(in_step(BuildError::tool("t"), BuildError::Step::Link, "/b/game/kelogame.so"), root, own),
       "The compiler that KELO_ZIG names (/opt/other/zig) failed while linking kelogame.so, so the game couldn't be "
       "built." +
           check},
      {"own link without its module", build_failure_text(BuildError::link("l"), root, own),
       "The compiler that KELO_ZIG names (/opt/other/zig) failed while linking kelogame.so, so the game couldn't be "
       "built." +
           check},
      {"own tool in a step not known", build_failure_text(BuildError::tool("t"), root, own),
       "The compiler that KELO_ZIG names (/opt/other/zig) failed in one of its steps, so the game couldn't be "
       "built." +
           check},
      {"own compile too long", build_failure_text(stopped(BuildError::compile("/b/tree/src/a.c", "e")), root, own),
       "Building the game stopped while compiling a.c: the compiler took longer than its time limit, so Zephlyn "
       "ended the build. Please try again; if it happens again, check that KELO_ZIG names a working zig toolchain, "
       "or unset it so that Zephlyn uses its own."},
      {"own toolchain, the kit", build_failure_text(BuildError::kit("k"), root, own), BUILD_FAILED},
      {"own toolchain, the patches", build_failure_text(BuildError::patches("p"), root, own), BUILD_FAILED},
      {"build io, no code", build_failure_text(BuildError::io("/c/b: Permission denied (os error 13)"), root, zig),
       DISK + "/c/b: Permission denied (os error 13))"},
      // A file where a folder of the cache belongs is no full or read-only disk: the text names it.
      {"build, a file in the way",
       build_failure_text(in_the_way(BuildError::io("/c/game is in the way, where a folder of the cache belongs, and "
                                                    "could not be moved aside: Read-only file system (os error 30)"),
                                     "/c/game"),
                          root, zig),
       "Zephlyn couldn't make its folders in /c: /c/game is in the way, where a folder belongs. Please move or "
       "delete it, then try again.\n\n(/c/game is in the way, where a folder of the cache belongs, and could not "
       "be moved aside: Read-only file system (os error 30))"},
      {"fetch, a file in the way",
       fetch_failure_text(in_the_way(FetchError::io("/c/decomp: /home is in the way, where a folder belongs"), "/home"),
                          root),
       "Zephlyn couldn't make its folders in /c: /home is in the way, where a folder belongs. Please move or delete "
       "it, then try again.\n\n(/c/decomp: /home is in the way, where a folder belongs)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.failure.message, c.message);
    EXPECT_FALSE(c.failure.retry_hint);
    // The run that logged the error names its log; the text alone names none.
    EXPECT_TRUE(c.failure.log.empty()) << c.failure.log;
  }
  EXPECT_EQ(write_message(root, "e", false),
            "Zephlyn couldn't write its files to /c. Please check that this drive has about 200 MB free and that the "
            "folder isn't read-only, then try again.\n\n(e)");
}

// The owner of one folder as the system's stat says it, for the text of a folder that refused a change.
struct OwnedBy : kelo_sys::FileOps {
  std::string folder;
  uid_t uid = 0;
  int stat(const char* path, struct stat* st) override {
    const int r = kelo_sys::FileOps::stat(path, st);
    if (r == 0 && path == folder) st->st_uid = uid;
    return r;
  }
};

// An install that the file system refuses is told by the cause the error's code gives, naming the folder
// it could not change (the game folder, or the module's own folder that is there), not the cache root
// with a full drive's words: a read-only file system; no permission, with whose the folder is; a folder
// the system keeps from being changed; a folder gone meanwhile; the space text only for a full drive or
// quota.
TEST(FailureText, AnInstallThatTheFileSystemRefusesIsToldByItsCause) {
  const zephlyn_test::TempDir scratch;
  const fs::path root = scratch / "cache";
  const fs::path module_dir = root / "game" / "k";
  // uid 0 is root's; running as root, nobody's (65534) is another user's with a name.
  const bool as_root = ::geteuid() == 0;
  const uid_t named_uid = as_root ? 65534 : 0;
  const std::string named_user = as_root ? "nobody" : "root";
  const struct {
    const char* name;
    int code;
    std::optional<uid_t> owner;  // the owner the refusing folder is given
    // The text after "Zephlyn couldn't write its files to {root}: " for the folder that refused, and
    // before the error's text in parentheses.
    std::function<std::string(const std::string& folder)> says;
  } cases[] = {
      {"a read-only file system", EROFS, std::nullopt,
       [](const std::string& f) {
         return "the folder " + f +
                " is read-only. Please make it writable and try again, or set KELO_DATA_DIR to a folder you can write "
                "to and start Zephlyn again.";
       }},
      {"no permission, another user's folder", EACCES, named_uid,
       [&](const std::string& f) {
         return "it has no permission to change the folder " + f + ", which belongs to " + named_user +
                ". Please make the folder writable for your user, or set KELO_DATA_DIR to a folder you can write to "
                "and start Zephlyn again.";
       }},
      {"no permission, the folder of a user without a name", EACCES, 4242424,
       [](const std::string& f) {
         return "it has no permission to change the folder " + f +
                ", which belongs to the user with id 4242424. Please make the folder writable for your user, or set "
                "KELO_DATA_DIR to a folder you can write to and start Zephlyn again.";
       }},
      {"no permission, a folder of ours", EACCES, ::geteuid(),
       [](const std::string& f) {
         return "it has no permission to change the folder " + f +
                ", which is yours but isn't writable. Please make the folder writable for your user, or set "
                "KELO_DATA_DIR to a folder you can write to and start Zephlyn again.";
       }},
      {"a folder the system keeps from being changed", EPERM, std::nullopt,
       [](const std::string& f) {
         return "the system doesn't let the folder " + f +
                " be changed (it may be marked immutable or append-only, as chattr +i or +a does). Please lift that "
                "mark, or set KELO_DATA_DIR to a folder you can write to and start Zephlyn again.";
       }},
      {"a folder gone meanwhile", ENOENT, std::nullopt,
       [&](const std::string&) {
         return "the folder " + (root / "game").string() +
                " went away while the game was being put together (it was moved or deleted). Please leave it in "
                "place and try again.";
       }},
      {"a full drive", ENOSPC, std::nullopt,
       [](const std::string&) {
         return std::string(
             "the drive is full. Please make about 200 MB free on it, then "
             "try again.");
       }},
      {"a full disk quota", EDQUOT, std::nullopt,
       [](const std::string&) {
         return std::string(
             "your disk quota on its drive is used up. Please make about 200 MB free within it, then try again.");
       }},
  };
  for (const auto& c : cases) {
    for (const bool there : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (there ? ", a damaged module there" : ", no module there"));
      fs::remove_all(root);
      fs::create_directories(root / "build" / "k.tmp-1" / "game");
      std::ofstream(root / "build" / "k.tmp-1" / "game" / "kelogame.so") << "module\n";
      if (there) {
        fs::create_directories(module_dir);
        std::ofstream(module_dir / "kelogame.so") << "damaged\n";
      }
      // A clock that the retries' pauses move on: the refusals that are retried end at once.
      std::uint64_t now = 0;
      kelo_cbuild::build::RetryTiming timing = kelo_cbuild::build::real_timing();
      timing.now_ns = [&] { return now; };
      timing.sleep_ns = [&](std::uint64_t ns) { now += ns; };
      timing.rename_new = timing.exchange = timing.rename = [&](const fs::path&, const fs::path&) {
        if (c.code == ENOENT) fs::remove_all(root / "game");
        return std::error_code(c.code, std::generic_category());
      };
      const fs::path folder = there ? module_dir : root / "game";
      OwnedBy ops;
      ops.folder = folder.string();
      ops.uid = c.owner.value_or(::geteuid());
      kelo_sys::ScopedFileOps scoped(ops);
      auto out = kelo_cbuild::build::install(root / "build" / "k.tmp-1", root, "k", {}, timing);
      ASSERT_FALSE(out);
      EXPECT_EQ(build_failure_text(out.error(), root, Toolchain{"zig"}).message,
                "Zephlyn couldn't write its files to " + root.string() + ": " + c.says(folder.string()) + "\n\n(" +
                    module_dir.string() + ": " + kelo_sys::os_error_text(c.code) + ")");
    }
  }
}

// A change that failed because something on its way is not there: the first folder on the way that went
// away is named; the file that was to be made, which is not there yet, is no folder that went away.
TEST(FailureText, AChangeThatFindsNothingThereNamesTheFolderThatWentAway) {
  const zephlyn_test::TempDir scratch;
  const fs::path root = scratch / "cache";
  fs::create_directories(root / "game");
  const std::string couldnt = "Zephlyn couldn't write its files to " + root.string() + ": ";
  const std::string later =
      " went away while the game was being put together (it was moved or deleted). Please leave it in place and try "
      "again.\n\n(e)";
  const struct {
    const char* name;
    fs::path at;
    std::string message;
  } cases[] = {
      {"a file not yet made in a folder that is there", root / "game" / "kelogame.so.tmp",
       couldnt + "a folder in it" + later},
      {"a file in a folder that went away", root / "game" / "k" / "kelogame.so",
       couldnt + "the folder " + (root / "game" / "k").string() + later},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(unwritable_message(root, c.at, ENOENT, "e", true), c.message);
  }
}

TEST(FailureText, LoadErrorClassesAndTheirMessages) {
  using C = LoadErrorClass;
  struct Case {
    std::string error;
    LoadErrorClass cls;
  };
  const Case cases[] = {
      {"address range taken by another mapping; could not load: no such file", C::RangeTaken},
      {"ADDRESS RANGE TAKEN", C::RangeTaken},
      {"could not load /m/kelogame.so: No such file or directory", C::Unreadable},
      {"COULD NOT LOAD x: PERMISSION DENIED", C::Unreadable},
      {"could not load x: Access is denied.", C::Unreadable},
      {"could not load x: the module cannot be found", C::Unreadable},
      {"could not load x: the file could not be found", C::Unreadable},
      // A damaged file: the loader's own checks, and the system loader's words for what is no module.
      {"could not load x: the file is cut short (segment 2 ends at byte 9000, the file has 4096); delete it",
       C::Damaged},
      {"could not load x: damaged ELF image (program header size 32); delete it to rebuild", C::Damaged},
      {"could not load x: x: file too short", C::Damaged},
      {"could not load x: invalid ELF header", C::Damaged},
      {"x: file too short", C::Unusable},  // without "could not load"
      {"no such file", C::Unusable},       // without "could not load"
      {"module ABI 1.5.1-0 is not this program's", C::Unusable},
      {"/m/kelogame.so was built for another version (1.5.1-0000000000000000, need 1.5.1-1); delete it to rebuild",
       C::OtherVersion},
      {"could not load /m/kelogame.so: not a regular file (a FIFO)", C::NotAFile},
  };
  for (const Case& c : cases)
    EXPECT_EQ(static_cast<int>(classify_load_error(c.error)), static_cast<int>(c.cls)) << c.error;
  // The system's loader names the file it could not open: the module's own is missing, any other is a
  // library the module needs, however its reason reads.
  const std::string m = "/m/a: b/kelogame.so";
  const struct {
    std::string error;
    LoadErrorClass cls;
    std::optional<std::string> library;
  } opened[] = {
      {"could not load " + m + ": cannot open shared object file: No such file or directory", C::Unreadable, {}},
      {"could not load " + m + ": libkelo_absent.so: cannot open shared object file: No such file or directory",
       C::NeedsLibrary, "libkelo_absent.so"},
      {"could not load " + m + ": /opt/lib/libz.so.1: cannot open shared object file: Permission denied",
       C::NeedsLibrary, "/opt/lib/libz.so.1"},
      // The system's words naming the module itself: no library is left between its path and them.
      {"could not load " + m + ": " + m + ": cannot open shared object file: No such file or directory",
       C::Unreadable,
       {}},
  };
  for (const auto& c : opened) {
    EXPECT_EQ(static_cast<int>(classify_load_error(c.error, m)), static_cast<int>(c.cls)) << c.error;
    EXPECT_EQ(needed_library(c.error, m), c.library) << c.error;
  }
  // The folders of the module's path are no words of the loader.
  const std::string odd = "/home/address range taken/no such file/kelogame.so";
  EXPECT_EQ(static_cast<int>(classify_load_error("could not load " + odd + ": invalid ELF header", odd)),
            static_cast<int>(C::Damaged));
  EXPECT_EQ(static_cast<int>(classify_load_error(odd + ": module ABI 1.5.1-0 is not this program's", odd)),
            static_cast<int>(C::Unusable));

  // A module that failed its check before the load: the verdict decides, whatever its text says.
  using V = kelo_cbuild::build::ModuleCheck::Verdict;
  const struct {
    kelo_cbuild::build::ModuleCheck checked;
    LoadErrorClass cls;
  } checks[] = {
      {{V::Damaged, "address range taken", 0}, C::Damaged},
      {{V::Unrecorded, "no such file", 0}, C::Damaged},
      {{V::Unreadable, "address range taken", ENOENT}, C::Missing},
      {{V::Unreadable, "Not a directory (a path through a file)", ENOTDIR}, C::Missing},
      {{V::Unreadable, "", EACCES}, C::Unreadable},
      {{V::Unreadable, "could not load: no such file", EISDIR}, C::NotAFile},
      {{V::Unreadable, "not a regular file (a FIFO)", EINVAL}, C::NotAFile},
      // What the open gives for a socket, and for a device without its driver.
      {{V::Unreadable, "No such device or address", ENXIO}, C::NotAFile},
      {{V::Unreadable, "No such device", ENODEV}, C::NotAFile},
      {{V::Unreadable, "", EIO}, C::Unusable},
  };
  for (const auto& c : checks)
    EXPECT_EQ(static_cast<int>(check_error_class(c.checked)), static_cast<int>(c.cls)) << c.checked.text;

  // A load worth doing again asks for Retry on the build-failed screen, and for another start where a
  // run without that button prints it.
  const std::string t = "could not load /m/g/kelogame.so: No such file or directory";
  const auto taken = [](std::string_view again) {
    return "Zephlyn couldn't start because another program is using memory it needs. Please close any overlay or "
           "screen-recording software (such as Discord's overlay, MSI Afterburner or RTSS) and " +
           std::string(again) + ".\n\n(address range taken)";
  };
  const auto blocked = [&t](std::string_view again) {
    return "Zephlyn couldn't read its game file. Your antivirus software may have blocked or quarantined it. Please "
           "allow Zephlyn in your antivirus software and " +
           std::string(again) + ".\n\n(" + t + ")";
  };
  const struct {
    std::string error;
    LoadErrorClass cls;
    ShownOn on;
    std::string message;
  } again[] = {
      {"address range taken", C::RangeTaken, ShownOn::Screen, taken("press Retry")},
      {"address range taken", C::RangeTaken, ShownOn::Printed, taken("start Zephlyn again")},
      {t, C::Unreadable, ShownOn::Screen, blocked("press Retry")},
      {t, C::Unreadable, ShownOn::Printed, blocked("start Zephlyn again")},
      // A module of the cache that is gone: removed or quarantined, as far as the program can tell.
      {t, C::Missing, ShownOn::Screen, blocked("press Retry")},
  };
  for (const auto& c : again) {
    const SetupFailure f = load_failure_text("/m/g/kelogame.so", c.error, c.cls, false, c.on);
    EXPECT_EQ(f.message, c.message);
    EXPECT_TRUE(f.retry_hint) << c.message;
  }
  const SetupFailure other = load_failure_text("/m/g/kelogame.so", "bad ABI", C::Unusable);
  EXPECT_EQ(other.message,
            "Zephlyn couldn't start its game module. If another program (an overlay or screen recorder) is running, "
            "close it and try again; otherwise delete the folder /m/g to rebuild it.\n\n(bad ABI)");
  EXPECT_FALSE(other.retry_hint);
  EXPECT_NE(
      load_failure_text("kelogame.so", "bad", C::Unusable).message.find("delete the folder kelogame.so to rebuild"),
      std::string::npos);
  // The text names no log: none holds a load that failed.
  EXPECT_TRUE(other.log.empty()) << other.log;
  EXPECT_EQ(other.details_text(), other.message);

  // A damaged module leads with the damage: the cache's own is built again, the player's own (named by
  // KELO_GAME_DLL) is theirs to build. Retry rebuilds rather than loads it again.
  const std::string cut = "could not load /m/g/kelogame.so: /m/g/kelogame.so: file too short";
  const SetupFailure own = load_failure_text("/m/g/kelogame.so", cut, C::Damaged);
  EXPECT_EQ(
      own.message,
      "Zephlyn's game module is damaged (the file is cut short, changed or is not a game module). Zephlyn builds it "
      "again; if this keeps happening, delete the folder /m/g and start Zephlyn again.\n\n(" +
          cut + ")");
  EXPECT_FALSE(own.retry_hint);
  const SetupFailure named = load_failure_text("/m/g/kelogame.so", cut, C::Damaged, true);
  EXPECT_EQ(
      named.message,
      "The game module /m/g/kelogame.so that KELO_GAME_DLL names is damaged (the file is cut short, changed or is "
      "not a game module). Build it again, or unset KELO_GAME_DLL so that Zephlyn uses its own.\n\n(" +
          cut + ")");
  EXPECT_FALSE(named.retry_hint);
}

// A module that KELO_GAME_DLL names is the player's: every text says why the file cannot be used, and
// none offers the file or its folder for deletion, not even in the loader's own words.
TEST(FailureText, AModuleThePlayerNamedIsNeverOfferedForDeletion) {
  using C = LoadErrorClass;
  const fs::path m = "/home/p/mods/kelogame.so";
  const std::string todo =
      ". Point KELO_GAME_DLL at a game module built for this Zephlyn, or unset it so that Zephlyn uses its own.\n\n(";
  const struct {
    LoadErrorClass cls;
    std::string error;
    std::string why;
    std::string detail;  // the loader's text as the message shows it
  } cases[] = {
      {C::Missing, "could not load /home/p/mods/kelogame.so: No such file or directory (os error 2)",
       "there is no such file", "could not load /home/p/mods/kelogame.so: No such file or directory (os error 2)"},
      {C::NotAFile, "could not load /home/p/mods/kelogame.so: not a regular file (a FIFO)", "it is not a regular file",
       "could not load /home/p/mods/kelogame.so: not a regular file (a FIFO)"},
      {C::Unreadable, "could not load /home/p/mods/kelogame.so: Permission denied (os error 13)",
       "the system refused to open it", "could not load /home/p/mods/kelogame.so: Permission denied (os error 13)"},
      {C::NeedsLibrary,
       "could not load /home/p/mods/kelogame.so: libkelo_absent.so: cannot open shared object file: No such file or "
       "directory",
       "it needs the library libkelo_absent.so, which isn't installed",
       "could not load /home/p/mods/kelogame.so: libkelo_absent.so: cannot open shared object file: No such file or "
       "directory"},
      {C::OtherVersion,
       "/home/p/mods/kelogame.so was built for another version (1.5.1-0000000000000000, need 1.5.1-1); delete it to "
       "rebuild",
       "it was built for another version of Zephlyn",
       "/home/p/mods/kelogame.so was built for another version (1.5.1-0000000000000000, need 1.5.1-1)"},
      {C::Unusable, "/home/p/mods/kelogame.so: missing symbol bootproc; delete it to rebuild the game",
       "it is not a game module that this Zephlyn can load", "/home/p/mods/kelogame.so: missing symbol bootproc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const SetupFailure f = load_failure_text(m, c.error, c.cls, true);
    EXPECT_EQ(f.message, "The game module /home/p/mods/kelogame.so that KELO_GAME_DLL names can't be used: " + c.why +
                             todo + c.detail + ")");
    EXPECT_FALSE(f.retry_hint);
    EXPECT_TRUE(f.log.empty()) << f.log;
  }
  // A damaged one leads with the damage, without the loader's advice either.
  const SetupFailure damaged = load_failure_text(
      m,
      "could not load /home/p/mods/kelogame.so: the file is cut short (segment 2 ends at byte 9, the file has 4); "
      "delete it to rebuild",
      C::Damaged, true);
  EXPECT_EQ(damaged.message.find("delete"), std::string::npos) << damaged.message;
  // Another program in the module's address range is no fault of the file: the text is the cache's own.
  EXPECT_EQ(load_failure_text(m, "address range taken", C::RangeTaken, true).message,
            load_failure_text(m, "address range taken", C::RangeTaken).message);
  // The cache's own module that needs a library says which one.
  EXPECT_EQ(load_failure_text("/c/game/k/kelogame.so",
                              "could not load /c/game/k/kelogame.so: libkelo_absent.so: cannot open shared object "
                              "file: No such file or directory",
                              C::NeedsLibrary)
                .message,
            "Zephlyn couldn't start its game module: it needs the library libkelo_absent.so, which isn't installed on "
            "this system. Please install it, or delete the folder /c/game/k to rebuild the module.\n\n(could not load "
            "/c/game/k/kelogame.so: libkelo_absent.so: cannot open shared object file: No such file or directory)");
}

// A cached module that does not load is built again at once: the start's line says what was wrong with
// it and nothing of what to do (no Retry, no folder to delete, no antivirus to set).
TEST(FailureText, TheRebuildingLineSaysWhatWasWrongAndNothingToDo) {
  using C = LoadErrorClass;
  const fs::path m = "/c/game/k/kelogame.so";
  const std::string head = "cached game module unusable, rebuilding: ";
  const struct {
    LoadErrorClass cls;
    std::string error;
    std::string line;
  } cases[] = {
      {C::Damaged,
       "could not load /c/game/k/kelogame.so: the file is damaged (its SHA-256 is 1, build.json records 2); "
       "delete it to rebuild",
       "the module is damaged (the file is cut short, changed or is not a game module): could not load "
       "/c/game/k/kelogame.so: the file is damaged (its SHA-256 is 1, build.json records 2)"},
      {C::Missing, "could not load /c/game/k/kelogame.so: No such file or directory (os error 2)",
       "the module is gone: could not load /c/game/k/kelogame.so: No such file or directory (os error 2)"},
      {C::Unreadable, "could not load /c/game/k/kelogame.so: Permission denied (os error 13)",
       "the system refused to open the module: could not load /c/game/k/kelogame.so: Permission denied (os error 13)"},
      {C::RangeTaken, "/c/game/k/kelogame.so loaded at 0x7f00, not 0xb0000000 (address range taken)",
       "another program is using the memory the module needs: /c/game/k/kelogame.so loaded at 0x7f00, not 0xb0000000 "
       "(address range taken)"},
      {C::NotAFile, "could not load /c/game/k/kelogame.so: not a regular file (a folder)",
       "the module is not a regular file: could not load /c/game/k/kelogame.so: not a regular file (a folder)"},
      {C::Unusable, "/c/game/k/kelogame.so: import #3 unknown to this exe; delete it to rebuild",
       "the module could not be loaded: /c/game/k/kelogame.so: import #3 unknown to this exe"},
  };
  for (const auto& c : cases) {
    const SetupFailure f = load_failure_text(m, c.error, c.cls, false, ShownOn::Printed);
    EXPECT_EQ(rebuilding_line(f), head + c.line);
  }
}

TEST(FirstRunScreens, ShotsFollowEitherShotVariable) {
  unsetenv("KELO_SETTINGS_SHOT");
  EXPECT_FALSE(shots_wanted(false));
  EXPECT_TRUE(shots_wanted(true));
  setenv("KELO_SETTINGS_SHOT", "", 1);
  EXPECT_TRUE(shots_wanted(false));
}

}  // namespace
