// The window behind a game that is faster than its renderer: a stand-in game thread presents one
// frame per 60 Hz retrace through the frame mailbox (a late frame starts at once, as on the console
// when a frame overruns), and the window's renderer is made to take a fixed time per frame it
// applies. Keys go down and up in the window every half second; the game reads player 1's controller
// at the start of every frame. A timed tool (its own main), under a display:
//
//   bench_frame_lag [apply_ms=40] [seconds=3]
//
// Counters: game_fps (frames the game presented per second), window_fps (window presents per
// second), lag_mean and lag_max (how many frames the game's newest presented frame is ahead of the
// picture: the mean of what the game sees after each of its presents, and the largest of that and
// of what the window counts at each of its presents, the frames the game had presented by then
// against the frame shown until then), key_ms_mean and key_ms_max (from a key event to the first
// controller read of the game that sees it), keys (key events timed).
#include <unistd.h>

#include "kelo_platform/pad_port.h"
#include "zephlyn/app/app.h"
#include "zephlyn/input/flags.h"
#include "zephlyn/link/exit.h"
#include "zephlyn/link/mailbox.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int fail(const char* why) {
  std::fprintf(stderr, "bench_frame_lag: %s\n", why);
  return 1;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) return fail("no display (run under tests/support/x-session or xvfb-run)");
  const auto data = std::filesystem::temp_directory_path() / ("zephlyn_frame_lag_bench_" + std::to_string(getpid()));
  ::setenv("KELO_DATA_DIR", data.c_str(), 1);
  ::setenv("KELO_VSYNC", "0", 1);
  ::setenv("KELO_NO_AUDIO", "1", 1);
  ::setenv("KELO_NO_DIALOGS", "1", 1);
  ::setenv("KELO_INPUT_SCRIPT", "", 1);  // no welcome card
  const int apply_ms = argc > 1 ? std::atoi(argv[1]) : 40;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;

  // The window and its graphics without a game module: the stand-in below is the game.
  std::unique_ptr<zephlyn::app::App> app = zephlyn::app::create_app(false);
  app->gfx.emplace(std::move(zephlyn::window::open_window().gfx));
  zephlyn::input::WINDOW_FOCUSED = true;
  uint32_t applied = 0;
  app->game_frame_applied = [&] {
    ++applied;
    if (apply_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(apply_ms));
  };

  std::atomic<uint32_t> shown{0};
  std::atomic<bool> game_done{false};
  std::vector<uint32_t> lags;  // the game's view
  uint32_t window_lag = 0;     // the window's view
  std::vector<double> key_ms;
  std::atomic<uint32_t> frames{0};
  const Uint32 window_id = SDL_GetWindowID(app->gfx->window);
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::thread game([&] {
    zephlyn::link::FrameSink sink = zephlyn::link::frame_sink(app->proxy, app->mailbox);
    auto next = Clock::now();
    auto next_key = next + 500ms;
    std::optional<std::pair<Clock::time_point, bool>> key;  // sent, and down or up
    bool down = false;
    for (uint32_t k = 1; Clock::now() < end; ++k) {
      std::this_thread::sleep_until(next);
      next = std::max(next + std::chrono::microseconds(16'667), Clock::now());
      const bool held = (kelo_platform::PAD_PORTS[0].held.load() & 0x8000) != 0;
      if (key && held == key->second) {
        key_ms.push_back(ms(Clock::now() - key->first));
        key.reset();
      }
      if (!key && Clock::now() >= next_key) {
        down = !down;
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.scancode = SDL_SCANCODE_SPACE;  // A
        e.key.windowID = window_id;
        key = {Clock::now(), down};
        SDL_PushEvent(&e);
        next_key = Clock::now() + 500ms;
      }
      const uint32_t fb = k % 2 ? 0x100000 : 0x200000;
      sink({{zephlyn::link::FbCommand::Kind::Frame, fb, 0, nullptr}}, 1, fb);
      frames = k;
      lags.push_back(k - std::min(k, shown.load()));
    }
    game_done = true;
  });

  uint64_t presents = app->window_presents, window_frames = 0;
  bool looping = true;
  const auto limit = end + 60s;
  while (looping && !(game_done && shown == frames) && Clock::now() < limit) {
    looping = zephlyn::app::pump(*app, false).value_or(false);
    if (app->window_presents != presents) {
      presents = app->window_presents;
      if (Clock::now() < end) {
        std::unique_lock g(app->mailbox->lock);
        window_lag = std::max(window_lag, applied + app->mailbox->presents - shown);
        ++window_frames;
      }
      shown = applied;
    }
    if (!app->redraw_requested) SDL_WaitEventTimeout(nullptr, 5);
  }
  if (!game_done) zephlyn::link::EXITING = true;
  game.join();
  if (!looping || shown != frames) return fail("the window did not show the game's last frame");

  double lag_mean = 0;
  for (uint32_t l : lags) lag_mean += l;
  lag_mean /= double(std::max<size_t>(lags.size(), 1));
  double key_mean = 0;
  for (double k : key_ms) key_mean += k;
  key_mean /= double(std::max<size_t>(key_ms.size(), 1));
  std::printf("surface %ux%u, renderer %d ms per frame, %.1f s\n", app->gfx->config.width, app->gfx->config.height,
              apply_ms, seconds);
  std::printf("game_fps %.1f\n", double(frames.load()) / seconds);
  std::printf("window_fps %.1f\n", double(window_frames) / seconds);
  std::printf("lag_mean %.2f\n", lag_mean);
  std::printf("lag_max %u\n", std::max(window_lag, lags.empty() ? 0 : *std::max_element(lags.begin(), lags.end())));
  std::printf("key_ms_mean %.1f\n", key_mean);
  std::printf("key_ms_max %.1f\n", key_ms.empty() ? 0.0 : *std::max_element(key_ms.begin(), key_ms.end()));
  std::printf("keys %zu\n", key_ms.size());
  std::filesystem::remove_all(data);
  zephlyn::link::GAME_PARKED = true;  // no game thread to wait for
  zephlyn::app::exit(0);
}
