// The App with its window on the test's X server (no game module, no game thread): a refused
// exclusive mode falls back to borderless with its line and toast, the orderly exit leaves exclusive
// fullscreen, a window destroyed from outside (minimised, or in exclusive fullscreen) ends the
// program in order, and window events are handled between the game frames a redraw applies. Cases
// that end the program run in a forked child.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "kelo_sys/display.h"
#include "support/wait.h"
#include "zephlyn/app/app.h"
#include "zephlyn/firstrun/rom_select.h"
#include "zephlyn/input/flags.h"
#include "zephlyn/link/exit.h"
#include "zephlyn/settings/display.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace zephlyn;

uint64_t monotonic_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return uint64_t(t.tv_sec) * 1'000'000'000 + uint64_t(t.tv_nsec);
}

class AppWindow : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs under tests/support/x-session";
    dir_ = fs::temp_directory_path() / ("zephlyn_app_window_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    setenv("KELO_DATA_DIR", dir_.c_str(), 1);
    setenv("KELO_NO_DIALOGS", "1", 1);
    setenv("SDL_NO_SIGNAL_HANDLERS", "1", 1);
  }
  void TearDown() override {
    window::set_fullscreen_switch(nullptr);
    fs::remove_all(dir_);
  }

  // The App with its window on the ROM-needed screen (so that nothing starts); `game` turns it into
  // the game screen of a game with no thread to wait for.
  std::unique_ptr<app::App> open(bool game) {
    std::unique_ptr<app::App> a = app::create_app(false);
    a->rom_select = firstrun::RomSelect::make();
    a->resumed();
    if (game) {
      a->rom_select.reset();
      link::GAME_PARKED.store(true);
    }
    return a;
  }

  // How a child that destroyed its game window from outside ended, and what it printed from then on.
  struct Ended {
    bool ended = false;  // within the bound
    int status = 0;
    std::string said;
  };
  // In a forked child: the game's App, `prepare` with it and its window's X id, stderr to a file, the
  // window destroyed by another program (xdotool windowclose, as XDestroyWindow), then `go_on`, which
  // does not return. The child is killed after `limit`.
  Ended destroyed_window(const std::function<void(app::App&, unsigned long)>& prepare,
                         const std::function<void(app::App&)>& go_on, std::chrono::seconds limit) {
    const fs::path err = dir_ / "err";
    fs::remove(err);
    const pid_t child = fork();
    if (child == 0) {
      std::unique_ptr<app::App> a = open(true);
      SDL_SysWMinfo info;
      SDL_VERSION(&info.version);
      if (!SDL_GetWindowWMInfo(a->gfx->window, &info)) std::_Exit(3);
      prepare(*a, info.info.x11.window);
      const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0 || dup2(fd, 2) < 0) std::_Exit(4);
      if (std::system(("xdotool windowclose " + std::to_string(info.info.x11.window)).c_str()) != 0) std::_Exit(5);
      go_on(*a);
      std::_Exit(6);
    }
    Ended e;
    e.ended = kelo_test::wait_until([&] { return waitpid(child, &e.status, WNOHANG) == child; }, limit);
    if (!e.ended) {
      kill(child, SIGKILL);
      waitpid(child, &e.status, 0);
    }
    std::ifstream in(err);
    e.said.assign(std::istreambuf_iterator<char>(in), {});
    return e;
  }

  fs::path dir_;
};

int refuse_exclusive(SDL_Window* w, Uint32 flags) {
  if (flags == SDL_WINDOW_FULLSCREEN) {
    SDL_SetError("mode refused");
    return -1;
  }
  return SDL_SetWindowFullscreen(w, flags);
}

TEST_F(AppWindow, AnExclusiveModeTheDisplayRefusesFallsBackToBorderless) {
  std::unique_ptr<app::App> a = open(false);
  window::Gfx& g = *a->gfx;
  window::set_fullscreen_switch(&refuse_exclusive);
  testing::internal::CaptureStderr();
  opts::apply_display_mode(g, opts::DisplayMode::Exclusive);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_search(err, std::regex("(^|\n)\\[window\\] display driver rejects 1920x1080@\\d+ \\(\\d+ "
                                                "bit\\): code -1\n")))
      << err;
  EXPECT_EQ(g.pending_toast, "That resolution isn't supported, using borderless fullscreen.");
  EXPECT_EQ(g.display_mode, opts::DisplayMode::Borderless);
  EXPECT_EQ(g.fullscreen_kind, opts::DisplayMode::Borderless);
  EXPECT_EQ(g.exclusive_refresh_mhz, std::nullopt);
  EXPECT_EQ(SDL_GetWindowFlags(g.window) & SDL_WINDOW_FULLSCREEN_DESKTOP, SDL_WINDOW_FULLSCREEN_DESKTOP);
  // The next F11 goes windowed, the one after to borderless again (refused once more, nothing asks
  // for exclusive).
  g.toggle_fullscreen();
  EXPECT_EQ(SDL_GetWindowFlags(g.window) & SDL_WINDOW_FULLSCREEN, 0u);
  g.pending_toast.reset();
  g.toggle_fullscreen();
  EXPECT_EQ(g.display_mode, opts::DisplayMode::Borderless);
  EXPECT_EQ(g.pending_toast, std::nullopt);
}

// kelo.toml asks for exclusive fullscreen at a resolution this monitor does not list (saved on
// another): the window starts in borderless fullscreen, and says so on stderr and in the window.
TEST_F(AppWindow, AStartInExclusiveAtAResolutionTheMonitorLacksSaysItsFallbackAsAToast) {
  std::ofstream(dir_ / "kelo.toml")
      << "[graphics]\ndisplay_mode = \"exclusive\"\nfullscreen_resolution = \"1024x576\"\n";
  testing::internal::CaptureStderr();
  std::unique_ptr<app::App> a = open(false);
  const std::string err = testing::internal::GetCapturedStderr();
  const window::Gfx& g = *a->gfx;
  for (int i = 0, n = SDL_GetNumDisplayModes(SDL_GetWindowDisplayIndex(g.window)); i < n; ++i) {
    SDL_DisplayMode m;
    ASSERT_EQ(SDL_GetDisplayMode(SDL_GetWindowDisplayIndex(g.window), i, &m), 0);
    ASSERT_FALSE(m.w == 1024 && m.h == 576) << "the X server lists 1024x576";
  }
  EXPECT_NE(err.find("\n[window] no exclusive video mode at 1024x576; using borderless\n"), std::string::npos) << err;
  EXPECT_EQ(g.display_mode, opts::DisplayMode::Borderless);
  EXPECT_EQ(g.pending_toast, "1024×576 isn't offered by this monitor, using borderless fullscreen.");
}

// The software adapter's notice (this X server's GL is Mesa's software one) waits while a screen
// stands in for the game (here the ROM-needed screen; the wait for the toolchain's version and a first
// run as well), and the game's start shows it for its whole ten seconds, however long that took.
TEST_F(AppWindow, TheSoftwareAdaptersNoticeIsShownFromTheGamesStart) {
  std::unique_ptr<app::App> a = open(false);
  ASSERT_TRUE(SOFTWARE_GPU.load()) << "the X server's GL is not a software one";
  EXPECT_TRUE(a->toasts.toasts.empty()) << a->toasts.toasts.front().text;
  const auto before = toast::Clock::now();
  a->push_start_notices(false);
  ASSERT_FALSE(a->toasts.toasts.empty());
  EXPECT_EQ(a->toasts.toasts[0].text,
            "No graphics driver found, so Zephlyn uses gentler settings (60 fps, 75% resolution). Installing your "
            "graphics driver gives a smoother game.");
  EXPECT_GE(a->toasts.toasts[0].deadline, before + std::chrono::seconds(10));
}

// The player's own frame rate and scale in kelo.toml are what the software adapter's notice and its
// stderr line name.
TEST_F(AppWindow, TheSoftwareAdaptersNoticeNamesThePlayersOwnSettings) {
  std::ofstream(dir_ / "kelo.toml") << "[graphics]\nfps = 30\nscale = 0.5\n";
  testing::internal::CaptureStderr();
  std::unique_ptr<app::App> a = open(false);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(SOFTWARE_GPU.load()) << "the X server's GL is not a software one";
  EXPECT_EQ(a->software_notice,
            "No graphics driver found. Zephlyn keeps your settings (30 fps, 50% resolution). Installing your graphics "
            "driver gives a smoother game.");
  EXPECT_TRUE(std::regex_search(err, std::regex("\n\\[window\\] software GPU \\(llvmpipe [^\n]*\\): frame rate 30 "
                                                "fps \\(set by the player\\), render resolution 50% \\(set by the "
                                                "player\\)\n")))
      << err;
}

// Makes the X server list a mode of w x h at hz (beside its own, of an unknown rate) for its screen, as
// a monitor of that rate lists it; before SDL starts, which reads the modes once.
void list_video_mode(uint32_t w, uint32_t h, uint32_t hz) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const Window root = DefaultRootWindow(d);
  XRRScreenResources* res = XRRGetScreenResources(d, root);
  ASSERT_NE(res, nullptr);
  ASSERT_GE(res->noutput, 1);
  std::string name = std::to_string(w) + "x" + std::to_string(h) + "_" + std::to_string(hz);
  XRRModeInfo m{};
  m.width = w;
  m.height = h;
  m.hTotal = w + 280;
  m.vTotal = h + 45;
  m.dotClock = static_cast<unsigned long>(m.hTotal) * m.vTotal * hz;
  m.hSyncStart = w + 88;
  m.hSyncEnd = w + 132;
  m.vSyncStart = h + 4;
  m.vSyncEnd = h + 9;
  m.name = name.data();
  m.nameLength = static_cast<unsigned int>(name.size());
  const RRMode mode = XRRCreateMode(d, root, &m);
  XRRAddOutputMode(d, res->outputs[0], mode);
  XSync(d, False);
  XRRFreeScreenResources(res);
  XCloseDisplay(d);
}

// kelo.toml asks for exclusive fullscreen at a refresh rate this monitor lacks (it lists 1920 x 1080 at
// 60 Hz): the window takes the mode of that size nearest to the rate, and says so on stderr and in the
// window as it says a size the monitor lacks. A rate it has, or a mode it lacks the size of, is said
// as such.
TEST_F(AppWindow, AStartInExclusiveAtARefreshRateTheMonitorLacksSaysWhatItUses) {
  list_video_mode(1920, 1080, 60);
  std::ofstream(dir_ / "kelo.toml")
      << "[graphics]\ndisplay_mode = \"exclusive\"\nfullscreen_resolution = \"1920x1080@144\"\n";
  testing::internal::CaptureStderr();
  std::unique_ptr<app::App> a = open(false);
  const std::string err = testing::internal::GetCapturedStderr();
  window::Gfx& g = *a->gfx;
  EXPECT_NE(err.find("\n[window] no exclusive video mode at 1920x1080@144; using 1920x1080@60\n"), std::string::npos)
      << err;
  EXPECT_EQ(g.pending_toast, "1920×1080 at 144 Hz isn't offered by this monitor, using 1920×1080 at 60 Hz.");
  EXPECT_EQ(g.display_mode, opts::DisplayMode::Exclusive);
  EXPECT_EQ(g.exclusive_refresh_mhz, 60000u);

  const struct {
    opts::FullscreenResolution wanted;
    std::optional<std::string> toast;
  } cases[] = {
      {{1920, 1080, 60}, std::nullopt},
      {{1920, 1080, std::nullopt}, std::nullopt},
      {{1024, 576, 144}, "1024×576 at 144 Hz isn't offered by this monitor, using borderless fullscreen."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(opts::text(c.wanted));
    g.pending_toast.reset();
    g.fullscreen_resolution = c.wanted;
    opts::apply_display_mode(g, opts::DisplayMode::Exclusive);
    EXPECT_EQ(g.pending_toast, c.toast);
  }
}

// The window cannot be made smaller than the smallest window the start size gives (on a monitor of
// a pixel).
TEST_F(AppWindow, TheWindowsMinimumSizeIsTheSmallestStartSize) {
  std::unique_ptr<app::App> a = open(false);
  const window::StartSize smallest = window::start_size(window::Monitor{1, 1, 1.0}, 4.0 / 3.0);
  int w = 0, h = 0;
  SDL_GetWindowMinimumSize(a->gfx->window, &w, &h);
  EXPECT_EQ(w, int(smallest.width));
  EXPECT_EQ(h, int(smallest.height));
}

// Passes every switch on to SDL and tells each on stderr, with the window's fullscreen state after it.
int told_switch(SDL_Window* w, Uint32 flags) {
  const int r = SDL_SetWindowFullscreen(w, flags);
  const Uint32 now = SDL_GetWindowFlags(w) & SDL_WINDOW_FULLSCREEN_DESKTOP;
  std::fprintf(stderr, "[switch] %s: %d, now %s\n",
               flags == SDL_WINDOW_FULLSCREEN           ? "exclusive"
               : flags == SDL_WINDOW_FULLSCREEN_DESKTOP ? "borderless"
                                                        : "windowed",
               r,
               now == SDL_WINDOW_FULLSCREEN           ? "exclusive"
               : now == SDL_WINDOW_FULLSCREEN_DESKTOP ? "borderless"
                                                      : "windowed");
  return r;
}

TEST_F(AppWindow, TheOrderlyExitLeavesExclusiveFullscreen) {
  EXPECT_EXIT(
      {
        std::unique_ptr<app::App> a = open(true);
        window::set_fullscreen_switch(&told_switch);
        opts::apply_display_mode(*a->gfx, opts::DisplayMode::Exclusive);
        if (a->gfx->display_mode != opts::DisplayMode::Exclusive) std::_Exit(3);
        app::exit(0);
      },
      testing::ExitedWithCode(0),
      "\\[switch\\] exclusive: 0, now exclusive\n\\[switch\\] windowed: 0, now windowed\n$");
  // Borderless and windowed exits leave the window as it is.
  EXPECT_EXIT(
      {
        std::unique_ptr<app::App> a = open(true);
        window::set_fullscreen_switch(&told_switch);
        opts::apply_display_mode(*a->gfx, opts::DisplayMode::Borderless);
        app::exit(0);
      },
      testing::ExitedWithCode(0), "\\[switch\\] borderless: 0, now borderless\n$");
}

// The App of a case below, and the program's reaction to a request that failed for want of its
// window, held back until the App's loop is to end. Before, a failed request (SDL makes some of its
// own while it takes the window's events) is passed over, as when none fails, so that the window
// manager's notice of the destruction is all that can end the loop.
app::App* g_notified = nullptr;
void window_lost_after_the_notice() {
  if (!g_notified || !g_notified->exit_requested) return;
  std::fputs("[test] a request failed for want of the window\n", stderr);
  app::window_lost();
}

// The window destroyed by another program, minimised (it draws nothing) or in exclusive fullscreen:
// the window manager's notice ends the program as a close does, with code 0 and one line. In
// exclusive fullscreen the orderly exit then leaves the mode of the window that is gone, whose
// requests fail and are dropped.
TEST_F(AppWindow, TheWindowManagersNoticeOfTheWindowsDestructionEndsTheProgramInOrder) {
  struct Case {
    const char* what;
    bool exclusive;
    const char* err;  // the child's stderr once its window was destroyed, as a pattern
  } cases[] = {
      {"minimised", false, "\\[window\\] the window went away; exiting\n"},
      {"exclusive", true,
       "\\[window\\] the window went away; exiting\n(\\[test\\] a request failed for want of the window\n)+"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Ended e = destroyed_window(
        [&](app::App& a, unsigned long window) {
          g_notified = &a;
          (void)kelo_sys::display::watch(window, &window_lost_after_the_notice, &app::display_lost);
          if (c.exclusive) opts::apply_display_mode(*a.gfx, opts::DisplayMode::Exclusive);
          else SDL_MinimizeWindow(a.gfx->window);
          const Uint32 state = c.exclusive ? SDL_WINDOW_FULLSCREEN : SDL_WINDOW_MINIMIZED;
          const bool settled = kelo_test::wait_until(
              [&] {
                SDL_PumpEvents();
                return (SDL_GetWindowFlags(a.gfx->window) & state) != 0;
              },
              std::chrono::seconds(60));
          if (!settled) std::_Exit(7);
        },
        [](app::App& a) {
          for (;;) {
            const kelo::Result<bool> more = app::pump(a, true);
            if (!more || !*more) app::end_loop({});
          }
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(e.ended) << "the program did not end within 60 s of its window's destruction\n" << e.said;
    EXPECT_TRUE(WIFEXITED(e.status) && WEXITSTATUS(e.status) == 0) << e.status << "\n" << e.said;
    EXPECT_TRUE(std::regex_match(e.said, std::regex(c.err))) << e.said;
  }
}

// The window's loss seen on two threads: a request of another thread that failed for want of the
// window ends the program, and the window manager's notice that the main thread takes meanwhile
// (while that exit waits its second for the game to park) adds nothing: one line, and the exit of the
// first. (The main thread's own failed requests are passed over, so that the notice reaches it.)
void no_reaction() {}
TEST_F(AppWindow, TheWindowsLossSeenOnTwoThreadsEndsTheProgramOnce) {
  const Ended e = destroyed_window(
      [](app::App&, unsigned long window) {
        (void)kelo_sys::display::watch(window, &no_reaction, &app::display_lost);
        link::GAME_PARKED.store(false);
      },
      [](app::App& a) {
        std::thread([] { app::window_lost(); }).detach();
        if (!kelo_test::wait_until([] { return link::EXITING.load(); }, std::chrono::seconds(10))) std::_Exit(7);
        (void)kelo_test::wait_until(
            [&] {
              (void)app::pump(a, false);
              return false;
            },
            std::chrono::seconds(10));
      },
      std::chrono::seconds(30));
  ASSERT_TRUE(e.ended) << e.said;
  EXPECT_TRUE(WIFEXITED(e.status) && WEXITSTATUS(e.status) == 0) << e.status << "\n" << e.said;
  EXPECT_EQ(e.said, "[window] the window went away; exiting\n");
}

// `frames` game frames waiting for the App, and one present.
void deposit(app::App& a, int frames) {
  std::lock_guard g(a.mailbox->lock);
  for (int i = 0; i < frames; ++i) a.mailbox->pending.push_back(link::FbCommand{});
  a.mailbox->present = 0x80000000u;
  a.mailbox->presents = 1;
}

SDL_Event close_event(SDL_Window* w) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = SDL_WINDOWEVENT_CLOSE;
  e.window.windowID = SDL_GetWindowID(w);
  return e;
}

TEST_F(AppWindow, ACloseWhileGameFramesAreSlowEndsTheProgramWithinItsSecond) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    std::unique_ptr<app::App> a = open(true);
    // 20 frames of 300 ms each: 6 s of drawing behind the close.
    a->game_frame_applied = [&, n = 0]() mutable {
      if (n++ == 0) {
        SDL_Event e = close_event(a->gfx->window);
        SDL_PushEvent(&e);
        const uint64_t at = monotonic_ns();
        (void)!write(pipe_fds[1], &at, sizeof at);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    };
    deposit(*a, 20);
    a->request_redraw();
    for (;;) {
      const kelo::Result<bool> more = app::pump(*a, false);
      if (!more || !*more) app::end_loop({});
    }
  }
  close(pipe_fds[1]);
  // The child's window comes up and its first frame is applied (a loaded machine is slowest at a
  // start); then it has a few seconds to end, or is ended here.
  uint64_t closed_at = 0;
  pollfd ready{pipe_fds[0], POLLIN, 0};
  const bool got = poll(&ready, 1, 120'000) == 1 && read(pipe_fds[0], &closed_at, sizeof closed_at) == sizeof closed_at;
  close(pipe_fds[0]);
  int status = 0;
  bool ended = false;
  const uint64_t limit = monotonic_ns() + (got ? 10'000'000'000u : 0u);
  while (!(ended = waitpid(child, &status, WNOHANG) == child) && monotonic_ns() < limit) usleep(2000);
  const uint64_t ended_at = monotonic_ns();
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  ASSERT_TRUE(got) << "the child never applied its first frame";
  ASSERT_TRUE(ended) << "the program did not end within 10 s of the close";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_LT(ended_at - closed_at, 1'000'000'000u)
      << "ms from the close to the end: " << (ended_at - closed_at) / 1'000'000;
}

TEST_F(AppWindow, TheSettingsKeyOpensTheMenuBetweenGameFramesAndEveryFrameIsApplied) {
  std::unique_ptr<app::App> a = open(true);
  int applied = 0;
  bool open_before_last = false;
  a->game_frame_applied = [&] {
    if (++applied == 1) {
      SDL_Event e{};
      e.type = SDL_KEYDOWN;
      e.key.state = SDL_PRESSED;
      e.key.keysym.scancode = SDL_SCANCODE_F10;
      e.key.windowID = SDL_GetWindowID(a->gfx->window);
      SDL_PushEvent(&e);
    }
    if (applied == 7) open_before_last = MENU_OPEN.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  };
  deposit(*a, 8);
  a->request_redraw();
  const kelo::Result<bool> more = app::pump(*a, false);
  ASSERT_TRUE(more && *more);
  EXPECT_EQ(applied, 8);
  EXPECT_TRUE(open_before_last);
  EXPECT_TRUE(MENU_OPEN.load());
  EXPECT_EQ(a->presented_frames, 1u);
}

}  // namespace
