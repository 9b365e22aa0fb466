// The demo frame rendered into its 640 x 480 framebuffer (frames/s on this machine's driver), and
// the GL calls that change state per draw once the renderer's caches are warm.
#include <benchmark/benchmark.h>

#include "demo_image.h"
#include "kelo_gfx/gl/context.h"
#include "kelo_gfx/renderer/renderer.h"

#include <cstdio>
#include <cstdlib>

using namespace kelo_gfx;

namespace {

struct Setup {
  gl::Context context;
  std::unique_ptr<renderer::Renderer> renderer;
};

Setup& setup() {
  static Setup* s = [] {
    auto context = gl::Context::create_surfaceless();
    if (!context) {
      std::fprintf(stderr, "no OpenGL context: %s\n", context.error().c_str());
      std::exit(1);
    }
    auto r = renderer::Renderer::create({});
    if (!r) {
      std::fprintf(stderr, "no renderer: %s\n", r.error().c_str());
      std::exit(1);
    }
    return new Setup{std::move(context).value(), std::move(r).value()};
  }();
  return *s;
}

std::shared_ptr<const DrawList> demo_list() {
  const kelo_test::Image img = kelo_test::demo_image();
  interp::Interp in;
  in.wide_bracketed = true;
  return std::make_shared<const DrawList>(kelo_test::interpret(in, img, 0x1000));
}

double changes(const gl::Stats& s) {
  return double(s.program_binds + s.texture_binds + s.sampler_binds + s.uniform_binds + s.state_changes);
}

void BM_DemoFrame640x480(benchmark::State& state) {
  auto& r = *setup().renderer;
  const auto list = demo_list();
  r.set_resolution(640, 480);
  r.draw_frame(DEMO_FRAMEBUFFER, list);  // warm the caches
  r.device().finish();
  r.device().reset_stats();
  for (auto _ : state) {
    r.draw_frame(DEMO_FRAMEBUFFER, list);
    r.device().finish();
  }
  const gl::Stats& s = r.device().stats();
  state.SetItemsProcessed(state.iterations());
  state.counters["draws/frame"] = double(s.draws) / double(state.iterations());
  state.counters["changes/draw"] = changes(s) / double(s.draws);
  state.counters["program binds/frame"] = double(s.program_binds) / double(state.iterations());
}
BENCHMARK(BM_DemoFrame640x480)->Unit(benchmark::kMillisecond)->UseRealTime();

// 1000 draws of one state (the demo's HUD icon state), scattered: after the first draw no program,
// texture or sampler bind is left; what remains per draw is its uniform range and scissor.
void BM_OneStateDraws(benchmark::State& state) {
  auto& r = *setup().renderer;
  const auto demo = demo_list();
  DrawList list = *demo;
  const Draw icon = demo->draws[3];
  list.draws.clear();
  for (int i = 0; i < 1000; ++i) {
    Draw d = icon;
    d.scissor = {float(i % 300), float(i % 200), float(i % 300 + 20), float(i % 200 + 20)};
    list.draws.push_back(d);
  }
  r.set_resolution(640, 480);
  r.draw_frame(0x200000, std::make_shared<const DrawList>(list));
  r.device().finish();
  gl::Stats frame{};
  for (auto _ : state) {
    r.device().reset_stats();
    r.draw_frame(0x200000, std::make_shared<const DrawList>(list));
    r.device().finish();
    frame = r.device().stats();
  }
  state.counters["draws/frame"] = double(frame.draws);
  state.counters["changes/draw"] = changes(frame) / double(frame.draws);
  state.counters["program binds"] = double(frame.program_binds);
  state.counters["texture binds"] = double(frame.texture_binds);
  state.counters["sampler binds"] = double(frame.sampler_binds);
}
BENCHMARK(BM_OneStateDraws)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
