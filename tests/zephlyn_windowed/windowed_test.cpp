// The built program with its window, on the X server and window manager that tests/support/x-session
// gives each case (1920 x 1080; the manager for close requests and fullscreen): start-up lines, shots
// read back, keys, F11, the orderly exit, a killed run's notice, the single instance and the title.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/program.h"
#include "support/wait.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kelo_test::Outcome;
using kelo_test::Running;
using kelo_test::wait_until;

std::string capture(const std::string& command) { return kelo_test::shell_output(command); }

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    if (nl > start) out.push_back(text.substr(start, nl - start));
  return out;
}

class Windowed : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs under tests/support/x-session";
    dir_ = fs::temp_directory_path() / ("zephlyn_windowed_" + std::to_string(::getpid()) + "_" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "cwd");
    fs::create_directories(data());
  }
  void TearDown() override {
    // A failed case keeps its folder (shots, logs) for a look.
    if (HasFailure()) std::fprintf(stderr, "kept %s\n", dir_.c_str());
    for (Running& r : running_)
      if (r.pid > 0) {
        if (HasFailure()) std::fprintf(stderr, "still running:\n%s", kelo_test::thread_states(r.pid).c_str());
        kelo_test::finish_program(r, 0);
      }
    if (!HasFailure()) fs::remove_all(dir_);
  }

  fs::path data() const { return dir_ / "zdata"; }
  fs::path shot(int n) const {
    char name[32];
    std::snprintf(name, sizeof name, "win_%05d.png", n);
    return dir_ / "cwd" / "tmp" / name;
  }

  std::map<std::string, std::string> vars(std::map<std::string, std::string> extra = {}) const {
    std::map<std::string, std::string> v = {{"KELO_GAME_DLL", DEMO_MODULE},
                                            {"KELO_DATA_DIR", data().string()},
                                            {"SDL_NO_SIGNAL_HANDLERS", "1"},
                                            {"SDL_AUDIODRIVER", "dummy"},
                                            {"KELO_NO_DIALOGS", "1"}};
    for (auto& [k, val] : extra) v[k] = val;
    return v;
  }

  Running& start(const std::map<std::string, std::string>& v, const std::string& tag = "") {
    running_.push_back(kelo_test::start_program(dir_, ZEPHLYN_EXE, {DEMO_ROM}, v, tag));
    return running_.back();
  }
  bool wait_for_file(const fs::path& p, int seconds = 240) {
    return wait_until([&] { return fs::exists(p); }, std::chrono::seconds(seconds));
  }
  bool wait_for_err(const Running& r, const std::string& text, int seconds = 120) {
    return wait_until([&] { return kelo_test::slurp(r.err).find(text) != std::string::npos; },
                      std::chrono::seconds(seconds));
  }

  fs::path dir_;
  std::vector<Running> running_;
};

// A crop of an RGBA image.
std::vector<uint8_t> crop(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t x0, uint32_t y0, uint32_t w,
                          uint32_t h) {
  std::vector<uint8_t> out;
  for (uint32_t y = y0; y < y0 + h; ++y)
    out.insert(out.end(), rgba.begin() + (size_t(y) * width + x0) * 4, rgba.begin() + (size_t(y) * width + x0 + w) * 4);
  return out;
}

size_t distinct_colours(const std::vector<uint8_t>& rgba) {
  std::vector<uint32_t> c;
  for (size_t i = 0; i + 3 < rgba.size(); i += 4)
    c.push_back(uint32_t(rgba[i]) | uint32_t(rgba[i + 1]) << 8 | uint32_t(rgba[i + 2]) << 16);
  std::sort(c.begin(), c.end());
  return size_t(std::unique(c.begin(), c.end()) - c.begin());
}

TEST_F(Windowed, PlaysTheDemoWithItsLinesAndShotsThenClosesInASecond) {
  Running& r = start(vars({{"KELO_WIN_SHOT", "1,30,120"}}));
  ASSERT_TRUE(wait_for_file(shot(120))) << kelo_test::slurp(r.err);
  ASSERT_TRUE(fs::exists(data() / "running.lock"));
  std::vector<std::vector<uint8_t>> images;
  for (int n : {1, 30, 120}) {
    uint32_t w = 0, h = 0;
    images.push_back(kelo_test::read_png(shot(n), w, h));
    EXPECT_EQ(w, 1536u);
    EXPECT_EQ(h, 864u);
    EXPECT_GT(distinct_colours(images.back()), 20u) << "shot " << n << " holds no scene";
  }
  EXPECT_NE(images[1], images[2]) << "the scene did not move between frames 30 and 120";

  // The exit is timed from the moment the program has read the close request. Reading it can wait
  // for the frame being drawn, which on a loaded machine's software renderer takes longer than the
  // exit itself; that wait is bounded by the frame, not by this limit.
  ASSERT_TRUE(kelo_test::close_program_window(r)) << kelo_test::slurp(r.err);
  const auto seen = Clock::now();
  Outcome o = kelo_test::finish_program(r, kelo_test::EXIT_WAIT_MS);
  const auto took = Clock::now() - seen;
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_LT(took, std::chrono::seconds(1));
  EXPECT_FALSE(fs::exists(data() / "running.lock"));
  for (const char* want : {
           "\n[window] start size 1536x864 logical (aspect 1.778, monitor 1920x1080 @ 100%)\n",
           "\n[window] software GPU (llvmpipe (",
           "): frame rate 60 fps (its default), render resolution 75% (its default)\n",
           "\n[window] fps Hz(60) (monitor ? Hz) vsync off → present tick None, AutoVsync\n",
           ", surface Rgba8, msaa 1×, scale 0.75×, display mode windowed\n",
       })
    EXPECT_NE(o.err.find(want), std::string::npos) << want << "\n" << o.err;
  EXPECT_NE(o.out.find("[hle] wrote tmp/win_00001.png\n"), std::string::npos) << o.out;
  EXPECT_TRUE(std::regex_search(o.err, std::regex("\n\\[window\\] GPU: llvmpipe \\(LLVM [^\n]*\\), surface")));
}

TEST_F(Windowed, AKeyReachesTheGame) {
  // A shot every 20 frames: the held key's shot is the second after the game has read the key.
  std::string frames;
  for (int f = 20; f <= 4000; f += 20) frames += (frames.empty() ? "" : ",") + std::to_string(f);
  Running& r = start(vars({{"KELO_WIN_SHOT", frames}}));
  ASSERT_TRUE(wait_for_file(shot(100))) << kelo_test::slurp(r.err);
  const std::string id = kelo_test::program_window();
  ASSERT_FALSE(id.empty());
  capture("xdotool windowactivate --sync " + id + " keydown space");
  const bool read = wait_for_err(r, "[input] first non-idle pad delivered: 0x00008000");
  const std::string held = read ? kelo_test::shot_after(r, kelo_test::slurp(r.out).size(), 2) : "";
  capture("xdotool keyup space");
  ASSERT_TRUE(read) << "the game never read space (the A button)\n" << kelo_test::slurp(r.err);
  ASSERT_FALSE(held.empty()) << kelo_test::slurp(r.out);
  // The HUD's top-left bars follow the held buttons and stand still otherwise.
  const auto bars = [&](const fs::path& png) {
    uint32_t w = 0, h = 0;
    const std::vector<uint8_t> image = kelo_test::read_png(png, w, h);
    return w >= 600 && h >= 120 ? crop(image, w, 0, 0, 600, 120) : std::vector<uint8_t>{};
  };
  const auto a = bars(shot(60)), b = bars(shot(100)), c = bars(dir_ / "cwd" / "tmp" / held);
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a, b);
  EXPECT_NE(b, c) << held << ": space (the A button) changed nothing";
}

TEST_F(Windowed, F11GoesFullscreenAndBack) {
  Running& r = start(vars());
  const std::string id = kelo_test::program_window();
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(wait_for_err(r, "[window] GPU: "));
  capture("xdotool windowactivate --sync " + id + " key F11");
  EXPECT_TRUE(wait_for_err(r, "\n[window] surface configure 1920x1080 AutoVsync\n")) << kelo_test::slurp(r.err);
  capture("xdotool windowactivate --sync " + id + " key F11");
  EXPECT_TRUE(wait_for_err(r, "\n[window] surface configure 1536x864 AutoVsync\n")) << kelo_test::slurp(r.err);
}

TEST_F(Windowed, AKilledRunLeavesTheNoticeForTheNext) {
  Running& first = start(vars({{"KELO_WIN_SHOT", "10"}}), "first_");
  ASSERT_TRUE(wait_for_file(shot(10))) << kelo_test::slurp(first.err);
  kill(first.pid, SIGKILL);
  kelo_test::finish_program(first);
  ASSERT_TRUE(fs::exists(data() / "running.lock"));
  fs::remove_all(dir_ / "cwd" / "tmp");

  Running& second = start(vars({{"KELO_WIN_SHOT", "10"}, {"SPDLOG_LEVEL", "info"}}), "second_");
  ASSERT_TRUE(wait_for_file(shot(10))) << kelo_test::slurp(second.err);
  EXPECT_TRUE(
      wait_for_err(second,
                   "toast: Zephlyn didn't close properly last time. If it crashed, crash.log in the save folder "
                   "helps us fix it."));
  EXPECT_TRUE(fs::exists(data() / "running.lock"));  // written again for this run
  EXPECT_TRUE(kelo_test::close_program_window(second)) << kelo_test::slurp(second.err);
  EXPECT_EQ(kelo_test::finish_program(second, kelo_test::EXIT_WAIT_MS).code, 0);

  // A run that ended in order leaves nothing behind, so the next start has no notice.
  Running& third = start(vars({{"KELO_WIN_SHOT", "5"}, {"SPDLOG_LEVEL", "info"}}), "third_");
  ASSERT_TRUE(wait_for_file(shot(5))) << kelo_test::slurp(third.err);
  EXPECT_TRUE(kelo_test::close_program_window(third)) << kelo_test::slurp(third.err);
  Outcome o = kelo_test::finish_program(third, kelo_test::EXIT_WAIT_MS);
  EXPECT_EQ(o.err.find("didn't close properly"), std::string::npos);
}

TEST_F(Windowed, ASecondInteractiveInstanceIsRefused) {
  std::map<std::string, std::string> interactive = vars();
  interactive.erase("KELO_NO_DIALOGS");
  Running& first = start(interactive, "first_");
  const std::string game = kelo_test::program_window();
  ASSERT_FALSE(game.empty()) << kelo_test::slurp(first.err);
  Running& second = start(interactive, "second_");
  ASSERT_TRUE(wait_for_err(second, "error: Zephlyn is already running")) << kelo_test::slurp(second.err);
  // Its notice box is the other window of that name; a close request dismisses it.
  const bool ended = wait_until(
      [&] {
        for (const std::string& row : split_lines(capture("wmctrl -l")))
          if (row.ends_with(" Zephlyn") && std::stoul(row, nullptr, 16) != std::stoul(game))
            capture("wmctrl -i -c " + row.substr(0, row.find(' ')));
        siginfo_t info{};
        return waitid(P_PID, id_t(second.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == second.pid;
      },
      std::chrono::seconds(120));
  EXPECT_TRUE(ended) << "the second instance did not end when its notice box was closed";
  Outcome o = kelo_test::finish_program(second, 0);
  EXPECT_FALSE(o.timed_out);
  EXPECT_EQ(o.code, 0);
  EXPECT_NE(o.err.find("\nerror: Zephlyn is already running\n"), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find("[window]"), std::string::npos) << "the second instance opened a window";
}

// A second copy on the data folder of one that plays (a scripted run, which takes no instance lock)
// does not take the first one's running.lock for a run that did not close properly, and its end
// leaves it to the first, whose own end removes it.
TEST_F(Windowed, ASecondCopyLeavesTheMarkOfTheRunThatPlays) {
  std::map<std::string, std::string> interactive = vars();
  interactive.erase("KELO_NO_DIALOGS");
  running_.reserve(2);  // the references stay good when the second is started
  Running& first = start(interactive, "first_");
  ASSERT_TRUE(wait_until([&] { return fs::exists(data() / "running.lock"); }, std::chrono::seconds(240)))
      << kelo_test::slurp(first.err);
  Running& second = start(vars({{"KELO_WIN_SHOT", "10"}, {"SPDLOG_LEVEL", "info"}}), "second_");
  ASSERT_TRUE(wait_for_file(shot(10))) << kelo_test::slurp(second.err);
  // Its start notices are pushed by the time of the shot.
  ASSERT_TRUE(wait_for_err(second, "toast: ")) << kelo_test::slurp(second.err);
  const bool asked = wait_until(
      [&] {
        const std::string id = capture("xdotool search --all --pid " + std::to_string(second.pid) +
                                       " --name '^Zephlyn' 2>/dev/null | head -1");
        if (!id.empty()) capture("wmctrl -i -c " + id);
        return wait_for_err(second, "\n[window] close requested\n", 1);
      },
      std::chrono::seconds(60));
  ASSERT_TRUE(asked) << kelo_test::slurp(second.err);
  Outcome o = kelo_test::finish_program(second, kelo_test::EXIT_WAIT_MS);
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err.find("didn't close properly"), std::string::npos) << o.err;
  EXPECT_TRUE(fs::exists(data() / "running.lock")) << "the second copy's end removed the first one's mark";

  ASSERT_TRUE(kelo_test::close_program_window(first)) << kelo_test::slurp(first.err);
  EXPECT_EQ(kelo_test::finish_program(first, kelo_test::EXIT_WAIT_MS).code, 0);
  EXPECT_FALSE(fs::exists(data() / "running.lock"));
}

// A run that a restart started says so before anything that can wait on the player: here its data
// folder cannot be written, and the box that says so (up on the session's display, where nobody
// answers it) comes only after the word, which the restart would otherwise wait for in vain.
TEST_F(Windowed, ARestartedRunSaysItHasStartedBeforeItsDataFolderBox) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ::fcntl(sv[0], F_SETFD, FD_CLOEXEC);  // the restart's end; the new run's end is inherited
  std::ofstream(dir_ / "file") << "not a folder";
  std::map<std::string, std::string> restarted = vars({{"KELO_DATA_DIR", (dir_ / "file" / "data").string()},
                                                       {"KELO_RESTARTED", "1"},
                                                       {"KELO_RESTART_REPORT", std::to_string(sv[1])}});
  restarted.erase("KELO_NO_DIALOGS");
  Running& r = start(restarted);
  ::close(sv[1]);
  pollfd p{sv[0], POLLIN, 0};
  char word = 0;
  const bool said = ::poll(&p, 1, 60'000) == 1 && ::recv(sv[0], &word, 1, 0) == 1;
  ::close(sv[0]);
  ASSERT_TRUE(said) << "no word within 60 s\n" << kelo_test::slurp(r.err);
  EXPECT_EQ(word, 1);
  EXPECT_TRUE(wait_for_err(r, "[paths] Zephlyn can't use its data folder")) << kelo_test::slurp(r.err);
}

TEST_F(Windowed, TheTitleShowsTheFrameRate) {
  std::ofstream(data() / "kelo.toml") << "[graphics]\nshow_fps = true\n";
  Running& r = start(vars());
  const std::string id = kelo_test::program_window();
  ASSERT_FALSE(id.empty()) << kelo_test::slurp(r.err);
  std::string title;
  EXPECT_TRUE(wait_until(
      [&] {
        title = capture("xdotool getwindowname " + id);
        return std::regex_match(title, std::regex("Zephlyn \\([0-9]+ fps\\)\n"));
      },
      std::chrono::seconds(120)))
      << title;
}

TEST_F(Windowed, AGameThatDeadlocksEndsTheProgramWithCodeOne) {
  Running& r = start(vars({{"KELO_GAME_DLL", DEADLOCK_MODULE}}));
  Outcome o = kelo_test::finish_program(r, 180000);
  EXPECT_EQ(o.code, 1) << o.err;
  EXPECT_NE(o.err.find("\n[window] game stopped; exiting\n"), std::string::npos) << o.err;
  EXPECT_NE(kelo_test::slurp(data() / "crash.log").find("OS core deadlock"), std::string::npos);
  EXPECT_FALSE(fs::exists(data() / "running.lock"));
}

TEST_F(Windowed, AnExclusiveModeTheMonitorLacksFallsBackToBorderless) {
  Running& r = start(vars({{"KELO_DISPLAY_MODE", "exclusive"}, {"KELO_FULLSCREEN_RES", "1234x567"}}));
  EXPECT_TRUE(wait_for_err(r, "\n[window] no exclusive video mode at 1234x567; using borderless\n"))
      << kelo_test::slurp(r.err);
  EXPECT_TRUE(wait_for_err(r, "\n[window] surface configure 1920x1080 AutoVsync\n"));
}

TEST_F(Windowed, ADeviceThatCannotBeMadeIsNamedByItsAdapter) {
  // A driver that offers GL 4.4 without clip control: the window and context exist, the device not.
  Running& r = start(vars({{"MESA_GL_VERSION_OVERRIDE", "4.4"}, {"MESA_EXTENSION_OVERRIDE", "-GL_ARB_clip_control"}}));
  Outcome o = kelo_test::finish_program(r, kelo_test::EXIT_WAIT_MS);
  EXPECT_EQ(o.code, 1) << o.err;
  EXPECT_NE(o.err.find("\nerror: Zephlyn could not set up the graphics device (llvmpipe"), std::string::npos) << o.err;
}

TEST_F(Windowed, TheWindowIsCentredByItsOuterFrame) {
  Running& r = start(vars());
  const std::string id = kelo_test::program_window();
  ASSERT_FALSE(id.empty()) << kelo_test::slurp(r.err);
  // The frame's extents (left, right, top, bottom) come with the window manager's frame.
  std::vector<int> ext;
  ASSERT_TRUE(wait_until(
      [&] {
        const std::string p = capture("xprop -id " + id + " _NET_FRAME_EXTENTS");
        std::smatch m;
        if (!std::regex_search(p, m, std::regex(R"(= (\d+), (\d+), (\d+), (\d+))"))) return false;
        ext = {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
        return true;
      },
      std::chrono::seconds(60)));
  const std::string info = capture("xwininfo -id " + id);
  auto field = [&](const std::string& name) {
    std::smatch m;
    EXPECT_TRUE(std::regex_search(info, m, std::regex(name + R"(:\s+(-?\d+))"))) << name << "\n" << info;
    return m.empty() ? 0 : std::stoi(m[1]);
  };
  const int x = field("Absolute upper-left X") - ext[0], y = field("Absolute upper-left Y") - ext[2];
  const int w = field("Width") + ext[0] + ext[1], h = field("Height") + ext[2] + ext[3];
  EXPECT_LE(std::abs(x - (1920 - w) / 2), 1) << info;
  EXPECT_LE(std::abs(y - (1080 - h) / 2), 1) << "frame top " << y << ", height " << h << "\n" << info;
  EXPECT_TRUE(kelo_test::close_program_window(r)) << kelo_test::slurp(r.err);
  Outcome o = kelo_test::finish_program(r, kelo_test::EXIT_WAIT_MS);
  EXPECT_EQ(o.code, 0) << o.err;
}

// Whether every pixel of a w x h block at (x0, y0) lies under a dark panel: no channel above 100 (the
// panels' fill at alpha 175 or more leaves at most 96 of any scene behind them).
bool dark_block(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
  for (uint32_t y = y0; y < y0 + h; ++y)
    for (uint32_t x = x0; x < x0 + w; ++x)
      for (int c = 0; c < 3; ++c)
        if (rgba[(size_t(y) * width + x) * 4 + c] > 100) return false;
  return true;
}

TEST_F(Windowed, TheNoticesOverTheGameAndTheOverlayInEachCorner) {
  struct Case {
    const char* corner;
    bool left, top;
  };
  const Case cases[] = {{"top_left", true, true},
                        {"top_right", false, true},
                        {"bottom_left", true, false},
                        {"bottom_right", false, false}};
  for (const Case& c : cases) {
    std::ofstream(data() / "kelo.toml") << "[graphics]\nshow_fps = true\n[perf]\nframetime = true\ngraph = true\n"
                                        << "cpu = true\ngpu = true\ncorner = \"" << c.corner << "\"\n";
    fs::remove_all(dir_ / "cwd" / "tmp");
    Running& r = start(vars({{"KELO_WIN_SHOT", "5"}}), c.corner);
    ASSERT_TRUE(wait_for_file(shot(5))) << kelo_test::slurp(r.err);
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> image;
    wait_until([&] { return !(image = kelo_test::read_png(shot(5), w, h)).empty(); }, std::chrono::seconds(60));
    ASSERT_EQ(w, 1536u);
    ASSERT_EQ(h, 864u);
    // The overlay's panel stands 8 points (9.6 pixels at zoom 1.2) in from its corner, its texts 8
    // points further in; the notices' panels (the software-GPU notice at least) 12 points (14.4
    // pixels) in from the bottom left, their texts 8 points further in. Strips of the panels' margins:
    const uint32_t x = c.left ? 12 : w - 18, y = c.top ? 20 : h - 40;
    EXPECT_TRUE(dark_block(image, w, x, y, 6, 20)) << c.corner;
    EXPECT_TRUE(dark_block(image, w, 15, h - 40, 4, 20)) << c.corner << ": no notice";
    // The sky in the top corners without the overlay shows through.
    for (bool left : {true, false})
      if (!(c.top && c.left == left)) {
        EXPECT_FALSE(dark_block(image, w, left ? 12 : w - 28, 12, 16, 16)) << c.corner;
      }
    EXPECT_TRUE(kelo_test::close_program_window(r)) << kelo_test::slurp(r.err);
    Outcome o = kelo_test::finish_program(r, kelo_test::EXIT_WAIT_MS);
    EXPECT_EQ(o.code, 0) << o.err;
  }
}

}  // namespace
