// The pause menu in the built program's window, on the X server xvfb-run gives each case: settings
// shots of each page reached with KELO_SETTINGS_KEYS (read back and compared with the game frame
// under them), Escape's immediate shot, and the game's controller input withheld by the menu and
// given back after it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/program.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string capture(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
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
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs under xvfb-run";
    dir_ = fs::temp_directory_path() / ("zephlyn_menu_windowed_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "cwd");
    fs::create_directories(dir_ / "zdata");
  }
  void TearDown() override {
    if (HasFailure()) std::fprintf(stderr, "kept %s\n", dir_.c_str());
    for (kelo_test::Running& r : running_)
      if (r.pid > 0) kelo_test::finish_program(r, 0);
    if (wm_ > 0) {
      kill(wm_, SIGKILL);
      waitpid(wm_, nullptr, 0);
    }
    if (!HasFailure()) fs::remove_all(dir_);
  }
  void window_manager() {
    const char* argv[] = {"openbox", nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(posix_spawnp(&wm_, "openbox", &fa, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ASSERT_TRUE(wait_until([] { return !capture("wmctrl -m 2>/dev/null").empty(); }, std::chrono::seconds(20)));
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
  fs::path tmp(const std::string& name) const { return dir_ / "cwd" / "tmp" / name; }

  fs::path dir_;
  pid_t wm_ = -1;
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
  kelo_test::Running& r = start({{"KELO_WIN_SHOT", "30"}, {"KELO_SETTINGS_SHOT", "30"}, {"KELO_SETTINGS_KEYS", GetParam().keys}});
  const kelo_test::Outcome o = kelo_test::finish_program(r, 60000);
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
                                         Page{"Overlay", "ArrowUp,ArrowUp,ArrowUp,ArrowUp,ArrowUp,ArrowUp,ArrowUp,"
                                                         "ArrowUp,Enter"}),
                         [](const testing::TestParamInfo<Page>& p) { return std::string(p.param.name); });

TEST_F(MenuWindowed, EscapeClosesTheMenuAndTheShotIsTakenAtOnce) {
  kelo_test::Running& r = start({{"KELO_WIN_SHOT", "30"}, {"KELO_SETTINGS_SHOT", "30"}, {"KELO_SETTINGS_KEYS", " Nope ,Escape"}});
  const kelo_test::Outcome o = kelo_test::finish_program(r, 60000);
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.err.find("\n[window] KELO_SETTINGS_KEYS: unknown key Nope\n"), std::string::npos) << o.err;
  const Image game = load(tmp("win_00030.png")), shot = load(tmp("win_settings.png"));
  ASSERT_EQ(shot.width, game.width);
  // Undimmed: the menu was closed again before the picture, taken with the next redraw (the game's
  // sky is one colour there, so a few frames later it is the same).
  EXPECT_EQ(shot.crop(10, 300, 4, 4), game.crop(10, 300, 4, 4));
}

// The n-th window shot written after `from` characters of the run's stdout, waited for.
std::string shot_after(const kelo_test::Running& r, size_t from, int n) {
  std::string name;
  wait_until(
      [&] {
        const std::string err = kelo_test::slurp(r.out);
        size_t at = std::min(from, err.size());
        for (int i = 0; i < n; ++i) {
          at = err.find("[hle] wrote tmp/win_", at);
          if (at == std::string::npos) return false;
          at += 20;
        }
        const size_t end = err.find('\n', at);
        if (end == std::string::npos) return false;
        name = "win_" + err.substr(at, end - at);
        return true;
      },
      std::chrono::seconds(90));  // 20 frames; a loaded machine draws slowly
  return name;
}

TEST_F(MenuWindowed, TheGameReadsNothingThroughTheMenuAndItsInputComesBackAfter) {
  window_manager();
  std::string frames;
  for (int f = 20; f <= 4000; f += 20) frames += (frames.empty() ? "" : ",") + std::to_string(f);
  kelo_test::Running& r = start({{"KELO_WIN_SHOT", frames}});
  ASSERT_TRUE(wait_until([&] { return fs::exists(tmp("win_00020.png")); }, std::chrono::seconds(40)))
      << kelo_test::slurp(r.err);
  std::string id = capture("xdotool search --name '^Zephlyn' 2>/dev/null | head -1");
  while (!id.empty() && id.back() == '\n') id.pop_back();
  ASSERT_FALSE(id.empty());
  // Space (A) held: the game gets it.
  capture("xdotool windowactivate --sync " + id + " keydown space");
  ASSERT_TRUE(wait_until([&] { return kelo_test::slurp(r.err).find("first non-idle pad delivered: 0x00008000") !=
                                      std::string::npos; },
                         std::chrono::seconds(20)));
  const std::string held = shot_after(r, kelo_test::slurp(r.out).size(), 2);
  // The settings key opens the menu and, pressed again, closes it: space is still held, but the game
  // reads nothing from it until it is pressed anew.
  capture("xdotool key F10");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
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

}  // namespace
