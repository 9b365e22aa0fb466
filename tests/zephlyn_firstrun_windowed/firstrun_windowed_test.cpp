// The first run of the built program in its window (each case on the X server and window manager
// that tests/support/x-session gives it):
// the ROM-needed screen with its shot, Escape, a refused and an accepted KELO_DROP_ROM, Check again;
// the first run building the demo module with a shot per stage, build.log and a second start that
// goes straight to the game; a cached module damaged in its middle built again; a module KELO_GAME_DLL
// names that cannot be used ending the start though the cache holds one; a start that waits for
// the toolchain's version with its window up, saying so, and one that went on without it, whose
// notices come with the game; the build-failed screen and
// its Quit; an opener that fails after its start, said on the ROM-needed screen's status line and under
// the build-failed screen's buttons.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include "support/program.h"
#include "support/stand_in_opener.h"
#include "support/wait.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kelo_test::EXIT_WAIT_MS;
using kelo_test::Outcome;
using kelo_test::Running;
using kelo_test::wait_until;

std::string capture(const std::string& command) { return kelo_test::shell_output(command); }

// The share of pixels of the error colour's hue (its anti-aliased edges included).
double share_reddish(const std::vector<uint8_t>& rgba) {
  size_t n = 0;
  for (size_t i = 0; i + 3 < rgba.size(); i += 4)
    if (rgba[i] > 120 && rgba[i] - rgba[i + 1] > 40 && rgba[i] - rgba[i + 2] > 50) ++n;
  return rgba.empty() ? 0.0 : double(n) / double(rgba.size() / 4);
}

// The share of pixels in a region whose colour is near the given one.
double share_near(const std::vector<uint8_t>& rgba, uint8_t r, uint8_t g, uint8_t b) {
  size_t n = 0, total = rgba.size() / 4;
  for (size_t i = 0; i + 3 < rgba.size(); i += 4)
    if (std::abs(rgba[i] - r) < 6 && std::abs(rgba[i + 1] - g) < 6 && std::abs(rgba[i + 2] - b) < 6) ++n;
  return total ? double(n) / double(total) : 0.0;
}

// A button of the screens: its fill, plain, under the pointer or held.
bool button_fill(const uint8_t* p) {
  auto near = [&](int r, int g, int b) {
    return std::abs(p[0] - r) < 6 && std::abs(p[1] - g) < 6 && std::abs(p[2] - b) < 6;
  };
  return near(31, 68, 112) || near(66, 150, 250) || near(15, 135, 250);
}

struct Box {
  uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // inclusive
  uint32_t cx() const { return (x0 + x1) / 2; }
  uint32_t cy() const { return (y0 + y1) / 2; }
  bool operator==(const Box&) const = default;
};

// The screen's row of buttons, left to right: runs of button fill at least 40 pixels wide on the
// row that has the most of it, each taken to its top and bottom.
std::vector<Box> buttons_in(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h) {
  auto fill = [&](uint32_t x, uint32_t y) { return button_fill(&rgba[(size_t(y) * w + x) * 4]); };
  uint32_t best = 0, best_y = 0;
  for (uint32_t y = 0; y < h; ++y) {
    uint32_t n = 0;
    for (uint32_t x = 0; x < w; ++x) n += fill(x, y);
    if (n > best) best = n, best_y = y;
  }
  std::vector<Box> out;
  for (uint32_t x = 0; x < w;) {
    if (!fill(x, best_y)) {
      ++x;
      continue;
    }
    uint32_t end = x;
    // Text inside the button breaks the fill: a gap of a few pixels is still the same button.
    for (uint32_t gap = 0; end + 1 < w && gap < 12; ++end) gap = fill(end + 1, best_y) ? 0 : gap + 1;
    while (end > x && !fill(end, best_y)) --end;
    if (end - x >= 40) {
      Box b{x, best_y, end, best_y};
      while (b.y0 > 0 && fill(x + 1, b.y0 - 1)) --b.y0;
      while (b.y1 + 1 < h && fill(x + 1, b.y1 + 1)) ++b.y1;
      out.push_back(b);
    }
    x = end + 1;
  }
  return out;
}

std::string boxes(const std::vector<Box>& v) {
  std::string s;
  for (const Box& b : v)
    s += "(" + std::to_string(b.x0) + "," + std::to_string(b.y0) + ")-(" + std::to_string(b.x1) + "," +
         std::to_string(b.y1) + ") ";
  return s;
}

#ifdef KELO_DEMO_SOURCE_ZIP
constexpr const char* SOURCE_ZIP = KELO_DEMO_SOURCE_ZIP;
constexpr const char* ZIG_PROGRAM = KELO_ZIG_PROGRAM;
#else
constexpr const char* SOURCE_ZIP = nullptr;
constexpr const char* ZIG_PROGRAM = nullptr;
#endif

class FirstRunWindowed : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs under tests/support/x-session";
    dir_ = fs::temp_directory_path() / ("zephlyn_firstrun_windowed_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "cwd");
    fs::create_directories(dir_ / "zdata");
  }
  void TearDown() override {
    if (HasFailure()) std::fprintf(stderr, "kept %s\n", dir_.c_str());
    for (Running& r : running_)
      if (r.pid > 0) {
        if (HasFailure()) std::fprintf(stderr, "still running:\n%s", kelo_test::thread_states(r.pid).c_str());
        kelo_test::finish_program(r, 0);
      }
    if (!HasFailure()) fs::remove_all(dir_);
  }
  fs::path shot(const std::string& name) const { return dir_ / "cwd" / "tmp" / name; }

  // Interactive (no KELO_NO_DIALOGS), without file dialogs, on fresh data and cache folders.
  std::map<std::string, std::string> vars(std::map<std::string, std::string> extra = {}) const {
    std::map<std::string, std::string> v = {{"KELO_DATA_DIR", (dir_ / "zdata").string()},
                                            {"XDG_CACHE_HOME", (dir_ / "cache").string()},
                                            {"SDL_NO_SIGNAL_HANDLERS", "1"},
                                            {"SDL_AUDIODRIVER", "dummy"},
                                            {"KELO_NO_FILE_DIALOG", "1"}};
    for (auto& [k, val] : extra) v[k] = val;
    return v;
  }
  // What an earlier start left: the demo module built into the cache by the stand-in toolchain
  // (--build-game). `vars` are those of such starts (no dialogs, the demo's source zip, that toolchain,
  // a window shot at retrace 30). Call it under ASSERT_NO_FATAL_FAILURE.
  struct Cached {
    std::map<std::string, std::string> vars;
    fs::path zig, module;
  };
  void cache_demo_module(Cached& c) {
    c.zig = kelo_test::stand_in_toolchain(dir_, DEMO_MODULE);
    c.vars = vars({{"KELO_NO_DIALOGS", "1"},
                   {"KELO_DECOMP_ZIP", SOURCE_ZIP},
                   {"KELO_WIN_SHOT", "30"},
                   {"KELO_ZIG", c.zig.string()}});
    Outcome built = kelo_test::run_program(dir_, ZEPHLYN_EXE, {"--build-game"}, c.vars);
    ASSERT_EQ(built.code, 0) << built.err;
    ASSERT_TRUE(built.out.ends_with("/kelogame.so\n")) << built.out;
    c.module = built.out.substr(0, built.out.size() - 1);
  }
  Running& start(const std::map<std::string, std::string>& v, const std::vector<std::string>& args = {},
                 const std::string& tag = "") {
    running_.push_back(kelo_test::start_program(dir_, ZEPHLYN_EXE, args, v, tag));
    return running_.back();
  }
  // A shot is complete once its line is out.
  bool wait_for_shot(const Running& r, const std::string& name, int seconds = 240) {
    return wait_until(
        [&] { return kelo_test::slurp(r.out).find("[hle] wrote tmp/" + name + "\n") != std::string::npos; },
        std::chrono::seconds(seconds));
  }
  bool wait_for_err(const Running& r, const std::string& text, int seconds = 120) {
    return wait_until([&] { return kelo_test::slurp(r.err).find(text) != std::string::npos; },
                      std::chrono::seconds(seconds));
  }
  std::string window_id() { return kelo_test::program_window(); }

  fs::path dir_;
  std::vector<Running> running_;
};

TEST_F(FirstRunWindowed, RomNeededScreenShowsItselfAndEscapeQuitsWithZero) {
  Running& r = start(vars({{"KELO_GAME_DLL", DEMO_MODULE}, {"KELO_WIN_SHOT", "1"}}));
  ASSERT_TRUE(wait_for_shot(r, "win_setup_rom.png")) << kelo_test::slurp(r.err);
  uint32_t w = 0, h = 0;
  const std::vector<uint8_t> image = kelo_test::read_png(shot("win_setup_rom.png"), w, h);
  ASSERT_EQ(w, 1536u);
  // The panel's fill covers most of it; text and buttons the rest.
  EXPECT_GT(share_near(image, 9, 13, 20), 0.8);
  EXPECT_LT(share_near(image, 9, 13, 20), 0.995);
  const std::string id = window_id();
  ASSERT_FALSE(id.empty());
  capture("xdotool windowactivate --sync " + id + " key Escape");
  Outcome o = kelo_test::finish_program(r, EXIT_WAIT_MS);
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err.find("ROM: "), std::string::npos) << o.err;
}

TEST_F(FirstRunWindowed, ARefusedDropIsTheStatusAndTheDemoRomStartsTheGame) {
  std::ofstream(dir_ / "notes.txt") << std::string(5000, 'x');
  Running& bad = start(
      vars({{"KELO_GAME_DLL", DEMO_MODULE}, {"KELO_WIN_SHOT", "1"}, {"KELO_DROP_ROM", (dir_ / "notes.txt").string()}}),
      {}, "bad_");
  ASSERT_TRUE(wait_for_shot(bad, "win_setup_rom.png")) << kelo_test::slurp(bad.err);
  uint32_t w = 0, h = 0;
  const std::vector<uint8_t> image = kelo_test::read_png(shot("win_setup_rom.png"), w, h);
  EXPECT_GT(share_reddish(image), 0.0005) << "no status line in the error colour";
  EXPECT_TRUE(wait_for_err(bad, (dir_ / "notes.txt").string() + " is not a usable Helvane 64 ROM ("));
  capture("xdotool windowactivate --sync " + window_id() + " key Escape");
  EXPECT_EQ(kelo_test::finish_program(bad, EXIT_WAIT_MS).code, 0);
  fs::rename(shot("win_setup_rom.png"), dir_ / "refused.png");

  // A file name may hold a control character: the ROM line shows it escaped.
  const fs::path odd = dir_ / "demo\x1b[2J.z64";
  fs::copy_file(DEMO_ROM, odd);
  Running& good = start(
      vars({{"KELO_GAME_DLL", DEMO_MODULE}, {"KELO_WIN_SHOT", "30"}, {"KELO_DROP_ROM", odd.string()}}), {}, "good_");
  ASSERT_TRUE(wait_for_shot(good, "win_00030.png")) << kelo_test::slurp(good.err);
  EXPECT_FALSE(fs::exists(shot("win_setup_rom.png")));
  // (Printed when the drop was taken, before the game started.)
  EXPECT_NE(kelo_test::slurp(good.err).find("ROM: " + (dir_ / "demo\\x1b[2J.z64").string()), std::string::npos)
      << kelo_test::slurp(good.err);
  // Remembered for the next start.
  EXPECT_NE(kelo_test::slurp(dir_ / "zdata" / "kelo.toml").find("demo\\u001B[2J.z64"), std::string::npos)
      << kelo_test::slurp(dir_ / "zdata" / "kelo.toml");
  EXPECT_TRUE(kelo_test::close_program_window(good)) << kelo_test::slurp(good.err);
  EXPECT_EQ(kelo_test::finish_program(good, EXIT_WAIT_MS).code, 0);
}

// A refused drop and then Check again, which finds a ROM copied into the searched folder after the
// screen came up: both lines name the file with its control characters, right-to-left override and
// backslash escaped.
TEST_F(FirstRunWindowed, ARefusedDropAndCheckAgainNameTheirFilesEscaped) {
  const std::string odd = "x\x1b[2J\r\xe2\x80\xae\\", shown = "x\\x1b[2J\\x0d\\xe2\\x80\\xae\\\\";
  const fs::path notes = dir_ / ("notes" + odd + ".txt");
  std::ofstream(notes) << std::string(5000, 'x');
  Running& r = start(vars({{"KELO_GAME_DLL", DEMO_MODULE}, {"KELO_WIN_SHOT", "1"}, {"KELO_DROP_ROM", notes.string()}}));
  ASSERT_TRUE(wait_for_shot(r, "win_setup_rom.png")) << kelo_test::slurp(r.err);
  EXPECT_TRUE(wait_for_err(r, "\n" + dir_.string() + "/notes" + shown + ".txt is not a usable Helvane 64 ROM ("))
      << kelo_test::slurp(r.err);
  fs::copy_file(DEMO_ROM, dir_ / "cwd" / ("demo" + odd + ".z64"));
  capture("xdotool windowactivate --sync " + window_id() + " key Return");
  EXPECT_TRUE(wait_for_err(r, "\nROM: ./demo" + shown + ".z64\n")) << kelo_test::slurp(r.err);
  EXPECT_TRUE(kelo_test::close_program_window(r)) << kelo_test::slurp(r.err);
  Outcome o = kelo_test::finish_program(r, EXIT_WAIT_MS);
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err.find_first_of("\x1b\r"), std::string::npos) << o.err;
}

// Open folder with an opener that starts and then finds no file manager (a stand-in xdg-open that
// waits to be released, then says so and exits 3): the screen goes on drawing while it runs, and once
// it has ended, with no input, the status line says that the folder could not be shown and where it
// is, above buttons that stayed where they were; stderr has the opener's words and ours.
TEST_F(FirstRunWindowed, AnOpenerThatFailsAfterItsStartIsTheRomScreensStatusLine) {
  kelo_test::StandInOpener stand_in(dir_ / "opener", 3, /*held=*/true);
  Running& r =
      start(vars({{"KELO_GAME_DLL", DEMO_MODULE}, {"KELO_WIN_SHOT", "1"}, {"PATH", stand_in.path_variable()}}));
  ASSERT_TRUE(wait_for_shot(r, "win_setup_rom.png")) << kelo_test::slurp(r.err);
  uint32_t w = 0, h = 0;
  const std::vector<uint8_t> first = kelo_test::read_png(shot("win_setup_rom.png"), w, h);
  EXPECT_LT(share_reddish(first), 0.0001) << "a status line before anything happened";
  const std::vector<Box> buttons = buttons_in(first, w, h);
  ASSERT_EQ(buttons.size(), 3u) << boxes(buttons);  // Check again, Open folder, Quit
  const std::string id = window_id();
  ASSERT_FALSE(id.empty());
  // The window as it is now, read back from the X server.
  const fs::path now_png = dir_ / "now.png";
  auto window_now = [&] {
    fs::remove(now_png);
    capture("import -window " + id + " " + now_png.string() + " 2>/dev/null");
    uint32_t iw = 0, ih = 0;
    std::vector<uint8_t> rgba = kelo_test::read_png(now_png, iw, ih);
    return iw == w && ih == h ? rgba : std::vector<uint8_t>();
  };
  capture(fmt::format("xdotool windowactivate --sync {} mousemove --window {} {} {} click 1", id, id, buttons[1].cx(),
                      buttons[1].cy()));
  ASSERT_TRUE(wait_until([&] { return stand_in.started(); }, std::chrono::seconds(60)))
      << "the opener was not started\n"
      << kelo_test::slurp(r.err);
  const fs::path folder = fs::path(ZEPHLYN_EXE).parent_path();
  EXPECT_EQ(stand_in.given(), folder.string());
  // While it runs the screen still follows the pointer: Quit lights up under it.
  capture(fmt::format("xdotool mousemove --window {} {} {}", id, buttons[2].x0 + 4, buttons[2].cy()));
  std::vector<uint8_t> running;
  const bool lit = wait_until(
      [&] {
        running = window_now();
        if (running.empty()) return false;
        const uint8_t* p = &running[(size_t(buttons[2].cy()) * w + buttons[2].x0 + 3) * 4];
        return std::abs(p[0] - 66) < 6 && std::abs(p[1] - 150) < 6 && std::abs(p[2] - 250) < 6;
      },
      std::chrono::seconds(60));
  EXPECT_TRUE(lit) << "the screen was not drawn while the opener ran";
  EXPECT_LT(share_reddish(running), 0.0001) << "a status line while the opener ran";
  stand_in.release();
  const std::string ours = "error: could not open " + folder.string() + ": xdg-open: exit status 3\n";
  ASSERT_TRUE(wait_for_err(r, kelo_test::StandInOpener::message(folder) + ours)) << kelo_test::slurp(r.err);
  // The status line comes without any input: the failure wakes the window.
  std::vector<uint8_t> after;
  const bool shown = wait_until(
      [&] {
        after = window_now();
        return !after.empty() && share_reddish(after) > 0.0005;
      },
      std::chrono::seconds(60));
  EXPECT_TRUE(shown) << "no status line after the opener failed";
  EXPECT_EQ(buttons_in(after, w, h), buttons) << boxes(buttons_in(after, w, h)) << "\nbefore: " << boxes(buttons);
  if (HasFailure()) fs::copy_file(now_png, dir_ / "after.png", fs::copy_options::overwrite_existing);
  capture("xdotool windowactivate --sync " + id + " key Escape");
  Outcome o = kelo_test::finish_program(r, EXIT_WAIT_MS);
  EXPECT_EQ(o.code, 0) << o.err;
}

TEST_F(FirstRunWindowed, FirstRunBuildsWithAShotPerStageThenPlaysAndTheSecondStartGoesStraightToTheGame) {
  if (!SOURCE_ZIP) GTEST_SKIP() << "no demo source zip in this build";
  // The real toolchain behind a wrapper that holds the shim's compile until the screen has shown the
  // compile stage: a build can be over before any frame would see it.
  const fs::path go = dir_ / "compile-seen";
  const fs::path zig = dir_ / "zig";
  {
    std::ofstream(zig) << "#!/bin/sh\ncase \"$*\" in *kelo_dll_shim.c*) while [ ! -e '" << go.string()
                       << "' ]; do sleep 0.01; done;; esac\nexec '" << ZIG_PROGRAM << "' \"$@\"\n";
  }
  fs::permissions(zig, fs::perms::owner_all);
  const auto v = vars(
      {{"KELO_NO_DIALOGS", "1"}, {"KELO_DECOMP_ZIP", SOURCE_ZIP}, {"KELO_WIN_SHOT", "30"}, {"KELO_ZIG", zig.string()}});
  Running& first = start(v, {DEMO_ROM}, "first_");
  // Each stage seen by a frame is shot once (which ones a quick build shows depends on the timing);
  // the compile from 60 %.
  const bool compile_shown = wait_for_shot(first, "win_setup_Compile.png", 240);
  { std::ofstream(go) << "go\n"; }
  EXPECT_TRUE(compile_shown) << kelo_test::slurp(first.err);
  ASSERT_TRUE(wait_for_shot(first, "win_00030.png", 240)) << kelo_test::slurp(first.err);
  EXPECT_FALSE(fs::exists(shot("win_setup_error.png")));
  const fs::path log = dir_ / "zdata" / "cache" / "build.log";
  const std::string text = kelo_test::slurp(log);
  EXPECT_EQ(text.rfind("Zephlyn 1.5.1 (", 0), 0u) << text;
  EXPECT_NE(text.find("\nabi 1.5.1-"), std::string::npos) << text;
  for (const char* stage :
       {"s FindZig\n", "s VerifyExtract\n", "s ApplyPatches\n", "s Compile\n", "s Link\n", "s Load\n", "s done: "})
    EXPECT_NE(text.find(stage), std::string::npos) << stage << "\n" << text;
  EXPECT_NE(kelo_test::slurp(first.err).find("[setup] game module: " + (dir_ / "zdata" / "cache" / "game").string()),
            std::string::npos);
  EXPECT_TRUE(kelo_test::close_program_window(first)) << kelo_test::slurp(first.err);
  EXPECT_EQ(kelo_test::finish_program(first, EXIT_WAIT_MS).code, 0);

  fs::remove_all(dir_ / "cwd" / "tmp");
  const auto log_time = fs::last_write_time(log);
  Running& second = start(v, {DEMO_ROM}, "second_");
  ASSERT_TRUE(wait_for_shot(second, "win_00030.png")) << kelo_test::slurp(second.err);
  EXPECT_FALSE(fs::exists(shot("win_setup_FindZig.png")));
  EXPECT_EQ(kelo_test::slurp(log), text);
  EXPECT_EQ(fs::last_write_time(log), log_time);
  EXPECT_TRUE(kelo_test::close_program_window(second)) << kelo_test::slurp(second.err);
  Outcome o = kelo_test::finish_program(second, EXIT_WAIT_MS);
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.err.find(", log: "), std::string::npos) << o.err;
}

// The cache's module with 4 KiB zeroed in its middle, which the system would map and run: the windowed
// start refuses it before it is mapped, builds it again on the first-run screen and plays.
TEST_F(FirstRunWindowed, ACachedModuleDamagedInItsMiddleIsBuiltAgainAndTheGamePlays) {
  if (!SOURCE_ZIP) GTEST_SKIP() << "no demo source zip in this build";
  Cached cached;
  ASSERT_NO_FATAL_FAILURE(cache_demo_module(cached));
  auto& v = cached.vars;
  const fs::path& module = cached.module;
  const std::string whole = kelo_test::slurp(DEMO_MODULE);
  ASSERT_EQ(kelo_test::slurp(module), whole);
  std::string zeroed = whole;
  std::fill_n(zeroed.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2 - 2048), 4096, '\0');
  std::ofstream(module, std::ios::binary | std::ios::trunc) << zeroed;

  Running& r = start(v, {DEMO_ROM});
  ASSERT_TRUE(wait_for_shot(r, "win_00030.png")) << kelo_test::slurp(r.err);
  const std::string err = kelo_test::slurp(r.err);
  // What was wrong with it, and nothing of what to do: the window's first run builds it again.
  const std::string line =
      "\ncached game module unusable, rebuilding: the module is damaged (the file is cut short, "
      "changed or is not a game module): could not load " +
      module.string() + ": the file is damaged (its SHA-256 is ";
  const size_t at = err.find(line);
  ASSERT_NE(at, std::string::npos) << err;
  EXPECT_EQ(err.find("Details:", at), std::string::npos) << err;
  EXPECT_NE(err.find("\n[setup] game module: " + module.string() + "\n"), std::string::npos) << err;
  EXPECT_EQ(kelo_test::slurp(module), whole);
  EXPECT_TRUE(kelo_test::close_program_window(r)) << kelo_test::slurp(r.err);
  EXPECT_EQ(kelo_test::finish_program(r, EXIT_WAIT_MS).code, 0);
}

// A module that KELO_GAME_DLL names and that cannot be used (here cut short) ends a windowed start
// with its error before the window opens, though the cache holds a module that would play: the player
// asked for this one, and a window playing another would hide that it was not used.
TEST_F(FirstRunWindowed, ANamedModuleThatCannotBeUsedEndsTheStartThoughTheCacheHoldsOne) {
  if (!SOURCE_ZIP) GTEST_SKIP() << "no demo source zip in this build";
  Cached cached;
  ASSERT_NO_FATAL_FAILURE(cache_demo_module(cached));
  auto& v = cached.vars;
  const fs::path cut = dir_ / "kelogame.so";
  std::ofstream(cut, std::ios::binary) << kelo_test::slurp(DEMO_MODULE).substr(0, 1000);
  v["KELO_GAME_DLL"] = cut.string();
  Running& r = start(v, {DEMO_ROM});
  // The start ends with its error, or the window plays (and writes its shot).
  ASSERT_TRUE(wait_until(
      [&] {
        return fs::exists(shot("win_00030.png")) || kelo_test::slurp(r.err).find("\nerror: ") != std::string::npos;
      },
      std::chrono::seconds(240)))
      << kelo_test::slurp(r.err);
  ASSERT_FALSE(fs::exists(shot("win_00030.png"))) << "the window played the cache's module\n"
                                                  << kelo_test::slurp(r.err);
  Outcome o = kelo_test::finish_program(r, EXIT_WAIT_MS);
  EXPECT_FALSE(o.timed_out) << "the start went on after its error\n" << o.err;
  EXPECT_EQ(o.code, 1) << o.err;
  const std::string error = "\nerror: The game module " + cut.string() +
                            " that KELO_GAME_DLL names is damaged (the file is cut short, changed or is not a game "
                            "module). Build it again, or unset KELO_GAME_DLL so that Zephlyn uses its own.\n\n(could "
                            "not load " +
                            cut.string() + ": the file is cut short (segment ";
  const size_t at = o.err.find(error);
  ASSERT_NE(at, std::string::npos) << o.err;
  EXPECT_TRUE(o.err.ends_with(", the file has 1000))\n")) << o.err;
  EXPECT_EQ(o.err.find('\n', at + error.size()), o.err.size() - 1) << "lines after the error\n" << o.err;
  EXPECT_EQ(o.err.find("[setup] game module: "), std::string::npos) << o.err;
}

// A cached module and a toolchain whose `zig version` answers only when the test lets it: the window
// comes up while the start waits for the answer, its screen says what it waits for and for how long at
// most (written as a shot once it says so, before any frame of the game), and the game follows the
// answer. (The start's limit on the answer is 10 s: the window is to come up well within it.)
TEST_F(FirstRunWindowed, AStartThatWaitsForTheToolchainsVersionShowsTheWaitInItsWindow) {
  if (!SOURCE_ZIP) GTEST_SKIP() << "no demo source zip in this build";
  Cached cached;
  ASSERT_NO_FATAL_FAILURE(cache_demo_module(cached));
  const fs::path& zig = cached.zig;
  auto& v = cached.vars;
  const fs::path& module = cached.module;
  // The same toolchain, whose version waits for the test's answer file (for 300 s at most).
  const fs::path slow = dir_ / "slow-zig", answer = dir_ / "answer";
  std::ofstream(slow) << "#!/bin/sh\nif [ \"$1\" = version ]; then i=0; while [ ! -e '" << answer.string()
                      << "' ] && [ $i -lt 30000 ]; do sleep 0.01; i=$((i+1)); done; fi\nexec '" << zig.string()
                      << "' \"$@\"\n";
  fs::permissions(slow, fs::perms::owner_all);
  v["KELO_ZIG"] = slow.string();
  Running& r = start(v, {DEMO_ROM});
  const auto wrote = [&](const std::string& name) {
    return kelo_test::slurp(r.out).find("[hle] wrote tmp/" + name + "\n") != std::string::npos;
  };
  ASSERT_TRUE(
      wait_until([&] { return wrote("win_setup_version.png") || wrote("win_00030.png"); }, std::chrono::seconds(240)))
      << kelo_test::slurp(r.err);
  ASSERT_TRUE(wrote("win_setup_version.png")) << "the game came without the wait shown\n" << kelo_test::slurp(r.err);
  uint32_t w = 0, h = 0;
  const std::vector<uint8_t> image = kelo_test::read_png(shot("win_setup_version.png"), w, h);
  ASSERT_EQ(w, 1536u);
  // The screens' panel, with text on it.
  EXPECT_GT(share_near(image, 9, 13, 20), 0.8);
  EXPECT_LT(share_near(image, 9, 13, 20), 0.995);
  { std::ofstream(answer) << "go\n"; }
  ASSERT_TRUE(wait_for_shot(r, "win_00030.png")) << kelo_test::slurp(r.err);
  const std::string err = kelo_test::slurp(r.err);
  const std::string waiting = "\n[setup] waiting for the compiler that KELO_ZIG names (" + slow.string() +
                              ") to tell its version (up to 10 s)\n";
  EXPECT_NE(err.find(waiting), std::string::npos) << err;
  EXPECT_EQ(err.find(waiting, err.find(waiting) + 1), std::string::npos) << "told twice\n" << err;
  EXPECT_NE(err.find("\n[setup] game module: " + module.string() + "\n"), std::string::npos) << err;
  EXPECT_TRUE(kelo_test::close_program_window(r)) << kelo_test::slurp(r.err);
  EXPECT_EQ(kelo_test::finish_program(r, EXIT_WAIT_MS).code, 0);
}

// A cached module and a toolchain whose `zig version` never answers: the start waits its 10 s with the
// window up, stops the query and plays the cached module. The notices of the start come once the game
// has started, each for its whole time: the software adapter's (this X server's GL is Mesa's software
// one) and that the start went on without the version, said on stderr and in the window alike.
TEST_F(FirstRunWindowed, AStartThatWentOnWithoutTheToolchainsVersionShowsItsNoticesWhenTheGameStarts) {
  if (!SOURCE_ZIP) GTEST_SKIP() << "no demo source zip in this build";
  Cached cached;
  ASSERT_NO_FATAL_FAILURE(cache_demo_module(cached));
  const fs::path& zig = cached.zig;
  auto& v = cached.vars;
  // The same toolchain, whose version waits for ever (300 s, which the start's limit cuts short).
  const fs::path mute = dir_ / "mute-zig";
  std::ofstream(mute) << "#!/bin/sh\n[ \"$1\" = version ] && exec sleep 300\nexec '" << zig.string() << "' \"$@\"\n";
  fs::permissions(mute, fs::perms::owner_all);
  v["KELO_ZIG"] = mute.string();
  v["KELO_WIN_SHOT"] = "30";
  v["SPDLOG_LEVEL"] = "info";
  Running& r = start(v, {DEMO_ROM});
  ASSERT_TRUE(wait_for_shot(r, "win_00030.png")) << kelo_test::slurp(r.err);
  const std::string err = kelo_test::slurp(r.err);
  const std::string went_on = "the compiler that KELO_ZIG names (" + mute.string() +
                              ") did not tell its version within 10 s and was stopped; the newest game module in "
                              "the cache is taken, whichever compiler version built it";
  const size_t stopped = err.find("\n[setup] " + went_on + "\n");
  ASSERT_NE(stopped, std::string::npos) << err;
  for (const std::string& notice :
       {std::string("No graphics driver found, so Zephlyn uses gentler settings (60 fps, 75% resolution). "
                    "Installing your graphics driver gives a smoother game."),
        "T" + went_on.substr(1) + "."}) {
    SCOPED_TRACE(notice);
    const size_t shown = err.find("] toast: " + notice + "\n");
    EXPECT_NE(shown, std::string::npos) << err;
    EXPECT_GT(shown, stopped) << "shown before the game started\n" << err;
    EXPECT_EQ(err.find("] toast: " + notice + "\n", shown + 1), std::string::npos) << "shown twice\n" << err;
  }
  EXPECT_TRUE(kelo_test::close_program_window(r)) << kelo_test::slurp(r.err);
  EXPECT_EQ(kelo_test::finish_program(r, EXIT_WAIT_MS).code, 0);
}

TEST_F(FirstRunWindowed, AMissingToolchainShowsTheBuildFailedScreenAndEscapeExitsOne) {
  const std::string zig = (dir_ / "nothing").string();
  Running& r = start(vars({{"KELO_NO_DIALOGS", "1"}, {"KELO_ZIG", zig}, {"KELO_WIN_SHOT", "1"}}), {DEMO_ROM});
  ASSERT_TRUE(wait_for_shot(r, "win_setup_error.png")) << kelo_test::slurp(r.err);
  uint32_t w = 0, h = 0;
  EXPECT_GT(share_reddish(kelo_test::read_png(shot("win_setup_error.png"), w, h)), 0.0005);
  const std::string id = window_id();
  ASSERT_FALSE(id.empty());
  capture("xdotool windowactivate --sync " + id + " key Escape");
  Outcome o = kelo_test::finish_program(r, EXIT_WAIT_MS);
  EXPECT_EQ(o.code, 1) << o.err;
  EXPECT_NE(o.err.find("\nerror: game setup failed: The compiler that KELO_ZIG names (" + zig +
                       ") isn't there: no file is at that path. Check KELO_ZIG, or unset it so that Zephlyn uses its "
                       "own, then try again.\n\nDetails: " +
                       (dir_ / "zdata" / "cache" / "build.log").string() + "\n"),
            std::string::npos)
      << o.err;
}

// Open log folder with an opener that starts and then fails: the build-failed screen says so under
// its buttons, which stay where they are.
TEST_F(FirstRunWindowed, AnOpenerThatFailsAfterItsStartIsSaidUnderTheBuildFailedScreensButtons) {
  kelo_test::StandInOpener stand_in(dir_ / "opener", 3);
  Running& r = start(vars({{"KELO_NO_DIALOGS", "1"},
                           {"KELO_ZIG", (dir_ / "nothing").string()},
                           {"KELO_WIN_SHOT", "1"},
                           {"PATH", stand_in.path_variable()}}),
                     {DEMO_ROM});
  ASSERT_TRUE(wait_for_shot(r, "win_setup_error.png")) << kelo_test::slurp(r.err);
  uint32_t w = 0, h = 0;
  const std::vector<uint8_t> first = kelo_test::read_png(shot("win_setup_error.png"), w, h);
  const std::vector<Box> buttons = buttons_in(first, w, h);
  ASSERT_EQ(buttons.size(), 3u) << boxes(buttons);  // Retry, Open log folder, Quit
  const std::string id = window_id();
  ASSERT_FALSE(id.empty());
  capture(fmt::format("xdotool windowactivate --sync {} mousemove --window {} {} {} click 1", id, id, buttons[1].cx(),
                      buttons[1].cy()));
  const fs::path folder = dir_ / "zdata" / "cache";
  const std::string ours = "error: could not open " + folder.string() + ": xdg-open: exit status 3\n";
  ASSERT_TRUE(wait_for_err(r, kelo_test::StandInOpener::message(folder) + ours)) << kelo_test::slurp(r.err);
  const fs::path now_png = dir_ / "now.png";
  std::vector<uint8_t> after;
  const bool shown = wait_until(
      [&] {
        fs::remove(now_png);
        capture("import -window " + id + " " + now_png.string() + " 2>/dev/null");
        uint32_t iw = 0, ih = 0;
        after = kelo_test::read_png(now_png, iw, ih);
        // The line under the buttons, in the error colour, adds to the screen's red.
        return iw == w && ih == h && share_reddish(after) > share_reddish(first) + 0.0005;
      },
      std::chrono::seconds(60));
  EXPECT_TRUE(shown) << "no line under the buttons after the opener failed";
  EXPECT_EQ(buttons_in(after, w, h), buttons) << boxes(buttons_in(after, w, h)) << "\nbefore: " << boxes(buttons);
  capture("xdotool windowactivate --sync " + id + " key Escape");
  EXPECT_EQ(kelo_test::finish_program(r, EXIT_WAIT_MS).code, 1);
}

TEST_F(FirstRunWindowed, ClosingTheWindowDuringTheBuildEndsItsTools) {
  if (!SOURCE_ZIP) GTEST_SKIP() << "no demo source zip in this build";
  // A toolchain that never answers, with a child of its own whose duration names this test process
  // (other runs of this test on the machine have children of their own).
  const fs::path zig = dir_ / "zig";
  const std::string seconds = "297." + std::to_string(::getpid());
  std::ofstream(zig) << "#!/bin/sh\nsleep " << seconds << " &\nwait\n";
  fs::permissions(zig, fs::perms::owner_all);
  Running& r =
      start(vars({{"KELO_NO_DIALOGS", "1"}, {"KELO_ZIG", zig.string()}, {"KELO_DECOMP_ZIP", SOURCE_ZIP}}), {DEMO_ROM});
  const auto sleeping = [&] { return !capture("pgrep -fx 'sleep " + seconds + "'").empty(); };
  ASSERT_TRUE(wait_until(sleeping, std::chrono::seconds(120))) << kelo_test::slurp(r.err);
  ASSERT_FALSE(window_id().empty());
  // (the window can be closed before the window manager has taken it)
  ASSERT_TRUE(kelo_test::close_program_window(r)) << kelo_test::slurp(r.err);
  Outcome o = kelo_test::finish_program(r, EXIT_WAIT_MS);
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_TRUE(wait_until([&] { return !sleeping(); }, std::chrono::seconds(60))) << "the tool outlived the program";
}

}  // namespace
