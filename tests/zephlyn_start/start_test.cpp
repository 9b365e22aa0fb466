// Starts the built program with posix_spawn in a scratch folder, with its own data folder, and
// checks exit codes and lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kelo_build/abi.h"
#include "kelo_cbuild/cache_files.h"
#include "support/program.h"
#include "support/socket_file.h"
#include "support/wait.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using kelo_test::Outcome;
using kelo_test::slurp;

class Start : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zephlyn_start_" + std::to_string(::getpid()) + "_" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "cwd");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs exe with args in the scratch folder (see kelo_test::run_program).
  Outcome run(const std::vector<std::string>& args, const std::map<std::string, std::string>& vars,
              const std::string& exe = ZEPHLYN_EXE) {
    return kelo_test::run_program(dir_, exe, args, vars);
  }

  fs::path dir_;
};

// Without the input thread, whose lines would fall anywhere among the start-up's (and whose gamepads
// would be the machine's).
const std::map<std::string, std::string> HEADLESS = {{"KELO_HEADLESS", "1"},
                                                     {"KELO_MAX_RETRACES", "600"},
                                                     {"KELO_NO_THROTTLE", "1"},
                                                     {"KELO_GAME_DLL", DEMO_MODULE},
                                                     {"KELO_NO_INPUT", "1"}};

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_F(Start, VersionLineCreatesNothing) {
  for (const char* flag : {"--version", "-V"}) {
    Outcome o = run({flag, "ignored"}, {{"KELO_NO_DIALOGS", "1"}});
    EXPECT_EQ(o.code, 0) << flag;
    EXPECT_TRUE(o.out.rfind("Zephlyn 1.5.1 (", 0) == 0) << o.out;
    EXPECT_EQ(o.out.size(), std::string("Zephlyn 1.5.1 (123456789)\n").size()) << o.out;
    EXPECT_TRUE(ends_with(o.out, ")\n"));
    EXPECT_EQ(o.err, "");
    EXPECT_FALSE(fs::exists(dir_ / "data")) << "the version line created the data folder";
    EXPECT_TRUE(fs::is_empty(dir_ / "cwd"));
  }
}

// Where dialogs are allowed the version also goes in a box, but only on a display: without one no
// box is tried (the system's dialog helper would fail after a quarter second and print its own
// warning).
TEST_F(Start, TheVersionWithoutADisplayShowsNoBox) {
  Outcome o = run({"--version"}, {{"DISPLAY", kelo_test::UNSET}, {"WAYLAND_DISPLAY", kelo_test::UNSET}});
  EXPECT_EQ(o.code, 0);
  EXPECT_TRUE(o.out.rfind("Zephlyn 1.5.1 (", 0) == 0) << o.out;
  EXPECT_EQ(o.err, "");
  EXPECT_FALSE(fs::exists(dir_ / "data"));
}

TEST_F(Start, OtherSpellingsAreRomPaths) {
  for (const char* flag : {"-v", "--Version"}) {
    Outcome o = run({flag}, {{"KELO_HEADLESS", "1"}});
    EXPECT_EQ(o.code, 1) << flag;
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find(std::string("error: loading ") + flag), std::string::npos) << o.err;
  }
  // --version as the second argument is a ROM path's neighbour, not the switch.
  Outcome o = run({"nothing.z64", "--version"}, {{"KELO_HEADLESS", "1"}});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "");
}

TEST_F(Start, HeadlessDemoRunEndsWithTheStopReport) {
  Outcome o = run({DEMO_ROM}, HEADLESS);
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "");
  const std::string data = (dir_ / "data" / "Zephlyn").string();
  EXPECT_EQ(o.err.rfind("[paths] data dir: " + data + "\nmemmap: ", 0), 0u) << o.err;
  // The module's image check follows the ROM line.
  EXPECT_TRUE(
      std::regex_search(o.err, std::regex("\nROM: " DEMO_ROM "\n\\[setup\\] game module: " DEMO_MODULE
                                          "\nmemmap: image 0x[0-9a-f]+\\.\\.0x[0-9a-f]+ \\(C "
                                          "global 0x[0-9a-f]+, fn 0x[0-9a-f]+\\), RDRAM 0x80000000\\.\\.0x80800000, "
                                          "heap 0x[0-9a-f]+, stack 0x[0-9a-f]+\n\\[kelo\\] fps Hz\\(60\\) → present "
                                          "tick None\n")))
      << o.err;
  EXPECT_NE(o.err.find("\n[milestone] first gfx task interpreted: dlist 0x"), std::string::npos);
  EXPECT_NE(o.err.find("\n[hle] gfx task #512, "), std::string::npos) << o.err;
  size_t stop = o.err.find("\nstopped: RetraceLimit\n");
  ASSERT_NE(stop, std::string::npos) << o.err;
  const std::string report = o.err.substr(stop + 1);
  EXPECT_NE(report.find("VI retraces 600,"), std::string::npos) << report;
  EXPECT_TRUE(ends_with(report, "\n\n")) << report;
  // The demo waits for each event it asked for (no message dropped) and keeps a buffer queued ahead
  // of the AI (none late, none refused).
  EXPECT_NE(report.find(", dropped msgs 0\n"), std::string::npos) << report;
  EXPECT_NE(o.err.find("\n[audio] AI: 601 buffers, 0 lost (FIFO full), 0 late "), std::string::npos) << o.err;
  // Headless runs take no instance lock.
  EXPECT_FALSE(fs::exists(dir_ / "data" / "Zephlyn" / "instance.lock"));
}

TEST_F(Start, TheAudioOutputIsToldInTheProgramsOwnWords) {
  // SDL's own choice of driver, as a player's start has it (the tests otherwise ask for its dummy
  // driver). Whether or not the machine has a sound card, stderr holds the program's word on the
  // output and none of the sound library's (on a machine without one it explained every failed try).
  auto vars = HEADLESS;
  vars["KELO_MAX_RETRACES"] = "30";
  vars["SDL_AUDIODRIVER"] = kelo_test::UNSET;
  // The sound server's client library keeps its runtime and configuration files in folders of the
  // scratch folder: without a runtime folder it would make one in the temporary folder, and a link to
  // that one in the user's configuration, both left behind.
  fs::create_directories(dir_ / "runtime");
  fs::permissions(dir_ / "runtime", fs::perms::owner_all);
  vars["XDG_RUNTIME_DIR"] = (dir_ / "runtime").string();
  vars["XDG_CONFIG_HOME"] = (dir_ / "config").string();
  Outcome o = run({DEMO_ROM}, vars);
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_TRUE(o.err.find("\n[audio] no output (") != std::string::npos ||
              o.err.find("\n[audio] output: ") != std::string::npos)
      << o.err;
  EXPECT_EQ(o.err.find("ALSA lib"), std::string::npos) << o.err;
}

TEST_F(Start, AHeadlessRunWithoutDumpsStillReportsAnMsaaItDoesNotUnderstand) {
  auto vars = HEADLESS;
  vars["KELO_MAX_RETRACES"] = "30";
  vars["KELO_MSAA"] = "2";
  Outcome o = run({DEMO_ROM}, vars);
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.err.find("\n[kelo] KELO_MSAA=\"2\" not understood (use 1, 4 or 8); ignoring\n"), std::string::npos)
      << o.err;
}

// A file's name may hold control characters; the line that names the remembered ROM shows them
// escaped, so that the name can neither move the terminal's cursor nor begin a line of its own.
TEST_F(Start, TheRomLineShowsTheControlCharactersOfTheRememberedPathEscaped) {
  const fs::path rom = dir_ / "de\x1b[2J\nmo.z64";
  fs::copy_file(DEMO_ROM, rom);
  fs::create_directories(dir_ / "data" / "Zephlyn");
  std::ofstream(dir_ / "data" / "Zephlyn" / "kelo.toml")
      << "[rom]\npath = \"" << dir_.string() << "/de\\u001b[2J\\nmo.z64\"\n";
  auto vars = HEADLESS;
  vars["KELO_MAX_RETRACES"] = "30";
  Outcome o = run({}, vars);
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.err.find("\nROM: " + dir_.string() + "/de\\x1b[2J\\x0amo.z64\n"), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find('\x1b'), std::string::npos) << o.err;
}

// A kelo.toml value of megabytes (a texture pack's name, no such folder) is named cut, with its length:
// the run's line is a few KiB long, and no line of the start is longer.
TEST_F(Start, ATexturePackNameOfMegabytesIsToldCutWithItsLength) {
  const fs::path data = dir_ / "data" / "Zephlyn";
  fs::create_directories(data);
  const std::string name(5'000'000, 'a');
  std::ofstream(data / "kelo.toml") << "[graphics]\ntexture_pack = '" << name << "'\n";
  auto vars = HEADLESS;
  vars["KELO_MAX_RETRACES"] = "30";
  Outcome o = run({DEMO_ROM}, vars);
  EXPECT_EQ(o.code, 0) << o.err.substr(0, 10'000);
  const std::string pack = (data / "packs" / name).string();
  const std::string line = "[packs] texture_pack=" + pack.substr(0, 4096) + "… (" + std::to_string(pack.size()) +
                           " bytes): not a directory - packs off";
  EXPECT_NE(o.err.find("\n" + line + "\n"), std::string::npos) << o.err.substr(0, 10'000);
  std::istringstream lines(o.err);
  for (std::string l; std::getline(lines, l);) EXPECT_LT(l.size(), 8192u) << l.substr(0, 200);
}

// The lines of start-up show each path and value from outside escaped: a data folder, a ROM given on
// the command line, a game module and a kelo.toml value that hold ESC, CR, BEL, a right-to-left
// override and a backslash can neither move the terminal's cursor, nor start a line of their own, nor
// turn the text around; the backslash is doubled, so that a name that only looks escaped stays apart.
const std::string ODD = "o\x1b[2J\r\xe2\x80\xae\\d";
const std::string ODD_SHOWN = "o\\x1b[2J\\x0d\\xe2\\x80\\xae\\\\d";

bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

bool anything_raw(const std::string& text) {
  return text.find_first_of("\x1b\r\x07") != std::string::npos || text.find("\xe2\x80\xae") != std::string::npos;
}

TEST_F(Start, PathsAndValuesFromOutsideAreShownEscapedInTheStartsLines) {
  const fs::path data = dir_ / ("data" + ODD), module = dir_ / ("mod" + ODD) / "kelogame.so";
  const fs::path rom = dir_ / ("rom" + ODD + ".z64");
  fs::create_directories(data);
  fs::create_directories(module.parent_path());
  fs::copy_file(DEMO_ROM, rom);
  fs::copy_file(DEMO_MODULE, module);
  std::ofstream(data / "kelo.toml") << "[graphics]\nfilter = \"\\u001b]0;title\\u0007\"\n";
  auto vars = HEADLESS;
  vars["KELO_MAX_RETRACES"] = "30";
  vars["KELO_DATA_DIR"] = data.string();
  vars["KELO_GAME_DLL"] = module.string();
  Outcome o = run({rom.string()}, vars);
  EXPECT_EQ(o.code, 0) << o.err;
  for (const std::string& line :
       {"[paths] data dir: " + dir_.string() + "/data" + ODD_SHOWN,
        std::string("[config] kelo.toml: graphics.filter = \\x1b]0;title\\x07 (use bilinear or n64); ignored"),
        "ROM: " + dir_.string() + "/rom" + ODD_SHOWN + ".z64",
        "[setup] game module: " + dir_.string() + "/mod" + ODD_SHOWN + "/kelogame.so",
        "[platform] created EEPROM file " + dir_.string() + "/data" + ODD_SHOWN + "/kelo.eep"})
    EXPECT_TRUE(has_line(o.err, line)) << line << "\n" << o.err;
  EXPECT_FALSE(anything_raw(o.err)) << o.err;
}

TEST_F(Start, TheErrorOfARomGivenOnTheCommandLineShowsItsPathEscaped) {
  const fs::path bad = dir_ / ("bad" + ODD + ".z64"), gone = dir_ / ("gone" + ODD + ".z64");
  std::ofstream(bad) << std::string(4096, 'x');
  Outcome o = run({bad.string()}, HEADLESS);
  EXPECT_EQ(o.code, 1);
  EXPECT_TRUE(has_line(o.err, "error: loading " + dir_.string() + "/bad" + ODD_SHOWN +
                                  ".z64: not an N64 ROM (unknown header magic [78, 78, 78, 78])"))
      << o.err;
  EXPECT_FALSE(anything_raw(o.err)) << o.err;
  o = run({gone.string()}, HEADLESS);
  EXPECT_EQ(o.code, 1);
  const std::string shown = dir_.string() + "/gone" + ODD_SHOWN + ".z64";
  EXPECT_TRUE(has_line(
      o.err, "error: loading " + shown + ": reading ROM " + shown + ": No such file or directory (os error 2)"))
      << o.err;
  EXPECT_FALSE(anything_raw(o.err)) << o.err;
}

TEST_F(Start, SplitScreenStartsBeforeTheGameRuns) {
  // Player 2's input is read only when split-screen starts, so its warning shows whether it did.
  const std::string warning =
      "\n[input] KELO_P2_INPUT=\"joystick\" not understood (use keyboard, gamepad, "
      "gamepad:<name> or ble); using gamepad\n[kelo] fps ";
  for (const char* split : {"yes", "0"}) {
    auto vars = HEADLESS;
    vars["KELO_MAX_RETRACES"] = "30";
    vars["KELO_SPLITSCREEN"] = split;
    vars["KELO_P2_INPUT"] = "joystick";
    Outcome o = run({DEMO_ROM}, vars);
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.err.find(warning) != std::string::npos, split[0] == 'y') << o.err;
    // The game starts in the state start-up chose, so the retrace hook has nothing to switch.
    EXPECT_EQ(o.err.find("[input] split-screen"), std::string::npos) << o.err;
  }
}

TEST_F(Start, InputThreadStartsUnlessNoInput) {
  const std::regex ready("(^|\n)\\[input\\] SDL \\d+\\.\\d+\\.\\d+ ready: \\d+ gamepad\\(s\\)\n");
  for (const char* no_input : std::initializer_list<const char*>{"", "0", nullptr}) {
    auto vars = HEADLESS;
    vars["KELO_MAX_RETRACES"] = "30";
    vars["KELO_NO_AUDIO"] = "1";
    if (no_input) {
      vars["KELO_NO_INPUT"] = no_input;  // a switch: any value, the empty one too
    } else {
      // At the game's own pace (half a second), so the thread has long printed when the run ends.
      vars.erase("KELO_NO_INPUT");
      vars.erase("KELO_NO_THROTTLE");
    }
    Outcome o = run({DEMO_ROM}, vars);
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(std::regex_search(o.err, ready), no_input == nullptr) << o.err;
  }
}

TEST_F(Start, DeadlockExitsWithOne) {
  auto vars = HEADLESS;
  vars["KELO_GAME_DLL"] = DEADLOCK_MODULE;
  Outcome o = run({DEMO_ROM}, vars);
  EXPECT_EQ(o.code, 1);
  size_t stop = o.err.find("\nstopped: Deadlock\n");
  ASSERT_NE(stop, std::string::npos) << o.err;
  EXPECT_NE(o.err.find("waiting to receive on queue", stop), std::string::npos) << o.err;
}

TEST_F(Start, WrongRomIsFatal) {
  const fs::path bad = dir_ / "bad.z64";
  std::ofstream(bad) << std::string(4096, 'x');
  Outcome o = run({bad.string()}, HEADLESS);
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("\nerror: loading " + bad.string() + ": "), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find("stopped:"), std::string::npos);
}

// A module that KELO_GAME_DLL names and that cannot be used: the run says why, offers neither the file
// nor its folder for deletion, and names no log (the start wrote none, nor made a cache folder). A FIFO
// is refused by its kind; opening it would wait for a writer for good. A socket cannot be opened at all.
TEST_F(Start, ANamedModuleThatCannotBeUsedSaysWhyAndNamesNoLog) {
  const fs::path missing = dir_ / "absent.so", folder = dir_ / "mods", fifo = dir_ / "fifo.so";
  const fs::path socket = dir_ / "socket.so", through = dir_ / "notes.txt" / "kelogame.so";
  fs::create_directories(folder);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_TRUE(kelo_test::make_socket_file(socket));
  std::ofstream(through.parent_path()) << "a file where a folder would be\n";
  const std::string other = OTHER_VERSION_MODULE, needs = NEEDS_LIBRARY_MODULE;
  const struct {
    const char* what;
    std::string module;
    std::string why;
    std::string detail;
  } cases[] = {
      {"a file that is not there", missing.string(), "there is no such file",
       "could not load " + missing.string() + ": No such file or directory (os error 2)"},
      {"a folder", folder.string(), "it is not a regular file",
       "could not load " + folder.string() + ": not a regular file (a folder)"},
      {"a FIFO", fifo.string(), "it is not a regular file",
       "could not load " + fifo.string() + ": not a regular file (a FIFO)"},
      {"a socket", socket.string(), "it is not a regular file",
       "could not load " + socket.string() + ": not a regular file (a socket)"},
      {"a path through a file", through.string(), "there is no such file",
       "could not load " + through.string() + ": Not a directory (os error 20)"},
      {"built for another version", other, "it was built for another version of Zephlyn",
       other + " was built for another version (1.5.1-0000000000000000, need " KELO_ABI_STRING ")"},
      {"a library it needs is not installed", needs, "it needs the library libkelo_absent.so, which isn't installed",
       "could not load " + needs + ": libkelo_absent.so: cannot open shared object file: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto vars = HEADLESS;
    vars["KELO_GAME_DLL"] = c.module;
    vars["XDG_CACHE_HOME"] = (dir_ / "cache").string();
    kelo_test::Running r = kelo_test::start_program(dir_, ZEPHLYN_EXE, {DEMO_ROM}, vars);
    Outcome o = kelo_test::finish_program(r, kelo_test::EXIT_WAIT_MS);
    ASSERT_FALSE(o.timed_out) << "the start waited\n" << o.err;
    EXPECT_EQ(o.code, 1) << o.err;
    EXPECT_TRUE(o.err.ends_with("\nerror: game setup failed: The game module " + c.module +
                                " that KELO_GAME_DLL names can't be used: " + c.why +
                                ". Point KELO_GAME_DLL at a game module built for this Zephlyn, or unset it so that "
                                "Zephlyn uses its own.\n\n(" +
                                c.detail + ")\n"))
        << o.err;
    EXPECT_FALSE(fs::exists(dir_ / "cache")) << o.err;
  }
}

// A relative KELO_GAME_DLL names a file in the working folder, as every path the player gives does,
// also a bare file name (which the system would otherwise look for among its libraries).
TEST_F(Start, ARelativeGameDllNamesAFileInTheWorkingFolder) {
  fs::copy_file(DEMO_MODULE, dir_ / "cwd" / "r.so");
  fs::create_directories(dir_ / "cwd" / "mods");
  fs::copy_file(DEMO_MODULE, dir_ / "cwd" / "mods" / "kelogame.so");
  for (const char* module : {"r.so", "mods/kelogame.so"}) {
    SCOPED_TRACE(module);
    auto vars = HEADLESS;
    vars["KELO_MAX_RETRACES"] = "30";
    vars["KELO_GAME_DLL"] = module;
    Outcome o = run({DEMO_ROM}, vars);
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_TRUE(has_line(o.err, std::string("[setup] game module: ") + module)) << o.err;
    EXPECT_NE(o.err.find("\nstopped: RetraceLimit\n"), std::string::npos) << o.err;
  }
}

TEST_F(Start, MissingToolchainSaysWhatIsWrong) {
  auto vars = HEADLESS;
  // A copy of the program without its toolchain, and no module in the cache: the first run stops at
  // the compiler.
  const fs::path lone = dir_ / "bin" / "zephlyn";
  fs::create_directories(lone.parent_path());
  fs::copy_file(ZEPHLYN_EXE, lone);
  vars.erase("KELO_GAME_DLL");
  vars["XDG_CACHE_HOME"] = (dir_ / "cache").string();
  Outcome o = run({DEMO_ROM}, vars, lone.string());
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("\nerror: game setup failed: The bundled compiler (" + (dir_ / "bin").string() +
                       "/toolchain/zig/zig) is missing or was blocked, often by antivirus software."),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("\n\nDetails: " + (dir_ / "cache" / "Zephlyn" / "cache" / "build.log").string() + "\n"),
            std::string::npos)
      << o.err;
}

TEST_F(Start, AGameModuleCutShortIsRefusedBeforeItIsMapped) {
  // A module cut short used to be mapped past its end, and the loader died on the first missing page.
  std::ifstream in(DEMO_MODULE, std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(whole.size(), 1000u);
  const fs::path cut = dir_ / "kelogame.so";
  std::ofstream(cut, std::ios::binary) << whole.substr(0, 1000);
  const std::string why = "could not load " + cut.string() + ": the file is cut short (segment ";
  auto headless = HEADLESS;
  headless["KELO_GAME_DLL"] = cut.string();
  // Windowed, the module is loaded before the window exists: the named module ends the start. Either
  // way the text leads with the damage, and the module is the player's to build again.
  const std::map<std::string, std::string> windowed = {
      {"KELO_NO_DIALOGS", "1"}, {"KELO_NO_INPUT", "1"}, {"KELO_GAME_DLL", cut.string()}};
  const std::string damaged =
      "The game module " + cut.string() +
      " that KELO_GAME_DLL names is damaged (the file is cut short, changed or is not a game module). "
      "Build it again, or unset KELO_GAME_DLL so that Zephlyn uses its own.\n\n(";
  for (const auto& [what, vars, start] : {std::tuple{"headless", headless, "\nerror: game setup failed: " + damaged},
                                          std::tuple{"windowed", windowed, "\nerror: " + damaged}}) {
    Outcome o = run({DEMO_ROM}, vars);
    EXPECT_EQ(o.code, 1) << what << "\n" << o.err;
    EXPECT_NE(o.err.find(start), std::string::npos) << what << "\n" << o.err;
    EXPECT_NE(o.err.find(why), std::string::npos) << what << "\n" << o.err;
    // No log holds this failure: none is named, and the loader's advice to delete the file is left out.
    EXPECT_EQ(o.err.find("Details:"), std::string::npos) << what << "\n" << o.err;
    EXPECT_EQ(o.err.find("delete"), std::string::npos) << what << "\n" << o.err;
    EXPECT_EQ(o.err.find("[crash]"), std::string::npos) << what << "\n" << o.err;
  }
}

TEST_F(Start, NativeFaultsBeforeTheGameRunsAreReported) {
  // Faults while the module is being loaded, on the main thread: long before the console OS starts.
  for (const char* module : {CRASH_ON_LOAD_MODULE, OVERFLOW_ON_LOAD_MODULE}) {
    fs::remove_all(dir_ / "data");
    auto vars = HEADLESS;
    vars["KELO_GAME_DLL"] = module;
    Outcome o = run({DEMO_ROM}, vars);
    EXPECT_EQ(o.code, 128 + SIGSEGV) << module << "\n" << o.err;
    EXPECT_TRUE(std::regex_search(o.err, std::regex("\n\\[crash\\] exception 0xc0000005 at RIP 0x[0-9a-f]+ RSP ")))
        << module << "\n"
        << o.err;
    const std::string log = slurp(dir_ / "data" / "Zephlyn" / "crash.log");
    EXPECT_EQ(log.rfind("-----\nZephlyn native crash\n[crash] exception 0xc0000005 at RIP ", 0), 0u) << module << "\n"
                                                                                                     << log;
  }
}

TEST_F(Start, AWindowedStartWithoutADisplayEndsWithItsError) {
  // Neither X nor Wayland: SDL's drivers that show nothing are not taken in their place.
  const std::map<std::string, std::string> vars = {
      {"DISPLAY", kelo_test::UNSET},   {"WAYLAND_DISPLAY", kelo_test::UNSET}, {"SDL_VIDEODRIVER", kelo_test::UNSET},
      {"SDL_NO_SIGNAL_HANDLERS", "1"}, {"KELO_GAME_DLL", DEMO_MODULE},        {"KELO_NO_INPUT", "1"}};
  kelo_test::Running r = kelo_test::start_program(dir_, ZEPHLYN_EXE, {DEMO_ROM}, vars);
  Outcome o = kelo_test::finish_program(r, kelo_test::EXIT_WAIT_MS);
  EXPECT_FALSE(o.timed_out) << "ran on without a window\n" << o.err;
  EXPECT_EQ(o.code, 1) << o.err;
  EXPECT_TRUE(std::regex_search(o.err, std::regex("\nerror: no window system \\(.+\\); set KELO_HEADLESS=1\n$")))
      << o.err;
  EXPECT_EQ(o.err.find("[window]"), std::string::npos) << o.err;
  const fs::path data = dir_ / "data" / "Zephlyn";
  EXPECT_FALSE(fs::exists(data / "running.lock"));
  // It had the instance lock (an interactive start), and gave it up.
  ASSERT_TRUE(fs::exists(data / "instance.lock"));
  const int fd = ::open((data / "instance.lock").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the instance lock is still held";
  ::close(fd);
}

TEST_F(Start, RunningFromAnExtractedZipIsRefusedInLinuxWords) {
  const fs::path temp = dir_ / "temp";
  const fs::path exe = temp / "Temp1_zephlyn.zip" / "zephlyn";
  fs::create_directories(exe.parent_path());
  fs::copy_file(ZEPHLYN_EXE, exe);
  Outcome o = run({DEMO_ROM}, {{"KELO_HEADLESS", "1"}, {"TMPDIR", temp.string()}}, exe.string());
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("\nerror: Zephlyn is running from inside the zip file. Right-click the zip, choose \"extract "
                       "it\", then start zephlyn from the extracted folder.\n"),
            std::string::npos)
      << o.err;
}

TEST_F(Start, UnusableDataFolderIsToldOnceInBothTexts) {
  std::ofstream(dir_ / "file") << "not a folder";
  const std::string data = (dir_ / "file" / "data").string();
  Outcome o = run({(dir_ / "absent.z64").string()}, {{"KELO_HEADLESS", "1"}, {"KELO_DATA_DIR", data}});
  EXPECT_EQ(o.code, 1);
  const std::string technical = "\n[paths] creating the data folder " + data + ": ";
  const size_t at = o.err.find(technical);
  ASSERT_NE(at, std::string::npos) << o.err;
  EXPECT_EQ(o.err.find(technical, at + 1), std::string::npos) << "told twice";
  EXPECT_NE(o.err.find("\n[paths] Zephlyn can't use its data folder " + data + ": " + (dir_ / "file").string() +
                       " is a file, not a folder, so settings, saves and crash reports can't be kept. Move or rename "
                       "that file, or set KELO_DATA_DIR to a folder you can write to, then start Zephlyn again.\n"),
            std::string::npos)
      << o.err;
  // A data folder that is a link to nothing or a link in a loop is told as that.
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  fs::create_symlink(dir_ / "loop2", dir_ / "loop1");
  fs::create_symlink(dir_ / "loop1", dir_ / "loop2");
  const struct {
    fs::path data, link;
    std::string reason;
  } links[] = {
      {dir_ / "dangling", dir_ / "dangling", "a link to " + (dir_ / "nowhere").string() + ", which does not exist"},
      {dir_ / "loop1" / "data", dir_ / "loop1", "a link in a loop of links"},
  };
  for (const auto& c : links) {
    o = run({(dir_ / "absent.z64").string()}, {{"KELO_HEADLESS", "1"}, {"KELO_DATA_DIR", c.data.string()}});
    EXPECT_EQ(o.code, 1);
    EXPECT_NE(o.err.find("\n[paths] creating the data folder " + c.data.string() + ": " + c.link.string() + ": " +
                         c.reason + "\n"),
              std::string::npos)
        << o.err;
  }
  // A usable folder says nothing more.
  o = run({(dir_ / "absent.z64").string()}, {{"KELO_HEADLESS", "1"}});
  EXPECT_EQ(o.err.find("[paths] Zephlyn can't"), std::string::npos) << o.err;
}

TEST_F(Start, PanicEntryCarriesTheNativeStack) {
  Outcome o = run({DEMO_ROM}, {{"KELO_HEADLESS", "1"}, {"KELO_RELOC", "sideways"}});
  EXPECT_EQ(o.code, 101) << o.err;
  EXPECT_NE(o.err.find("\nimages: exe 0xc0000000-0x"), std::string::npos) << o.err;
  const std::string log = slurp(dir_ / "data" / "Zephlyn" / "crash.log");
  EXPECT_TRUE(
      std::regex_search(log, std::regex("\nKELO_RELOC=sideways: expected off, on, alias or strict\n[^]*\nimages: "
                                        "exe 0xc0000000-0x[0-9a-f]+\nframes:\n  exe\\+0x[0-9a-f]+ ")))
      << log;
}

TEST_F(Start, AnEmptyGameDllCountsAsUnset) {
  // It would load the program itself as the module: the run goes to the first run instead.
  auto vars = HEADLESS;
  vars["KELO_GAME_DLL"] = "";
  vars["XDG_CACHE_HOME"] = (dir_ / "cache").string();
  vars["KELO_ZIG"] = (dir_ / "no-zig").string();
  Outcome o = run({DEMO_ROM}, vars);
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("\nerror: game setup failed: The compiler that KELO_ZIG names (" + (dir_ / "no-zig").string() +
                       ") isn't there"),
            std::string::npos)
      << o.err;
}

fs::path stand_in_toolchain(const fs::path& dir) { return kelo_test::stand_in_toolchain(dir, DEMO_MODULE); }

std::vector<pid_t> marked_processes(const std::string& mark) {
  return kelo_test::marked_processes("ZEPHLYN_TEST_MARK", mark);
}

// The headless start's environment for a first run of its own: the stand-in toolchain, the demo's
// source and a cache of the test's own.
std::map<std::string, std::string> building(const fs::path& dir) {
  auto vars = HEADLESS;
  vars.erase("KELO_GAME_DLL");
  vars["KELO_MAX_RETRACES"] = "30";
  vars["KELO_ZIG"] = stand_in_toolchain(dir).string();
  vars["KELO_DECOMP_ZIP"] = KELO_DEMO_SOURCE_ZIP;
  vars["XDG_CACHE_HOME"] = (dir / "cache").string();
  return vars;
}

// build.json beside a module rewritten to record the digest of the module's bytes as they are now.
void record_digest(const fs::path& module, const fs::path& json) {
  const auto digest = kelo_cbuild::build::file_digest(module);
  ASSERT_TRUE(digest);
  std::string text = slurp(json);
  const std::string member = "\"module_sha256\": \"";
  const size_t at = text.find(member);
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at + member.size(), 64, *digest);
  std::ofstream(json, std::ios::trunc) << text;
}

// The cached build of a headless run that does not load (cut to nothing, inside the ELF header, inside
// the segments, or no module at all though its build.json records the digest of its bytes), or whose
// bytes are not those its build recorded (4 KiB zeroed in its middle, which the system would map and
// run), is built again and played, as a windowed start does; the module is the program's own.
TEST_F(Start, AHeadlessRunRebuildsACachedModuleThatIsDamaged) {
  const auto vars = building(dir_);
  Outcome built = run({DEMO_ROM}, vars);
  ASSERT_EQ(built.code, 0) << built.err;
  fs::path module;
  for (const auto& e : fs::directory_iterator(dir_ / "cache" / "Zephlyn" / "cache" / "game")) module = e.path();
  const fs::path json = module / "build.json";
  module /= "kelogame.so";
  const std::string whole = slurp(DEMO_MODULE), record = slurp(json);
  ASSERT_EQ(slurp(module), whole);
  ASSERT_GT(whole.size(), 3 * 4096u);
  std::string zeroed = whole;
  std::fill_n(zeroed.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2 - 2048), 4096, '\0');
  std::mt19937 random(62);
  std::string noise(150'000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  const struct {
    const char* what;
    std::string bytes;
    bool recorded;  // build.json records the digest of these bytes
  } damaged[] = {{"cut to nothing", "", false},
                 {"cut at 100 bytes", whole.substr(0, 100), false},
                 {"cut at 4096 bytes", whole.substr(0, 4096), false},
                 {"4 KiB zeroed in the middle", zeroed, false},
                 {"random bytes with their digest recorded", noise, true}};
  for (const auto& [what, bytes, recorded] : damaged) {
    SCOPED_TRACE(what);
    std::ofstream(module, std::ios::binary | std::ios::trunc) << bytes;
    std::ofstream(json, std::ios::trunc) << record;
    if (recorded) record_digest(module, json);
    Outcome o = run({DEMO_ROM}, vars);
    EXPECT_EQ(o.code, 0) << o.err;
    // What was wrong, and nothing of what to do: the module is being built again.
    const std::string line =
        "\ncached game module unusable, rebuilding: the module is damaged (the file is cut "
        "short, changed or is not a game module): could not load " +
        module.string() + ": ";
    const size_t at = o.err.find(line);
    ASSERT_NE(at, std::string::npos) << o.err;
    const std::string told = o.err.substr(at + line.size(), o.err.find('\n', at + 1) - at - line.size());
    if (!recorded) {
      EXPECT_EQ(told.rfind("the file is damaged (its SHA-256 is ", 0), 0u) << told;
    }
    for (const char* advice : {"delete", "Details", "again", "antivirus"})
      EXPECT_EQ(told.find(advice), std::string::npos) << advice << " in " << told;
    EXPECT_NE(o.err.find("\n[setup] Building the game\n"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("\nstopped: RetraceLimit\n"), std::string::npos) << o.err;
    EXPECT_TRUE(slurp(module) == whole) << "the cached module is not the one the build made";
    EXPECT_EQ(slurp(json), record);
  }
}

// A cached module that the system could never unload once mapped, whose build.json records its bytes
// (it is no module of this program's): the start refuses it before it is mapped, builds again and plays
// the module it built, not the one it refused.
TEST_F(Start, ACachedModuleThatCannotBeUnloadedIsReplacedByTheRebuildThatPlays) {
  const auto vars = building(dir_);
  ASSERT_EQ(run({DEMO_ROM}, vars).code, 0);
  fs::path dir;
  for (const auto& e : fs::directory_iterator(dir_ / "cache" / "Zephlyn" / "cache" / "game")) dir = e.path();
  fs::copy_file(NODELETE_MODULE, dir / "kelogame.so", fs::copy_options::overwrite_existing);
  record_digest(dir / "kelogame.so", dir / "build.json");
  Outcome o = run({DEMO_ROM}, vars);
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.err.find("\ncached game module unusable, rebuilding: the module could not be loaded: could not load " +
                       (dir / "kelogame.so").string() +
                       ": the module is linked never to be unloaded (-z nodelete), so a load that fails could not "
                       "unload it\n"),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("\n[setup] game module: " + (dir / "kelogame.so").string() + "\n"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("\nstopped: RetraceLimit\n"), std::string::npos) << o.err;
  EXPECT_TRUE(slurp(dir / "kelogame.so") == slurp(DEMO_MODULE)) << "the cached module is not the one the build made";
}

// A cached module whose build.json records no digest of it (a program that kept none built it) cannot
// be checked before it is mapped: the start builds it again, the build replaces it and records one.
TEST_F(Start, ACachedModuleWithoutADigestIsBuiltAgain) {
  const auto vars = building(dir_);
  ASSERT_EQ(run({DEMO_ROM}, vars).code, 0);
  fs::path dir;
  for (const auto& e : fs::directory_iterator(dir_ / "cache" / "Zephlyn" / "cache" / "game")) dir = e.path();
  const std::string json = slurp(dir / "build.json");
  const size_t member = json.find(",\n  \"module_sha256\": ");
  ASSERT_NE(member, std::string::npos) << json;
  std::ofstream(dir / "build.json", std::ios::trunc) << json.substr(0, member) << "\n}\n";
  Outcome o = run({DEMO_ROM}, vars);
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.err.find("\n[setup] " + (dir / "build.json").string() +
                       " records no digest of the game module beside it (an earlier Zephlyn built it), so the module "
                       "is built again\n"),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("\n[setup] Building the game\n"), std::string::npos) << o.err;
  EXPECT_EQ(slurp(dir / "build.json"), json);
}

// A file where one of the cache's folders belongs (the cache itself, its module, build and source
// folders): it is moved aside, kept, and the start builds and plays.
TEST_F(Start, AFileWhereAFolderOfTheCacheBelongsIsMovedAside) {
  const auto vars = building(dir_);
  const fs::path cache = dir_ / "cache" / "Zephlyn" / "cache";
  for (const char* folder : {"", "game", "build", "decomp"}) {
    SCOPED_TRACE(folder);
    fs::remove_all(dir_ / "cache");
    const fs::path in_the_way = *folder ? cache / folder : cache;
    fs::create_directories(in_the_way.parent_path());
    std::ofstream(in_the_way) << "not a folder\n";
    Outcome o = run({DEMO_ROM}, vars);
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_NE(o.err.find("\n[cache] " + in_the_way.string() + " was in the way of a folder of the cache: moved it to " +
                         in_the_way.string() + ".moved-aside\n"),
              std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("\nstopped: RetraceLimit\n"), std::string::npos) << o.err;
    EXPECT_TRUE(fs::is_directory(in_the_way));
    EXPECT_EQ(slurp(in_the_way.string() + ".moved-aside"), "not a folder\n");
  }
}

// A build whose version step or compiles each start a daemon in a session of its own: none of them is
// left once the program has ended, and the build is not held up by them.
TEST_F(Start, ABuildLeavesNoneOfTheDaemonsItsToolsStarted) {
  const fs::path zig = stand_in_toolchain(dir_);
  for (const char* step : {"version", "clang"}) {
    SCOPED_TRACE(step);
    fs::remove_all(dir_ / "cache");
    const std::string mark = dir_.string() + "/daemon-" + step;
    const Outcome o = run({"--build-game"}, {{"KELO_ZIG", zig.string()},
                                             {"KELO_DECOMP_ZIP", KELO_DEMO_SOURCE_ZIP},
                                             {"XDG_CACHE_HOME", (dir_ / "cache").string()},
                                             {"DAEMON_AT", step},
                                             {"ZEPHLYN_TEST_MARK", mark}});
    EXPECT_EQ(o.code, 0) << o.err;
    const std::vector<pid_t> left = marked_processes(mark);
    EXPECT_EQ(left, std::vector<pid_t>{});
    for (pid_t p : left) ::kill(p, SIGKILL);
  }
}

// A kill of the program's whole process group, as a shell's job kill or `timeout -s KILL` sends it,
// while a tool of the first run's build runs a child of its own and a daemon in a session of its own
// (in the version step and in a compile): no process of the run is left. The test adopts the orphans,
// since nothing else here reaps them.
TEST_F(Start, AKillOfTheProgramsGroupLeavesNoneOfItsTools) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const fs::path zig = stand_in_toolchain(dir_);
  for (const char* step : {"version", "clang"}) {
    SCOPED_TRACE(step);
    fs::remove_all(dir_ / "cache");
    fs::remove(dir_ / "started");
    const std::string mark = dir_.string() + "/" + step;
    kelo_test::Running r = kelo_test::start_program(dir_, ZEPHLYN_EXE, {"--build-game"},
                                                    {{"KELO_ZIG", zig.string()},
                                                     {"KELO_DECOMP_ZIP", KELO_DEMO_SOURCE_ZIP},
                                                     {"XDG_CACHE_HOME", (dir_ / "cache").string()},
                                                     {"HANG_AT", step},
                                                     {"ZEPHLYN_TEST_MARK", mark}},
                                                    "", true);
    ASSERT_GT(r.pid, 0);
    const bool started = kelo_test::wait_until([&] { return !slurp(dir_ / "started").empty(); }, 120s);
    ::kill(-r.pid, SIGKILL);
    const Outcome o = kelo_test::finish_program(r);
    ASSERT_TRUE(started) << o.err;
    EXPECT_EQ(o.code, 128 + SIGKILL);
    std::vector<pid_t> left;
    kelo_test::wait_until(
        [&] {
          while (::waitpid(-1, nullptr, WNOHANG) > 0) {
          }
          return (left = marked_processes(mark)).empty();
        },
        20s);
    EXPECT_EQ(left, std::vector<pid_t>{});
    for (pid_t p : left) ::kill(p, SIGKILL);
    kelo_test::wait_until([&] { return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }, 20s);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// A first run stopped by SIGTERM or SIGINT while it builds (a compile under way), with --build-game or a
// headless start: it ends by the signal, as it would have, with a line that says it was stopped and that
// the next start builds again; nothing it started is left, and the next start builds, leaving no build
// folder of the stopped run.
TEST_F(Start, AFirstRunStoppedBySigtermOrSigintSaysSo) {
  const fs::path zig = stand_in_toolchain(dir_);
  const fs::path builds = dir_ / "cache" / "Zephlyn" / "cache" / "build";
  const struct {
    int sig;
    std::vector<std::string> args;
  } cases[] = {{SIGTERM, {"--build-game"}}, {SIGINT, {DEMO_ROM}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sig == SIGTERM ? "SIGTERM" : "SIGINT");
    fs::remove_all(dir_ / "cache");
    fs::remove(dir_ / "started");
    const std::string mark = dir_.string() + "/stopped-" + std::to_string(c.sig);
    auto vars = building(dir_);
    vars["HANG_AT"] = "clang";
    vars["ZEPHLYN_TEST_MARK"] = mark;
    // The program starts with the signal at its default action, whatever this process's is.
    struct sigaction dfl = {}, before = {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(c.sig, &dfl, &before);
    kelo_test::Running r = kelo_test::start_program(dir_, ZEPHLYN_EXE, c.args, vars);
    ::sigaction(c.sig, &before, nullptr);
    ASSERT_GT(r.pid, 0);
    const bool started = kelo_test::wait_until([&] { return !slurp(dir_ / "started").empty(); }, 120s);
    const pid_t pid = r.pid;
    ::kill(pid, c.sig);
    const Outcome o = kelo_test::finish_program(r, kelo_test::EXIT_WAIT_MS);
    ASSERT_TRUE(started) << o.err;
    EXPECT_EQ(o.code, 128 + c.sig) << o.err;
    EXPECT_NE(o.err.find(std::string("\n[setup] stopped by ") + (c.sig == SIGTERM ? "SIGTERM" : "SIGINT") +
                         " before the game module was built; the next start builds it again\n"),
              std::string::npos)
        << o.err;
    std::vector<pid_t> left;
    kelo_test::wait_until([&] { return (left = marked_processes(mark)).empty(); }, 20s);
    EXPECT_EQ(left, std::vector<pid_t>{});
    for (pid_t p : left) ::kill(p, SIGKILL);
    const std::string stopped_build = ".tmp-" + std::to_string(pid);
    const auto build_folders = [&] {
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator(builds)) names.push_back(e.path().filename().string());
      return names;
    };
    ASSERT_EQ(build_folders().size(), 1u);
    EXPECT_TRUE(build_folders().front().ends_with(stopped_build)) << build_folders().front();

    vars.erase("HANG_AT");
    const Outcome next = run({"--build-game"}, vars);
    EXPECT_EQ(next.code, 0) << next.err;
    EXPECT_EQ(build_folders(), std::vector<std::string>{});
  }
}

// The notice that a restart hands over is the new run's alone, and so is the way it tells the restart
// that it has started: no tool that the run starts (the toolchain's version query, the compiles and
// the link of a build) inherits either variable. The run says once that it has started.
TEST_F(Start, TheToolsOfARestartedRunDoNotInheritItsNotice) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ::fcntl(sv[0], F_SETFD, FD_CLOEXEC);  // the restart's end; the new run's end is inherited
  const std::string report = std::to_string(sv[1]);
  const fs::path zig = dir_ / "zig-recording";
  std::ofstream(zig) << "#!/bin/sh\necho \"$1 ${KELO_RESTART_NOTICE-<unset>} ${KELO_RESTART_REPORT-<unset>}\" >> '"
                     << (dir_ / "seen").string() << "'\nexec '" << stand_in_toolchain(dir_).string() << "' \"$@\"\n";
  fs::permissions(zig, fs::perms::owner_all);
  const Outcome o = run({"--build-game"}, {{"KELO_ZIG", zig.string()},
                                           {"KELO_DECOMP_ZIP", KELO_DEMO_SOURCE_ZIP},
                                           {"XDG_CACHE_HOME", (dir_ / "cache").string()},
                                           {"KELO_RESTARTED", "1"},
                                           {"KELO_RESTART_NOTICE", "Save imported."},
                                           {"KELO_RESTART_REPORT", report}});
  ::close(sv[1]);
  ASSERT_EQ(o.code, 0) << o.err;
  std::istringstream seen(slurp(dir_ / "seen"));
  std::map<std::string, int> steps;
  for (std::string line; std::getline(seen, line);) {
    const std::string step = line.substr(0, line.find(' '));
    ++steps[step];
    EXPECT_EQ(line, step + " <unset> <unset>");
  }
  EXPECT_GE(steps["version"], 1);
  EXPECT_GE(steps["clang"], 1);
  EXPECT_EQ(steps["ld.lld"], 1);
  char said[4] = {};
  EXPECT_EQ(::recv(sv[0], said, sizeof said, 0), 1) << "the run said once that it had started";
  ::close(sv[0]);
}

TEST_F(Start, AHeadlessRunTellsThatSavingIsOffOnStderr) {
  // A save file that cannot be read (here a folder in its place) turns saving off for the run; without
  // a window the notice comes out on stderr, naming the file by its own name.
  auto vars = HEADLESS;
  vars["KELO_MAX_RETRACES"] = "30";
  vars["KELO_EEP"] = (dir_ / "save.eep").string();
  fs::create_directories(dir_ / "save.eep");
  Outcome o = run({DEMO_ROM}, vars);
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.err.find("\n[notice] Zephlyn couldn't read your save file (save.eep), so it won't save this session to "
                       "protect it. It is a folder, not a file: move or rename it, then restart.\n"),
            std::string::npos)
      << o.err;
  EXPECT_TRUE(fs::is_directory(dir_ / "save.eep"));
}

TEST_F(Start, DumpedRunsAreByteIdentical) {
  auto vars = HEADLESS;
  vars["KELO_MAX_RETRACES"] = "120";
  vars["KELO_DUMP_FRAMES"] = "60";
  vars["KELO_NO_AUDIO"] = "1";
  std::string first_png, first_wav;
  for (int round = 0; round < 2; ++round) {
    fs::remove_all(dir_ / "cwd" / "tmp");
    vars["KELO_DUMP_AUDIO"] = (dir_ / "a.wav").string();
    Outcome o = run({DEMO_ROM}, vars);
    ASSERT_EQ(o.code, 0) << o.err;
    if (o.err.find("[hle] no GPU adapter: frame dumps disabled\n") != std::string::npos) GTEST_SKIP() << "no GL";
    EXPECT_EQ(o.out, "[hle] wrote tmp/frame_00060.png\n[hle] wrote tmp/frame_00120.png\n");
    EXPECT_FALSE(fs::exists(dir_ / "cwd" / "tmp" / "frame_00061.png"));
    const std::string png = slurp(dir_ / "cwd" / "tmp" / "frame_00120.png");
    const std::string wav = slurp(dir_ / "a.wav");
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    if (round == 0) {
      first_png = png;
      first_wav = wav;
    } else {
      EXPECT_TRUE(png == first_png) << "frame dumps differ between two runs";
      EXPECT_TRUE(wav == first_wav) << "WAV dumps differ between two runs";
    }
  }
}

// The demo's save files: file 1 ("HV", its test results, the record at byte 52: magic, version, best,
// boots, buttons; the checksum byte last) and an empty file 2 ("hv").
std::string save_file(uint8_t best, uint16_t boots, uint16_t buttons, const std::vector<uint8_t>& results = {},
                      uint8_t version = 2) {
  std::string f(256, '\0');
  f[0] = 'H';
  f[1] = 'V';
  for (size_t i = 0; i < results.size(); ++i)
    for (size_t j = 0; j < 7; ++j) {
      const size_t p = 16 + 7 * i + j;
      if ((results[i] >> j) & 1) f[p / 8] = char(uint8_t(f[p / 8]) | (1u << (p % 8)));
    }
  const std::string record = {
      'Z', 'D', 'S', 'V', char(version), char(best), char(boots >> 8), char(boots), char(buttons >> 8), char(buttons)};
  f.replace(52, record.size(), record);
  unsigned sum = 0;
  for (size_t i = 0; i < 255; ++i) sum += uint8_t(f[i]);
  f[255] = char(sum & 0xFF);
  return f;
}
std::string empty_file() {
  std::string f(256, '\0');
  f[0] = 'h';
  f[1] = 'v';
  f[255] = char('h' + 'v');
  return f;
}

TEST_F(Start, DemoFrameHasATexturedWorldAndHudElements) {
  auto vars = HEADLESS;
  vars["KELO_MAX_RETRACES"] = "60";
  vars["KELO_DUMP_FRAMES"] = "60";
  vars["KELO_DUMP_DL"] = "1";
  vars["KELO_NO_AUDIO"] = "1";
  // At 4:3 the world is not bracketed and the HUD carries no anchors: widen the output.
  vars["KELO_WIDESCREEN"] = "16:9";
  Outcome o = run({DEMO_ROM}, vars);
  ASSERT_EQ(o.code, 0) << o.err;
  if (o.err.find("[hle] no GPU adapter") != std::string::npos) GTEST_SKIP() << "no GL";
  const std::string text = slurp(dir_ / "cwd" / "tmp" / "frame_00060_dl.txt");
  // Each draw as "3d wide anchor hud elem textured".
  const std::regex draw(
      "draw \\d+: verts \\d+\\+(\\d+) 3d=(\\w+) wide (\\w+)[^ ]* (\\w+) hud (\\w+) elem (\\d+) .* tex \\[(\\w+)");
  std::vector<std::string> world, hud;
  size_t world_vertices = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), draw); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    const std::string summary = m[3].str() + " " + m[4].str() + " elem " + m[6].str() + " " + m[7].str();
    if (m[2] == "true") {
      world.push_back(summary);
      world_vertices += std::stoul(m[1].str());
    }
    if (m[5] == "true") hud.push_back(summary);
  }
  // The floor and the cube: widened, textured, 14 triangles.
  EXPECT_EQ(world, (std::vector<std::string>{"Extend Centre elem 0 Some"})) << text;
  EXPECT_EQ(world_vertices, 14u * 3);
  // The held-buttons bar and the marks (left), the glow (right), the sliding square (centre).
  EXPECT_EQ(hud, (std::vector<std::string>{"Fixed Left elem 1 None", "Fixed Left elem 2 None",
                                           "Fixed Right elem 3 Some", "Fixed Centre elem 4 Some"}))
      << text;
}

TEST_F(Start, DemoKeepsAGoodSaveAndReplacesABadOne) {
  auto vars = HEADLESS;
  vars["KELO_MAX_RETRACES"] = "30";
  vars["KELO_NO_AUDIO"] = "1";
  const fs::path eep = dir_ / "data" / "Zephlyn" / "kelo.eep";
  std::string bad_sum = save_file(1, 5, 0x0010);
  bad_sum[255] ^= 1;
  const std::string newer = save_file(1, 5, 0x0010, {57, 0, 127}, 3);
  const std::string not_a_save = std::string("XY") + save_file(1, 5, 0x0010).substr(2);
  struct Case {
    const char* what;
    std::string before, after;
  } cases[] = {
      {"good", save_file(1, 5, 0x0010) + empty_file(), save_file(1, 6, 0x0010) + empty_file()},
      {"bad checksum", bad_sum + empty_file(), save_file(0, 1, 0) + empty_file()},
      {"newer record keeps the results", newer + empty_file(), save_file(0, 1, 0, {57, 0, 127}) + empty_file()},
      {"file 2 not a save file", save_file(1, 5, 0x0010) + not_a_save, save_file(1, 6, 0x0010) + empty_file()},
      {"blank", std::string(512, '\0'), save_file(0, 1, 0) + empty_file()},
  };
  for (const Case& c : cases) {
    fs::create_directories(eep.parent_path());
    // Each case starts from its save alone: a blank one beside the backup an earlier case left would
    // play that backup.
    fs::remove(eep.string() + ".bak");
    std::ofstream(eep, std::ios::binary) << c.before << std::string(2048 - 512, '\0');
    Outcome o = run({DEMO_ROM}, vars);
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(slurp(eep).substr(0, 512), c.after) << c.what;
  }
  // Without an EEPROM the game plays and saves nothing.
  fs::remove(eep);
  vars["KELO_NO_EEPROM"] = "1";
  Outcome o = run({DEMO_ROM}, vars);
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_FALSE(fs::exists(eep));
}

// A save file cut short beside a whole backup: the damaged file is kept aside before the first save
// and the backup is played, so after any number of starts neither the damaged bytes nor the backup's
// progress are gone. Starts at once on the folder keep only whole copies of it.
TEST_F(Start, ADamagedSaveIsKeptAsideAndItsWholeBackupIsPlayedAtEveryLaterStart) {
  auto vars = HEADLESS;
  vars["KELO_MAX_RETRACES"] = "30";
  vars["KELO_NO_AUDIO"] = "1";
  const fs::path data = dir_ / "data" / "Zephlyn", eep = data / "kelo.eep";
  const std::string backup = save_file(1, 5, 0x0010) + empty_file() + std::string(2048 - 512, '\0');
  const std::string damaged = save_file(3, 9, 0x0020).substr(0, 100);
  const auto lay_out = [&] {
    fs::remove_all(data);
    fs::create_directories(data);
    std::ofstream(eep, std::ios::binary) << damaged;
    std::ofstream(eep.string() + ".bak", std::ios::binary) << backup;
  };
  lay_out();
  for (int start = 1; start <= 3; ++start) {
    Outcome o = run({DEMO_ROM}, vars);
    ASSERT_EQ(o.code, 0) << o.err;
    const size_t notice = o.err.find(
        "\n[notice] Your save file (kelo.eep) was damaged (100 bytes instead of 2048). Zephlyn kept it as "
        "kelo.eep.damaged and plays your backup (kelo.eep.bak) instead.\n");
    EXPECT_EQ(notice != std::string::npos, start == 1) << "start " << start << ":\n" << o.err;
    // Each start goes on from the one before, which began from the backup (boots 5).
    EXPECT_EQ(slurp(eep).substr(0, 512), save_file(1, uint16_t(5 + start), 0x0010) + empty_file()) << start;
    EXPECT_EQ(slurp(eep.string() + ".bak").substr(0, 512),
              (start == 1 ? save_file(1, 5, 0x0010) : save_file(1, uint16_t(4 + start), 0x0010)) + empty_file())
        << start;
    EXPECT_EQ(slurp(eep.string() + ".damaged"), damaged) << start;
  }
  EXPECT_FALSE(fs::exists(eep.string() + ".damaged-2"));

  // Eight starts at once: every copy kept is the damaged file whole, and what was saved goes on from
  // the backup.
  lay_out();
  std::vector<kelo_test::Running> starts;
  for (int i = 0; i < 8; ++i)
    starts.push_back(kelo_test::start_program(dir_, ZEPHLYN_EXE, {DEMO_ROM}, vars, std::to_string(i)));
  for (kelo_test::Running& r : starts) {
    Outcome o = kelo_test::finish_program(r, kelo_test::EXIT_WAIT_MS);
    EXPECT_EQ(o.code, 0) << o.err;
  }
  int copies = 0;
  for (const auto& e : fs::directory_iterator(data)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("kelo.eep.damaged")) {
      ++copies;
      EXPECT_EQ(slurp(e.path()), damaged) << name;
    } else {
      EXPECT_TRUE(name == "kelo.eep" || name == "kelo.eep.bak") << name;
      const std::string kept = slurp(e.path());
      ASSERT_EQ(kept.size(), 2048u) << name;
      // File 1 of the backup with its record (magic, version, best 1) and at least its 5 boots.
      EXPECT_EQ(kept.substr(0, 58), save_file(1, 5, 0x0010).substr(0, 58)) << name << ": from the backup";
      EXPECT_GE(uint8_t(kept[58]) << 8 | uint8_t(kept[59]), 5) << name << ": boots";
    }
  }
  EXPECT_GE(copies, 1);
}

TEST_F(Start, ScriptedInputChangesWhatTheDemoDrawsAndSaves) {
  auto vars = HEADLESS;
  vars["KELO_MAX_RETRACES"] = "60";
  vars["KELO_DUMP_FRAMES"] = "60";
  vars["KELO_NO_AUDIO"] = "1";
  Outcome plain = run({DEMO_ROM}, vars);
  ASSERT_EQ(plain.code, 0) << plain.err;
  if (plain.err.find("[hle] no GPU adapter") != std::string::npos) GTEST_SKIP() << "no GL";
  const std::string idle = slurp(dir_ / "cwd" / "tmp" / "frame_00060.png");
  const fs::path eep = dir_ / "data" / "Zephlyn" / "kelo.eep";
  const std::string first_save = slurp(eep);
  ASSERT_EQ(first_save.size(), 2048u);
  EXPECT_EQ(first_save.substr(0, 512), save_file(0, 1, 0) + empty_file());
  EXPECT_EQ(first_save.substr(512), std::string(2048 - 512, '\0'));
  { std::ofstream(dir_ / "script.txt") << "# hold A and B from retrace 30\n30 A B\n"; }
  vars["KELO_INPUT_SCRIPT"] = (dir_ / "script.txt").string();
  Outcome scripted = run({DEMO_ROM}, vars);
  ASSERT_EQ(scripted.code, 0) << scripted.err;
  const std::string pressed = slurp(dir_ / "cwd" / "tmp" / "frame_00060.png");
  ASSERT_GT(idle.size(), 8u);
  ASSERT_GT(pressed.size(), 8u);
  EXPECT_TRUE(idle != pressed) << "the held buttons did not change the frame";
  // The second boot read the first one's record; A and B (two at once) were saved.
  const std::string second_save = slurp(eep);
  ASSERT_EQ(second_save.size(), 2048u);
  EXPECT_EQ(second_save.substr(0, 256), save_file(2, 2, 0xC000));
  EXPECT_EQ(second_save.substr(256), first_save.substr(256));
  EXPECT_EQ(slurp(eep.string() + ".bak").substr(0, 256), save_file(0, 1, 0)) << "the run's backup";

  { std::ofstream(dir_ / "bad.txt") << "30 A\nforty B\n"; }
  vars["KELO_INPUT_SCRIPT"] = (dir_ / "bad.txt").string();
  Outcome bad = run({DEMO_ROM}, vars);
  EXPECT_EQ(bad.code, 2) << bad.err;
  EXPECT_NE(bad.err.find("line 2"), std::string::npos) << bad.err;
  EXPECT_EQ(bad.err.find("stopped:"), std::string::npos) << "the game ran despite the bad script";
}

}  // namespace
