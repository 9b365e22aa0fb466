// The pause menu in the built program's window, on the X server and window manager that
// tests/support/x-session gives each case: settings
// shots of each page reached with KELO_SETTINGS_KEYS (read back and compared with the game frame
// under them), Escape's immediate shot, the game's controller input withheld by the menu and given
// back after it, a keyboard capture with real keys, the Move HUD editor started from the menu and
// driven with the pointer, and the export's file dialog as the game window's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "support/program.h"
#include "support/wait.h"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kelo_test::shot_after;
using kelo_test::wait_until;

std::string capture(const std::string& command) { return kelo_test::shell_output(command); }

// One pixel of the window as the X server shows it (ImageMagick's import); none when it cannot be read.
std::optional<std::array<int, 3>> screen_pixel(const std::string& id, int x, int y) {
  const std::string text =
      capture(fmt::format("import -window {} -crop 1x1+{}+{} -depth 8 txt:- 2>/dev/null", id, x, y));
  const size_t at = text.find(": (");
  std::array<int, 3> c{};
  if (at == std::string::npos || std::sscanf(text.c_str() + at, ": (%d,%d,%d", &c[0], &c[1], &c[2]) != 3)
    return std::nullopt;
  return c;
}

struct Image {
  std::vector<uint8_t> rgba;
  uint32_t width = 0, height = 0;
  const uint8_t* at(uint32_t x, uint32_t y) const { return &rgba[(size_t(y) * width + x) * 4]; }
  std::vector<uint8_t> crop(uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) const {
    std::vector<uint8_t> out;
    for (uint32_t y = y0; y < y0 + h; ++y) out.insert(out.end(), at(x0, y), at(x0 + w, y));
    return out;
  }
};

Image load(const fs::path& p) {
  Image i;
  i.rgba = kelo_test::read_png(p, i.width, i.height);
  return i;
}

class MenuWindowed : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs under tests/support/x-session";
    dir_ = fs::temp_directory_path() / ("zephlyn_menu_windowed_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "cwd");
    fs::create_directories(dir_ / "zdata");
  }
  void TearDown() override {
    if (HasFailure()) std::fprintf(stderr, "kept %s\n", dir_.c_str());
    for (kelo_test::Running& r : running_)
      if (r.pid > 0) {
        if (HasFailure()) std::fprintf(stderr, "still running:\n%s", kelo_test::thread_states(r.pid).c_str());
        kelo_test::finish_program(r, 0);
      }
    if (!HasFailure()) fs::remove_all(dir_);
  }
  std::map<std::string, std::string> vars(std::map<std::string, std::string> extra) const {
    std::map<std::string, std::string> v = {{"KELO_GAME_DLL", DEMO_MODULE},
                                            {"KELO_DATA_DIR", (dir_ / "zdata").string()},
                                            {"SDL_NO_SIGNAL_HANDLERS", "1"},
                                            {"SDL_AUDIODRIVER", "dummy"},
                                            {"KELO_NO_DIALOGS", "1"}};
    for (auto& [k, val] : extra) v[k] = val;
    return v;
  }
  kelo_test::Running& start(const std::map<std::string, std::string>& extra) {
    running_.push_back(kelo_test::start_program(dir_, ZEPHLYN_EXE, {DEMO_ROM}, vars(extra)));
    return running_.back();
  }
  // The game's window once the run has written its window shot of retrace 20 (KELO_WIN_SHOT=20), so
  // that the game is drawing; empty, with a failure, when that did not come within 240 s.
  std::string game_window(kelo_test::Running& r) {
    if (!wait_until(
            [&] { return kelo_test::slurp(r.out).find("[hle] wrote tmp/win_00020.png\n") != std::string::npos; },
            std::chrono::seconds(240))) {
      ADD_FAILURE() << "no window shot of retrace 20 within 240 s\n" << kelo_test::slurp(r.err);
      return {};
    }
    return kelo_test::program_window();
  }
  fs::path tmp(const std::string& name) const { return dir_ / "cwd" / "tmp" / name; }

  fs::path dir_;
  std::vector<kelo_test::Running> running_;
};

// The settings shot of a page and the game frame it was taken over (the menu opens at frame 30 and
// pauses the game).
struct Page {
  const char* name;
  const char* keys;
};

class SettingsShot : public MenuWindowed, public testing::WithParamInterface<Page> {};

TEST_P(SettingsShot, ShowsThePageDimmedOverTheGame) {
  kelo_test::Running& r =
      start({{"KELO_WIN_SHOT", "30"}, {"KELO_SETTINGS_SHOT", "30"}, {"KELO_SETTINGS_KEYS", GetParam().keys}});
  const kelo_test::Outcome o = kelo_test::finish_program(r, 240000);
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find("[hle] wrote tmp/win_settings.png\n"), std::string::npos) << o.out;
  const Image game = load(tmp("win_00030.png")), menu = load(tmp("win_settings.png"));
  ASSERT_EQ(menu.width, 1536u);
  ASSERT_EQ(menu.height, 864u);
  ASSERT_EQ(game.width, menu.width);
  // Outside the window the game shows through black at alpha 140: each channel times 115/255. (The
  // points are on the sky, which stays the same over the frame or two the game may still draw
  // before it sees the pause.)
  for (auto [x, y] : {std::pair{10u, 300u}, std::pair{1500u, 300u}, std::pair{20u, 20u}}) {
    for (int c = 0; c < 3; ++c) {
      const double want = game.at(x, y)[c] * 115.0 / 255.0;
      EXPECT_NEAR(menu.at(x, y)[c], want, 1.5) << GetParam().name << " at " << x << "," << y << " channel " << c;
    }
  }
  // The window stands in the middle, over what the game drew there.
  EXPECT_NE(menu.crop(668, 400, 200, 64), game.crop(668, 400, 200, 64));
}

INSTANTIATE_TEST_SUITE_P(Pages, SettingsShot,
                         testing::Values(Page{"Paused", ""}, Page{"Controls", "ArrowDown,Enter"},
                                         Page{"SplitScreen", "ArrowDown, ArrowDown,ArrowDown,Enter"},
                                         Page{"Display", "ArrowDown,ArrowDown,ArrowDown,ArrowDown,,Enter"},
                                         // 13 rows: eight up from the first wraps round to the sixth
                                         Page{"Overlay",
                                              "ArrowUp,ArrowUp,ArrowUp,ArrowUp,ArrowUp,ArrowUp,ArrowUp,"
                                              "ArrowUp,Enter"}),
                         [](const testing::TestParamInfo<Page>& p) { return std::string(p.param.name); });

TEST_F(MenuWindowed, EscapeClosesTheMenuAndTheShotIsTakenAtOnce) {
  kelo_test::Running& r =
      start({{"KELO_WIN_SHOT", "30"}, {"KELO_SETTINGS_SHOT", "30"}, {"KELO_SETTINGS_KEYS", " Nope ,Escape"}});
  const kelo_test::Outcome o = kelo_test::finish_program(r, 240000);
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.err.find("\n[window] KELO_SETTINGS_KEYS: unknown key Nope\n"), std::string::npos) << o.err;
  const Image game = load(tmp("win_00030.png")), shot = load(tmp("win_settings.png"));
  ASSERT_EQ(shot.width, game.width);
  // Undimmed: the menu was closed again before the picture, taken with the next redraw (the game's
  // sky is one colour there, so a few frames later it is the same).
  EXPECT_EQ(shot.crop(10, 300, 4, 4), game.crop(10, 300, 4, 4));
}

TEST_F(MenuWindowed, TheGameReadsNothingThroughTheMenuAndItsInputComesBackAfter) {
  std::string frames;
  for (int f = 20; f <= 4000; f += 20) frames += (frames.empty() ? "" : ",") + std::to_string(f);
  kelo_test::Running& r = start({{"KELO_WIN_SHOT", frames}});
  ASSERT_TRUE(wait_until([&] { return fs::exists(tmp("win_00020.png")); }, std::chrono::seconds(240)))
      << kelo_test::slurp(r.err);
  const std::string id = kelo_test::program_window();
  ASSERT_FALSE(id.empty());
  // Space (A) held: the game gets it.
  capture("xdotool windowactivate --sync " + id + " keydown space");
  ASSERT_TRUE(wait_until(
      [&] { return kelo_test::slurp(r.err).find("first non-idle pad delivered: 0x00008000") != std::string::npos; },
      std::chrono::seconds(120)));
  const std::string held = shot_after(r, kelo_test::slurp(r.out).size(), 2);
  // The settings key opens the menu (the sky on the screen dims to 115/255 under it) and, pressed
  // again, closes it: space is still held, but the game reads nothing from it until it is pressed
  // anew. The game stands still while the menu is open, so every shot after the second press is of
  // a frame drawn after the menu.
  const std::optional<std::array<int, 3>> sky = screen_pixel(id, 10, 300);
  ASSERT_TRUE(sky);
  const auto brightness = [](const std::array<int, 3>& c) { return c[0] + c[1] + c[2]; };
  capture("xdotool key F10");
  ASSERT_TRUE(wait_until(
      [&] {
        const std::optional<std::array<int, 3>> now = screen_pixel(id, 10, 300);
        return now && brightness(*now) * 10 < brightness(*sky) * 6;
      },
      std::chrono::seconds(120)))
      << "the menu did not open";
  capture("xdotool key F10");
  const std::string after_menu = shot_after(r, kelo_test::slurp(r.out).size(), 2);
  capture("xdotool keyup space keydown space");
  const std::string pressed_again = shot_after(r, kelo_test::slurp(r.out).size(), 2);
  capture("xdotool keyup space");
  ASSERT_FALSE(held.empty());
  ASSERT_FALSE(after_menu.empty());
  ASSERT_FALSE(pressed_again.empty());
  // The HUD's top bar is as long as the buttons the game reads (the marks below it remember every
  // button ever pressed, so they are left out).
  const auto bar = [&](const std::string& name) { return load(tmp(name)).crop(0, 0, 600, 50); };
  const auto idle = bar("win_00020.png");
  EXPECT_NE(bar(held), idle) << held;
  EXPECT_EQ(bar(after_menu), idle) << after_menu << ": the held space reached the game through the menu";
  EXPECT_EQ(bar(pressed_again), bar(held)) << pressed_again << ": input did not come back after the menu";
}

// The menu's keyboard capture with real keys: the settings key, the Controls page, its third key row
// (Z), then Q; two Escapes close the menu, which saves the binding.
TEST_F(MenuWindowed, AKeyboardCaptureWithRealKeysIsSavedWhenTheMenuCloses) {
  kelo_test::Running& r = start({{"KELO_WIN_SHOT", "20"}});
  const std::string id = game_window(r);
  ASSERT_FALSE(id.empty());
  capture("xdotool windowactivate --sync " + id + " key F10 Down Return Down Down Return q Escape Escape");
  const auto keyboard = [&](const char* slot) -> std::optional<std::string> {
    try {
      return toml::parse_file((dir_ / "zdata" / "kelo.toml").string())["input"]["keyboard"][slot].value<std::string>();
    } catch (const std::exception&) {
      return std::nullopt;  // not written yet
    }
  };
  EXPECT_TRUE(wait_until([&] { return keyboard("Z") == "KeyQ"; }, std::chrono::seconds(120)))
      << kelo_test::slurp(dir_ / "zdata" / "kelo.toml");
  EXPECT_TRUE(kelo_test::close_program_window(r)) << kelo_test::slurp(r.err);
  EXPECT_EQ(kelo_test::finish_program(r, kelo_test::EXIT_WAIT_MS).code, 0);
}

// The numbers a property of a window holds: X ids ("WM_TRANSIENT_FOR(WINDOW): window id # 0x400006",
// or a list "..., 0xe00007") or cardinals ("_NET_WM_PID(CARDINAL) = 4294"); the root window's with id
// "-root". Empty when the property is not there.
std::vector<unsigned long> window_ids(const std::string& id, const std::string& property) {
  const std::string text =
      capture(fmt::format("xprop {} {} 2>/dev/null", id == "-root" ? "-root" : "-id " + id, property));
  std::vector<unsigned long> out;
  size_t at = text.find('#');
  if (at == std::string::npos) at = text.find(" = ");
  if (at == std::string::npos) return out;
  const char* p = text.c_str() + at + 1;
  for (char* end = nullptr;; p = end) {
    while (*p == ' ' || *p == ',' || *p == '=') ++p;
    const unsigned long v = std::strtoul(p, &end, 0);
    if (end == p) break;
    out.push_back(v);
  }
  return out;
}

// The first window whose name is exactly `name`, waited for up to `limit`; empty when none shows.
std::string window_named(const std::string& name, std::chrono::seconds limit) {
  std::string id;
  wait_until(
      [&] {
        id = capture("xdotool search --onlyvisible --name '^" + name + "$' 2>/dev/null | head -1");
        while (!id.empty() && id.back() == '\n') id.pop_back();
        return !id.empty();
      },
      limit);
  return id;
}

// Whether the process has ended (gone, or a zombie nobody reaped yet).
bool ended(long pid) {
  // (One that ends while the file is open leaves nothing to read: getline fails, where a read of the
  // stream's buffer itself would throw.)
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const size_t paren = stat.rfind(')');
  return paren == std::string::npos || stat.compare(paren + 2, 1, "Z") == 0;
}

// Export save… opens the real zenity file dialog over the game, in each display mode. The dialog is
// the game window's (transient for it) and stays above it when the game window is clicked, also in
// fullscreen; keys the game window gets meanwhile (Down Down Enter Enter, which would quit, then
// Escape, which would resume the game under the dialog) do nothing; a close request ends the dialog
// and the program.
class FileDialog : public MenuWindowed, public testing::WithParamInterface<const char*> {
 protected:
  void TearDown() override {
    if (probe_ > 0) {
      ::kill(pid_t(probe_), SIGKILL);
      wait_until([&] { return ended(probe_); }, std::chrono::seconds(10));
    }
    MenuWindowed::TearDown();
  }
  long probe_ = 0;  // a window of the test's own, whose activation shows the manager got there
};

TEST_P(FileDialog, BelongsToTheGameWindowWhichTakesNoInputUntilACloseEndsBoth) {
  ASSERT_FALSE(capture("command -v zenity").empty()) << "zenity is not installed: run scripts/setup";
  kelo_test::Running& r = start({{"KELO_WIN_SHOT", "20"}, {"KELO_DISPLAY_MODE", GetParam()}, {"NO_AT_BRIDGE", "1"}});
  const std::string game = game_window(r);
  ASSERT_FALSE(game.empty());
  const unsigned long game_id = std::stoul(game);
  const std::optional<std::array<int, 3>> sky = screen_pixel(game, 10, 300);
  ASSERT_TRUE(sky);
  const auto brightness = [](const std::array<int, 3>& c) { return c[0] + c[1] + c[2]; };
  const auto dimmed = [&] {
    const std::optional<std::array<int, 3>> now = screen_pixel(game, 10, 300);
    return now && brightness(*now) * 10 < brightness(*sky) * 6;
  };
  // The settings key, then up from Resume past Quit and Import to Export save… (13 rows), and Enter.
  capture("xdotool windowactivate --sync " + game + " key F10");
  ASSERT_TRUE(wait_until(dimmed, std::chrono::seconds(120))) << "the menu did not open";
  capture("xdotool key Up Up Up Return");
  const std::string dialog = window_named("Export save", std::chrono::seconds(120));
  ASSERT_FALSE(dialog.empty()) << "no file dialog came up\n" << kelo_test::slurp(r.err);
  const std::vector<unsigned long> zenity = window_ids(dialog, "_NET_WM_PID");
  ASSERT_EQ(zenity.size(), 1u);
  // Made the game window's. A moment after it showed, at most (the program gives it its owner).
  EXPECT_TRUE(wait_until([&] { return window_ids(dialog, "WM_TRANSIENT_FOR") == std::vector{game_id}; },
                         std::chrono::seconds(10)))
      << "the dialog is not transient for the game window";

  // A click on the game window, where the dialog does not cover it. The window manager takes it in
  // turn: once it has activated the test's probe window, the click was dealt with.
  capture("xdotool mousemove --window " + game + " 20 20 click 1");
  const std::string started = capture("xmessage -name kelo-dialog-probe probe >/dev/null 2>&1 & echo $!");
  probe_ = std::atol(started.c_str());
  ASSERT_GT(probe_, 0);
  const std::string probe = capture("timeout 60 xdotool search --sync --onlyvisible --classname kelo-dialog-probe");
  ASSERT_FALSE(probe.empty()) << "the probe window did not show";
  capture("timeout 60 xdotool windowactivate --sync " + probe.substr(0, probe.find('\n')));
  const std::vector<unsigned long> stacking = window_ids("-root", "_NET_CLIENT_LIST_STACKING");
  const auto place = [&](unsigned long w) { return std::find(stacking.begin(), stacking.end(), w) - stacking.begin(); };
  const unsigned long dialog_id = std::stoul(dialog);
  ASSERT_NE(place(game_id), std::ssize(stacking)) << capture("xprop -root _NET_CLIENT_LIST_STACKING");
  ASSERT_NE(place(dialog_id), std::ssize(stacking)) << capture("xprop -root _NET_CLIENT_LIST_STACKING");
  EXPECT_GT(place(dialog_id), place(game_id))
      << "the click brought the game window over its dialog: " << capture("xprop -root _NET_CLIENT_LIST_STACKING");

  // Keys sent to the game window: from Export, Down Down Enter Enter would quit and Escape would
  // resume the game. F11 (the window's own, not the menu's) comes last: once the window has
  // switched, the keys before it were taken.
  const auto fullscreen = [&] {
    return capture("xprop -id " + game + " _NET_WM_STATE").find("_NET_WM_STATE_FULLSCREEN") != std::string::npos;
  };
  const bool was_fullscreen = fullscreen();
  capture("xdotool key --window " + game + " Down Down Return Return Escape F11");
  ASSERT_TRUE(wait_until([&] { return fullscreen() != was_fullscreen; }, std::chrono::seconds(120)))
      << "F11 did not reach the window";

  // The program is still there, with its dialog, for a close request, which ends both.
  EXPECT_TRUE(kelo_test::close_program_window(r)) << "the menu took the keys and quit\n" << kelo_test::slurp(r.err);
  const kelo_test::Outcome o = kelo_test::finish_program(r, kelo_test::EXIT_WAIT_MS);
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_TRUE(wait_until([&] { return ended(long(zenity[0])); }, std::chrono::seconds(30)))
      << "zenity outlived the program";
  EXPECT_TRUE(wait_until([&] { return window_named("Export save", std::chrono::seconds(0)).empty(); },
                         std::chrono::seconds(30)))
      << "the dialog outlived the program";
}

INSTANTIATE_TEST_SUITE_P(DisplayModes, FileDialog, testing::Values("windowed", "borderless", "exclusive"),
                         [](const testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

// A run on a display without a session bus (none named, none of the user's own), with the dialog's
// GTK as a player has it (accessibility and settings store on): SDL and zenity would each have a bus
// launched for them (dbus-launch, out of the program's tree), zenity its accessibility bus and
// registry on it, and all of them stayed after the end. The game plays, the dialog shows its window,
// and once the program has ended nothing that it started, itself or through a library, is left.
TEST_F(MenuWindowed, WithoutASessionBusNothingItStartsOutlivesIt) {
  ASSERT_FALSE(capture("command -v zenity").empty()) << "zenity is not installed: run scripts/setup";
  const std::string MARK = "ZEPHLYN_TEST_MARK", mark = (dir_ / "no-bus").string();
  kelo_test::Running& r = start({{"KELO_WIN_SHOT", "20"},
                                 {MARK, mark},
                                 {"DBUS_SESSION_BUS_ADDRESS", kelo_test::UNSET},
                                 {"XDG_RUNTIME_DIR", kelo_test::UNSET},
                                 {"NO_AT_BRIDGE", kelo_test::UNSET},
                                 {"GSETTINGS_BACKEND", kelo_test::UNSET}});
  const std::string game = game_window(r);
  ASSERT_FALSE(game.empty());
  const std::optional<std::array<int, 3>> sky = screen_pixel(game, 10, 300);
  ASSERT_TRUE(sky);
  const auto dimmed = [&] {
    const std::optional<std::array<int, 3>> now = screen_pixel(game, 10, 300);
    return now && ((*now)[0] + (*now)[1] + (*now)[2]) * 10 < ((*sky)[0] + (*sky)[1] + (*sky)[2]) * 6;
  };
  // The settings key, then up from Resume past Quit and Import to Export save… (13 rows), and Enter.
  capture("xdotool windowactivate --sync " + game + " key F10");
  ASSERT_TRUE(wait_until(dimmed, std::chrono::seconds(120))) << "the menu did not open";
  capture("xdotool key Up Up Up Return");
  ASSERT_FALSE(window_named("Export save", std::chrono::seconds(120)).empty()) << "no file dialog came up\n"
                                                                               << kelo_test::slurp(r.err);

  EXPECT_TRUE(kelo_test::close_program_window(r)) << kelo_test::slurp(r.err);
  const kelo_test::Outcome o = kelo_test::finish_program(r, kelo_test::EXIT_WAIT_MS);
  EXPECT_EQ(o.code, 0) << o.err;
  std::vector<pid_t> left;
  EXPECT_TRUE(
      wait_until([&] { return (left = kelo_test::marked_processes(MARK, mark)).empty(); }, std::chrono::seconds(30)))
      << "left running: " << [&] {
           std::string names;
           for (pid_t p : left)
             names += fmt::format("\n  {} {}", p, capture(fmt::format("tr '\\0' ' ' </proc/{}/cmdline", p)));
           return names;
         }();
}

struct Point {
  double x = 0, y = 0;
};

// The demo's throttle element, a pulsing yellow glow over the blue sky at the top of the picture
// (above the cube): the mean place of the pixels there that are redder and less blue than the sky
// (taken at 700, 150), leaving out the editor's grey and blue buttons at the top centre (252 x 48
// pixels there at the 864-pixel-high window's zoom of 1.2). White (the speed bar, the editor's
// outlines and fills) is bluer than the sky; the timer's dark bar is less red. None without such
// pixels.
std::optional<Point> glow_centre(const Image& i) {
  if (i.width < 1536 || i.height < 864) return std::nullopt;
  const uint8_t* sky = i.at(700, 150);
  double sx = 0, sy = 0;
  size_t n = 0;
  for (uint32_t y = 0; y < 190; ++y)
    for (uint32_t x = 0; x < i.width; ++x)
      if (const uint8_t* p = i.at(x, y); p[0] > sky[0] + 20 && p[2] + 8 < sky[2] && !(y < 64 && x >= 612 && x < 924)) {
        sx += x;
        sy += y;
        ++n;
      }
  if (n < 50) return std::nullopt;
  return Point{sx / double(n), sy / double(n)};
}

// The demo's two top-left bars: the held-buttons bar (speed, white) and the marks bar (timer, dark),
// each the mean place of its pixels in the upper left of the picture, away from the cube: white
// there is the bar alone (the editor's outlines over the sky and its texts are greyer), dark the
// marks bar (the sky is bluer). None without such pixels.
std::optional<Point> bar_centre(const Image& i, bool white) {
  if (i.width < 1536 || i.height < 864) return std::nullopt;
  double sx = 0, sy = 0;
  size_t n = 0;
  for (uint32_t y = 0; y < 440; ++y)
    for (uint32_t x = 0; x < 600; ++x) {
      const uint8_t* p = i.at(x, y);
      const bool hit = white ? p[0] >= 245 && p[1] >= 245 && p[2] >= 245 : p[0] < 70 && p[1] < 70 && p[2] < 90;
      if (hit) sx += x, sy += y, ++n;
    }
  if (n < 50) return std::nullopt;
  return Point{sx / double(n), sy / double(n)};
}

class MoveHud : public MenuWindowed {
 protected:
  // Waits for the line saying the shot was written whole.
  bool wrote(const kelo_test::Running& r, const std::string& name) {
    return wait_until(
        [&] { return kelo_test::slurp(r.out).find("[hle] wrote tmp/" + name + "\n") != std::string::npos; },
        std::chrono::seconds(240));
  }
  // The window as the X server shows it now.
  Image screen(const std::string& id) {
    const fs::path png = dir_ / "screen.png";
    fs::remove(png);
    capture(fmt::format("import -window {} {} 2>/dev/null", id, png.string()));
    return load(png);
  }
  // The settings key opens the menu, and its third row (Move HUD) starts the editor; true once the
  // editor's Done button shows at the top of the window.
  bool start_editor(const std::string& id) {
    capture("xdotool windowactivate --sync " + id + " key F10 Down Down Return");
    return done_shown(id, true);
  }
  // Waits until the editor's Done button shows at the top of the window (or, `shown` false, no longer
  // does: the menu dims the game there).
  bool done_shown(const std::string& id, bool shown) {
    return wait_until(
        [&] {
          const std::optional<std::array<int, 3>> c = screen_pixel(id, 1536 / 2 + 30, 20);
          return c && ((*c)[2] > 180 && (*c)[0] < 90) == shown;  // Done's blue (40, 90, 230) at alpha 230
        },
        std::chrono::seconds(120));
  }
  // The editor outlines the element a press has taken in blue (90, 150, 255), its other targets in
  // white: true once the screen shows that blue within 120 pixels of `at` (Done's blue, 40, 90, 230,
  // and the editor's translucent fills are darker).
  bool taken_at(const std::string& id, Point at) {
    return wait_until(
        [&] {
          const Image s = screen(id);
          if (s.width < 1536 || s.height < 864) return false;
          size_t n = 0;
          for (int y = std::max(0, int(at.y) - 120); y < std::min(int(s.height), int(at.y) + 120); ++y)
            for (int x = std::max(0, int(at.x) - 120); x < std::min(int(s.width), int(at.x) + 120); ++x)
              if (const uint8_t* p = s.at(x, y); std::abs(p[0] - 90) <= 30 && std::abs(p[1] - 150) <= 30 && p[2] >= 225)
                ++n;
          return n >= 20;
        },
        std::chrono::seconds(120));
  }
  // A left-button drag in window pixels, each step seen by the editor before the next: the pointer
  // moves to `from` and presses (waited for until the editor outlines the element it took), moves
  // once to `to` and lets go (waited for until the element on the screen, found by `locate` and no
  // longer outlined, satisfies `arrived`). Sent as one command, with Done's click close behind, a
  // drag on a busy machine was once not taken at all; step by step, a step the program did not take
  // fails here, by name.
  using Locate = std::function<std::optional<Point>(const Image&)>;
  void drag(const std::string& id, Point from, Point to, const std::function<bool(Point)>& arrived,
            const Locate& locate = glow_centre) {
    capture(fmt::format("xdotool mousemove --sync --window {} {} {}", id, int(from.x), int(from.y)));
    capture("xdotool mousedown 1");
    EXPECT_TRUE(taken_at(id, from)) << "the editor did not take the press at " << from.x << "," << from.y;
    capture(fmt::format("xdotool mousemove --window {} {} {} mouseup 1", id, int(to.x), int(to.y)));
    EXPECT_TRUE(on_screen(id, locate, arrived))
        << "the paused picture does not show the element moved toward " << to.x << "," << to.y;
  }
  // Waits until the element `locate` finds on the screen satisfies `where`.
  bool on_screen(const std::string& id, const Locate& locate, const std::function<bool(Point)>& where) {
    return wait_until(
        [&] {
          const std::optional<Point> c = locate(screen(id));
          return c && where(*c);
        },
        std::chrono::seconds(120));
  }
  // Within 4 pixels of `want`.
  static std::function<bool(Point)> near(Point want) {
    return [want](Point c) { return std::abs(c.x - want.x) <= 4 && std::abs(c.y - want.y) <= 4; };
  }
  void press_done(const std::string& id) {
    capture(fmt::format("xdotool mousemove --window {} {} 32 click 1", id, 1536 / 2 + 70));
  }
  std::optional<double> saved_throttle(size_t axis) const {
    try {
      const toml::table doc = toml::parse_file((dir_ / "zdata" / "kelo.toml").string());
      return doc["hud"]["throttle"][axis].value<double>();
    } catch (const std::exception&) {
      return std::nullopt;  // not written yet
    }
  }
};

// The editor from the menu: the throttle glow dragged 396 pixels left and 18 down (110 and 5 N64
// pixels at 3.6 pixels each in the 864-pixel-high picture, which leaves it right of the Done button
// and clear of its zone) moves in the paused picture, is saved as [hud] throttle = [-110.0, 5.0]
// by Done, and stays there when the game goes on and at the next start. Dragged to the left edge of
// the wide picture, more than 320 N64 pixels from its place, the offset is saved as -320, the most
// the next start accepts.
TEST_F(MoveHud, ADraggedElementMovesIsSavedAndReadBackAtTheNextStart) {
  std::string frames;
  for (int f = 20; f <= 4000; f += 20) frames += (frames.empty() ? "" : ",") + std::to_string(f);
  kelo_test::Running& first = start({{"KELO_WIN_SHOT", frames}});
  ASSERT_TRUE(wrote(first, "win_00020.png")) << kelo_test::slurp(first.err);
  const std::string id = kelo_test::program_window();
  ASSERT_FALSE(id.empty());
  const std::optional<Point> glow = glow_centre(load(tmp("win_00020.png")));
  ASSERT_TRUE(glow) << "no throttle glow in the first shot";
  ASSERT_GT(glow->x, 1536 / 2) << "the glow stands at the top right";
  const Point moved{glow->x - 396, glow->y + 18};

  ASSERT_TRUE(start_editor(id)) << kelo_test::slurp(first.err);
  drag(id, *glow, moved, near(moved));
  press_done(id);
  EXPECT_TRUE(wait_until([&] { return saved_throttle(0) == -110.0; }, std::chrono::seconds(120)))
      << kelo_test::slurp(dir_ / "zdata" / "kelo.toml");
  EXPECT_EQ(saved_throttle(1), 5.0);
  // Done reopened the menu; Escape closes it and the game goes on with the glow where it was put.
  capture("xdotool key Escape");
  const std::string after = shot_after(first, kelo_test::slurp(first.out).size(), 2);
  ASSERT_FALSE(after.empty());
  const std::optional<Point> played = glow_centre(load(tmp(after)));
  ASSERT_TRUE(played) << after;
  EXPECT_NEAR(played->x, moved.x, 4) << after;
  EXPECT_NEAR(played->y, moved.y, 4) << after;
  EXPECT_TRUE(kelo_test::close_program_window(first)) << kelo_test::slurp(first.err);
  EXPECT_EQ(kelo_test::finish_program(first, kelo_test::EXIT_WAIT_MS).code, 0);

  // The next start reads the offset back.
  fs::remove_all(dir_ / "cwd" / "tmp");
  kelo_test::Running& second = start({{"KELO_WIN_SHOT", "20"}});
  ASSERT_TRUE(wrote(second, "win_00020.png")) << kelo_test::slurp(second.err);
  const std::string id2 = kelo_test::program_window();
  const std::optional<Point> next = glow_centre(load(tmp("win_00020.png")));
  ASSERT_TRUE(next);
  EXPECT_NEAR(next->x, moved.x, 4);
  EXPECT_NEAR(next->y, moved.y, 4);
  // To the left edge: the glow stops there, about 376 N64 pixels left of its place; saved as -320.
  ASSERT_TRUE(start_editor(id2)) << kelo_test::slurp(second.err);
  // (There the HUD's top-left bars cover part of the glow, so only its leftward move is waited for.)
  drag(id2, moved, Point{0, moved.y}, [&](Point c) { return c.x < moved.x - 300; });
  EXPECT_EQ(saved_throttle(0), -110.0) << "saved before Done";
  press_done(id2);
  EXPECT_TRUE(wait_until([&] { return saved_throttle(0) == -320.0; }, std::chrono::seconds(120)))
      << kelo_test::slurp(dir_ / "zdata" / "kelo.toml");
  EXPECT_EQ(saved_throttle(1), 5.0);
  EXPECT_TRUE(kelo_test::close_program_window(second)) << kelo_test::slurp(second.err);
  EXPECT_EQ(kelo_test::finish_program(second, kelo_test::EXIT_WAIT_MS).code, 0);
}

// The two bars at the top left are outlined and taken by the editor like the glow, and move in the
// paused picture: the held-buttons bar 300 pixels right and 200 down, the marks bar 300 down, each
// onto the sky. Done then reopens the menu on the Move HUD row.
TEST_F(MoveHud, TheHeldButtonsAndMarksBarsAreDraggedLikeTheOtherElements) {
  kelo_test::Running& r = start({{"KELO_WIN_SHOT", "20"}});
  ASSERT_TRUE(wrote(r, "win_00020.png")) << kelo_test::slurp(r.err);
  const std::string id = kelo_test::program_window();
  ASSERT_FALSE(id.empty());
  const Image first = load(tmp("win_00020.png"));
  const Locate held = [](const Image& i) { return bar_centre(i, true); };
  const Locate marks = [](const Image& i) { return bar_centre(i, false); };
  const std::optional<Point> held_at = held(first), marks_at = marks(first);
  ASSERT_TRUE(held_at && marks_at) << "no bars in the first shot";
  ASSERT_LT(held_at->y, marks_at->y) << "the held-buttons bar stands above the marks";

  ASSERT_TRUE(start_editor(id)) << kelo_test::slurp(r.err);
  const Point held_to{held_at->x + 300, held_at->y + 200}, marks_to{marks_at->x, marks_at->y + 300};
  drag(id, *held_at, held_to, near(held_to), held);
  drag(id, *marks_at, marks_to, near(marks_to), marks);
  // Done hands back to the menu with the Move HUD row selected: Enter starts the editor again.
  press_done(id);
  ASSERT_TRUE(done_shown(id, false)) << "Done did not end the editor";
  capture("xdotool key Return");
  EXPECT_TRUE(done_shown(id, true)) << "Enter in the menu after Done did not start Move HUD again";
  EXPECT_TRUE(kelo_test::close_program_window(r)) << kelo_test::slurp(r.err);
  EXPECT_EQ(kelo_test::finish_program(r, kelo_test::EXIT_WAIT_MS).code, 0);
}

}  // namespace
