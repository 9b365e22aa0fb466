// Loading a typical kelo.toml, applying a menu edit and serialising it, and a whole save to a file
// (read, update, write, fsync, rename).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "zephlyn/settings/store.h"

namespace zs = zephlyn::settings;

namespace {

// All three benchmarks start from this one document, parsed straight from memory by two of them
// and written to disk first by the save.
const char* const TYPICAL = R"([graphics]
msaa = 4
scale = 1.5
scale_filter = "nearest"
filter = "n64"
widescreen = "21:9"
fps = 144
vsync = true
fill_screen = false
texture_pack = "HD Pack"
display_mode = "borderless"
volume = 0.8
show_fps = true

[input]
settings_key = "F10"

[input.keyboard]
A = "Space"
B = "ShiftLeft"
Z = "KeyZ / ControlLeft"
START = "Enter"
STICK_UP = "KeyW / ArrowUp"

[input.gamepad]
A = "South"
B = "West / East"

[perf]
frametime = true
graph = true
corner = "bottom_left"
pos = [0.25, 0.75]

[splitscreen]
enabled = true
layout = "left_right"

[oled]
drift = true
brightness = 0.85

[rom]
path = "/home/user/games/game.z64"

[ui]
settings_hint_shown = true

[hud]
speed = [10, -5]
timer = [0, 4]
)";

// Sets part of the edit and leaves its other fields as constructed. Against TYPICAL, msaa goes
// from 4 to 8 and keyboard A from Space to KeyX, while B is given the ShiftLeft it already has.
zs::SettingsEdit menu_edit() {
  zs::SettingsEdit e;
  e.msaa = 8;
  e.scale = 1.25f;
  e.volume = 0.5f;
  e.brightness = 0.8f;
  e.fps = "60";
  zs::PerfEdit perf;
  perf.frametime = perf.graph = true;
  perf.corner = zephlyn::PerfCorner::TopLeft;
  perf.pos = std::pair(0.5f, 0.5f);
  e.perf = perf;
  e.keyboard = zs::BindingMap{{"A", "KeyX"}, {"B", "ShiftLeft"}};
  return e;
}

void BM_LoadTypical(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(zs::from_text(TYPICAL, [](const std::string&) {}));
}
BENCHMARK(BM_LoadTypical);

void BM_EditAndSerialize(benchmark::State& state) {
  const toml::table doc = toml::parse(TYPICAL);
  const zs::SettingsEdit e = menu_edit();
  for (auto _ : state) {
    // Each pass edits its own copy, since otherwise every pass after the first would update an
    // already edited document; the copy's cost is part of the timing.
    toml::table d = doc;
    (void)zs::update_document(d, e, false);
    benchmark::DoNotOptimize(zs::serialize(d));
  }
}
BENCHMARK(BM_EditAndSerialize);

void BM_SaveToFile(benchmark::State& state) {
  // mkdtemp overwrites the six X characters in place, so the pattern has to be a mutable string.
  std::string t = (std::filesystem::temp_directory_path() / "kelo-bench-XXXXXX").string();
  const std::filesystem::path dir = mkdtemp(t.data());
  const std::filesystem::path file = dir / "kelo.toml";
  // The temporary stream closes at the end of this statement, so the text is written out before
  // the first save reads it.
  std::ofstream(file) << TYPICAL;
  const zs::SettingsEdit e = menu_edit();
  for (auto _ : state) {
    // The file is not reset between passes: only the first save starts from TYPICAL, and later
    // ones find what the previous save left.
    if (!zs::save_at(file, e, false, [](const std::string&) {})) state.SkipWithError("save failed");
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SaveToFile)->Unit(benchmark::kMicrosecond);

}  // namespace
