// The passes over the game picture at 1536 x 864, scale 1 (zoom 1.2): each idle (nothing to show)
// and shown (three entries of notices; the overlay's rows with a full history and its graph; the
// Move HUD editor with twelve targets), painted into a surface texture and finished on the GPU.
#include <benchmark/benchmark.h>

#include "kelo_gfx/gl/context.h"
#include "kelo_gfx/gl/device.h"
#include "zephlyn/hud_edit/editor.h"
#include "zephlyn/perf/overlay.h"
#include "zephlyn/toast.h"
#include "zephlyn/window/layer.h"
#include "zephlyn/window/pass.h"

#include <chrono>

namespace {

namespace gl = kelo_gfx::gl;
using namespace std::chrono_literals;

struct Setup {
  std::optional<gl::Context> context;
  std::unique_ptr<gl::Device> device;
  gl::TexturePtr target;
  Setup() {
    auto c = gl::Context::create_surfaceless();
    if (!c) return;
    context.emplace(std::move(*c));
    auto d = gl::Device::create();
    if (!d) return;
    device = std::move(*d);
    target = device->texture("surface", 1536, 864, 1, 1, gl::Format::Rgba8);
  }
  zephlyn::window::PassTarget pass() { return {*device, *target, 1536, 864, 1.0f}; }
};

// One context for every benchmark, kept to the end of the process (no GL calls at exit).
Setup& setup() {
  static Setup* s = new Setup();
  return *s;
}

void BM_Toasts(benchmark::State& state) {
  Setup& s = setup();
  if (!s.device) return state.SkipWithError("no GL context");
  zephlyn::toast::Toasts t;
  if (state.range(0)) {
    t.push_card(
        "Welcome to Zephlyn",
        {"Keyboard: move with W A S D", "C buttons (camera): I J K L", "Esc, F10 or View: settings, controls and quit"},
        3600);
    t.push("Controller connected", 3600);
    t.push("Settings saved. Some of them take effect after a restart of the program.", 3600);
  }
  for (auto _ : state) {
    t.draw(s.pass());
    s.device->finish();
  }
}
BENCHMARK(BM_Toasts)->ArgName("shown")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_Overlay(benchmark::State& state) {
  Setup& s = setup();
  if (!s.device) return state.SkipWithError("no GL context");
  zephlyn::perf::PerfOverlay p;
  zephlyn::opts::PerfOverlayConfig cfg;
  cfg.shown = cfg.frame_time = cfg.lows = cfg.frame_time_graph = state.range(0) != 0;
  cfg.corner = zephlyn::PerfCorner::TopRight;
  p.show(cfg, nullptr, {}, zephlyn::perf::Clock::now());
  const auto t0 = zephlyn::perf::Clock::now();
  for (int i = 0; i <= 300; ++i) {
    p.count_presents(i % 50 == 0 ? 2 : 1, true);
    p.record_present(t0 + i * 16667us);
  }
  const zephlyn::window::PassTarget pass = s.pass();
  for (auto _ : state) {
    p.show(cfg, &pass, {}, zephlyn::perf::Clock::now());
    s.device->finish();
  }
}
BENCHMARK(BM_Overlay)->ArgName("shown")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_HudEdit(benchmark::State& state) {
  Setup& s = setup();
  if (!s.device) return state.SkipWithError("no GL context");
  // Idle: the window skips the pass while no editor is open.
  std::optional<zephlyn::hud_edit::HudEdit> editor;
  if (state.range(0)) {
    zephlyn::hud_edit::HudEdit e;
    e.screen_w = 1536;
    e.screen_h = 864;
    e.image = {192, 0, 1344, 864};
    e.scale = 3.6f;
    for (uint8_t k = 1; k <= 12; ++k)
      e.slot_rects[k] = zephlyn::hud_edit::Rect{200.0f + k * 80, 700, 260.0f + k * 80, 760};
    e.overlay_rect = zephlyn::hud_edit::Rect{1300, 10, 1500, 150};
    e.drag_event(zephlyn::hud_edit::DragKind::Press, 300, 730);
    editor = e;
  }
  zephlyn::window::GuiLayer layer;
  const zephlyn::window::PassTarget pass = s.pass();
  for (auto _ : state) {
    if (editor) zephlyn::hud_edit::draw_pass(*editor, layer, pass);
    s.device->finish();
  }
}
BENCHMARK(BM_HudEdit)->ArgName("shown")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
