// The demo frame rendered into its 640 x 480 framebuffer (frames/s on this machine's driver), the GL
// calls that change state per draw once the renderer's caches are warm, and a bilinear floor.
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

// A screen-filling floor in perspective with a bilinear, repeating 64 x 64 texture (magnified near
// the bottom, minified towards the top), at 640 x 480: what linear sampling costs on this driver.
void BM_BilinearFloor640x480(benchmark::State& state) {
  auto& r = *setup().renderer;
  DrawList list;
  auto image = std::make_shared<texture::TextureImage>();
  image->width = image->height = 64;
  image->rgba.resize(64 * 64 * 4);
  for (std::uint32_t i = 0; i < 64 * 64; ++i) {
    const bool on = ((i % 64) / 8 + (i / 64) / 8) % 2 != 0;
    image->rgba[4 * i + 0] = on ? 230 : 40, image->rgba[4 * i + 1] = on ? 200 : 60, image->rgba[4 * i + 2] = 90;
    image->rgba[4 * i + 3] = 255;
  }
  list.textures.emplace(0x1234, image);
  Draw d;
  d.pipeline.shader.combiner = {combiner::pack_mux({15, 15, 31, 7, 7, 7, 7, 7}, {1, 15, 4, 7, 1, 7, 4, 7}), false};
  d.pipeline.shader.blend = {std::nullopt, {0, 0, 1, 0}, combiner::BlendKind::Opaque, combiner::AlphaTest::None};
  d.scissor = {0, 0, 320, 240};
  d.is_triangle = true;
  d.tex0.key = 0x1234;
  d.tex0.width = d.tex0.height = 64;
  d.tex0.bilinear = 1;
  d.tex0.wrap_s = d.tex0.wrap_t = 1;
  d.uniforms.tile0 = {1, 1, 0, 0};
  d.uniforms.size0 = {1.0f / 64, 1.0f / 64, 0, 0};
  // Far edge (w 8) along the top, near edge (w 1) along the bottom.
  auto v = [](float x, float y, float w, float s, float t) {
    return Vertex{{x * w, y * w, 0.5f * w, w}, {1, 1, 1, 1}, {s, t}, NO_CLAMP};
  };
  const Vertex far_l = v(0, 0, 8, 0, 0), far_r = v(320, 0, 8, 2048, 0), near_l = v(0, 240, 1, 0, 2048),
               near_r = v(320, 240, 1, 2048, 2048);
  list.vertices = {far_l, near_l, near_r, far_l, near_r, far_r};
  d.first = 0;
  d.count = 6;
  list.draws.push_back(d);
  const auto shared = std::make_shared<const DrawList>(list);
  r.set_resolution(640, 480);
  r.draw_frame(0x300000, shared);
  r.device().finish();
  for (auto _ : state) {
    r.draw_frame(0x300000, shared);
    r.device().finish();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["software"] = r.device().software_adapter() ? 1 : 0;
}
BENCHMARK(BM_BilinearFloor640x480)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
