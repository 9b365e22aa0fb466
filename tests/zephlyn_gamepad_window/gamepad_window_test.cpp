// The input thread started as a windowed start-up starts it (SDL set up on this thread with an event
// loop to follow, before the window's loop exists), with the window's loop and App made after it:
// plugging in and pulling out an SDL virtual joystick gives the App its toasts through the loop.
#include "kelo_base/panic.h"
#include "support/virtual_pad.h"
#include "support/wait.h"
#include "zephlyn/app/app.h"
#include "zephlyn/input/gamepad_sdl.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace zephlyn;

constexpr uint64_t S = 1'000'000'000;

TEST(GamepadWindow, TheInputThreadsToastsReachTheWindowsLoop) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs under tests/support/x-session";
  const fs::path dir = fs::temp_directory_path() / ("zephlyn_gamepad_window_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  setenv("KELO_DATA_DIR", dir.c_str(), 1);

  // The thread's clock stands still at 100 s until the test moves it past the start's quiet time.
  static std::atomic<uint64_t> now{100 * S};
  static std::mutex lines_lock;
  static std::vector<std::string> lines;
  const auto printed = [](std::string_view text) {
    std::lock_guard g(lines_lock);
    for (const std::string& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  };
  input::InputThreadStart start = input::sdl_input_start(true);
  start.clock.now_ns = [] { return now.load(); };
  start.out = [](const std::string& l) {
    std::lock_guard g(lines_lock);
    lines.push_back(l);
  };
  const std::unique_ptr<app::App> app = app::create_app(false);
  input::spawn_thread(std::move(start));

  // Turns the window's loop until one of the App's toasts holds `text` (up to a limit ample for a
  // loaded machine).
  const auto toast_shown = [&](std::string_view text) {
    return kelo_test::wait_until(
        [&] {
          const kelo::Result<bool> more = app::pump(*app, false);
          EXPECT_TRUE(more && *more);
          for (const toast::Toast& t : app->toasts.toasts)
            if (t.text == text) return true;
          return false;
        },
        std::chrono::seconds(120));
  };
  const auto wait_for_line = [&](std::string_view text) {
    return kelo_test::wait_until([&] { return printed(text); }, std::chrono::seconds(120));
  };
  ASSERT_TRUE(wait_for_line("ready: 0 gamepad(s)"));
  now = 103 * S;
  SDL_Joystick* pad = kelo_test::open_virtual_pad(kelo_test::attach_virtual_pad("Virtual"));
  ASSERT_TRUE(pad);
  EXPECT_TRUE(toast_shown("Controller connected: Zephlyn Test Pad"));
  kelo_test::detach_virtual_pad(pad);
  EXPECT_TRUE(toast_shown("Controller disconnected"));
  EXPECT_TRUE(wait_for_line("[input] disconnected: gamepad 0"));
  fs::remove_all(dir);
}

}  // namespace

// The input thread runs until the process ends, as in the program: the process ends without running
// static destructors under it.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  kelo::exit_now(RUN_ALL_TESTS());
}
