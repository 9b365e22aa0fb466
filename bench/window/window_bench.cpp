// The windowed demo in this process, as `zephlyn demo.z64` runs it: from the first start-up step to
// the first presented game frame (module and ROM on disk, shaders not cached), then the frame loop for
// a few seconds of wall time with V-Sync off and the frame rate uncapped at 1152 x 864 (4:3 on a
// 1920 x 1080 screen). Counters: first_frame_s, fps (window presents per second), game_fps (presented
// game frames per second), interval_ms and jitter_ms (mean and standard deviation of the time
// between presents). A timed tool (its own main): the game thread cannot be stopped, so the program
// ends through the orderly exit after printing.
#include <unistd.h>

#include "kelo_game/dylib.h"
#include "kelo_game/memmap.h"
#include "kelo_platform/eeprom.h"
#include "kelo_platform/os/os.h"
#include "kelo_platform/pi_rom.h"
#include "zephlyn/app/app.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int fail(const char* why) {
  std::fprintf(stderr, "bench_window: %s\n", why);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return fail("no display (run under xvfb-run)");
  const auto data = std::filesystem::temp_directory_path() / ("zephlyn_window_bench_" + std::to_string(getpid()));
  ::setenv("KELO_DATA_DIR", data.c_str(), 1);
  ::setenv("KELO_FPS", "0", 0);  // kept when the caller sets it
  ::setenv("KELO_VSYNC", "0", 1);
  ::setenv("KELO_WIDESCREEN", "0", 1);
  ::setenv("KELO_NO_AUDIO", "1", 1);
  ::setenv("KELO_NO_DIALOGS", "1", 1);
  // The program's start-up puts the save in the data folder; without it the save would be written
  // into the folder the benchmark runs from.
  kelo_platform::headless::set_eeprom_path(data / "kelo.eep");
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  {
    const auto t0 = Clock::now();
    kelo_game::memmap::init();
    if (!kelo_platform::pi::load_rom(std::filesystem::path(DEMO_ROM)) || !kelo_game::dylib::load(DEMO_MODULE)) {
      return fail("the demo ROM or module did not load");
    }
    std::unique_ptr<zephlyn::app::App> app = zephlyn::app::create_app(false);
    app->resumed();
    std::optional<Clock::time_point> first;
    std::vector<Clock::time_point> presents;
    uint64_t seen = kelo_platform::os::PRESENTED.load(), frames_at_first = 0;
    Clock::time_point end = Clock::now() + std::chrono::hours(1);
    while (Clock::now() < end) {
      if (!zephlyn::app::pump(*app, false).value_or(false)) {
        std::fprintf(stderr, "bench_window: the loop ended (exit requested %d)\n", int(app->exit_requested));
        break;
      }
      const uint64_t now_presented = kelo_platform::os::PRESENTED.load();
      if (now_presented == seen) continue;
      seen = now_presented;
      const auto t = Clock::now();
      if (!first && app->last_framebuffer) {
        first = t;
        frames_at_first = app->presented_frames;
        end = t + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
      }
      if (first) presents.push_back(t);
    }
    if (!first || presents.size() < 3) {
      return fail("no game frames were presented");
    }
    const double span = std::chrono::duration<double>(presents.back() - presents.front()).count();
    std::vector<double> gaps;
    for (size_t i = 1; i < presents.size(); ++i)
      gaps.push_back(std::chrono::duration<double, std::milli>(presents[i] - presents[i - 1]).count());
    double mean = 0, var = 0;
    for (double g : gaps) mean += g;
    mean /= double(gaps.size());
    for (double g : gaps) var += (g - mean) * (g - mean);
    var /= double(gaps.size());
    std::printf("surface %ux%u, %.1f s measured\n", app->gfx->config.width, app->gfx->config.height, span);
    std::printf("first_frame_s %.3f\n", std::chrono::duration<double>(*first - t0).count());
    std::printf("fps %.1f\n", double(presents.size() - 1) / span);
    std::printf("game_fps %.1f\n", double(app->presented_frames - frames_at_first) / span);
    std::printf("interval_ms %.3f\n", mean);
    std::printf("jitter_ms %.3f\n", std::sqrt(var));
  }
  std::filesystem::remove_all(data);
  zephlyn::app::exit(0);
}
