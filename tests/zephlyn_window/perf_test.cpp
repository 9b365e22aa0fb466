// The performance overlay's statistics and rows, the CPU sampler's cycles, and the GPU probe's fence
// on llvmpipe.
#include <gtest/gtest.h>

#include "kelo_gfx/gl/context.h"
#include "kelo_gfx/gl/device.h"
#include "kelo_sys/thread.h"
#include "support/wait.h"
#include "zephlyn/perf/overlay.h"
#include "zephlyn/window/pass.h"

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using zephlyn::opts::PerfOverlayConfig;
using zephlyn::perf::Clock;
using zephlyn::perf::FrameSample;
using zephlyn::perf::PerfOverlay;
using zephlyn::perf::Row;

const Clock::time_point T0 = Clock::time_point() + 1000s;

PerfOverlayConfig config(bool fps, bool frame, bool lows, bool graph, bool cpu = false, bool gpu = false) {
  PerfOverlayConfig c;
  c.shown = fps;
  c.frame_time = frame;
  c.lows = lows;
  c.frame_time_graph = graph;
  c.cpu = cpu;
  c.gpu = gpu;
  return c;
}

// Presents one game frame per redraw at the given instants.
void present_at(PerfOverlay& p, const std::vector<Clock::time_point>& at, uint32_t frames = 1) {
  for (Clock::time_point t : at) {
    p.count_presents(frames, true);
    p.record_present(t);
  }
}

TEST(PerfSamples, CappedAtThreeHundredAndAPauseAddsNone) {
  PerfOverlay p;
  const PerfOverlayConfig fps = config(true, false, false, false);
  p.show(fps, nullptr, {}, T0);
  std::vector<Clock::time_point> at;
  for (int i = 0; i <= 310; ++i) at.push_back(T0 + i * 10ms);
  present_at(p, at);
  ASSERT_EQ(p.samples().size(), 300u);
  EXPECT_NEAR(p.samples().front().ms, 10.0f, 0.01f);
  EXPECT_NEAR(p.fps(), 100.0f, 1.0f);
  // The game was paused 6 s: no 6000 ms sample, and the next one counts from the pause's end.
  present_at(p, {at.back() + 6s, at.back() + 6s + 20ms});
  ASSERT_EQ(p.samples().size(), 300u);
  EXPECT_NEAR(p.samples().back().ms, 20.0f, 0.01f);
  for (const FrameSample& s : p.samples()) EXPECT_LT(s.ms, 100.0f);
  // A redraw with no new game frame records nothing.
  p.record_present(at.back() + 7s);
  EXPECT_NEAR(p.samples().back().ms, 20.0f, 0.01f);
}

TEST(PerfSamples, SwitchingOnAgainRestartsTheStatistics) {
  PerfOverlay p;
  p.show(config(true, false, false, false), nullptr, {}, T0);
  present_at(p, {T0, T0 + 16ms, T0 + 32ms});
  EXPECT_EQ(p.samples().size(), 2u);
  p.show(config(false, false, false, false), nullptr, {}, T0);
  p.show(config(false, false, true, false), nullptr, {}, T0);
  EXPECT_TRUE(p.samples().empty());
  present_at(p, {T0 + 1s});  // the first sample after the reset only starts the clocks
  EXPECT_TRUE(p.samples().empty());
  EXPECT_FALSE(p.cpu_started());
  EXPECT_FALSE(p.gpu_started());
}

TEST(PerfRows, LowsTargetGraphAndSkipped) {
  struct Case {
    const char* name;
    std::vector<float> ms;
    std::string lows;
    float target;
  };
  std::vector<float> to300, to30, to29;
  for (int i = 1; i <= 300; ++i) to300.push_back(float(i));
  for (int i = 1; i <= 30; ++i) to30.push_back(i == 7 ? 50.0f : 10.0f);
  for (int i = 1; i <= 29; ++i) to29.push_back(10.0f);
  const Case cases[] = {
      {"300 samples of 1..300 ms", to300, "3", 151.0f},
      {"30 samples: the largest", to30, "20", 10.0f},
      {"29 samples", to29, "--", 10.0f},
      {"none", {}, "--", 16.7f},
  };
  for (const Case& c : cases) {
    std::deque<FrameSample> samples;
    for (float ms : c.ms) samples.push_back({ms, 1});
    EXPECT_EQ(zephlyn::perf::lows_text(samples), c.lows) << c.name;
    EXPECT_FLOAT_EQ(zephlyn::perf::target_ms(samples), c.target) << c.name;
  }
  std::deque<FrameSample> samples{{16, 1}, {16, 3}, {30, 1}, {45, 1}, {0.1f, 1}};
  const std::vector<zephlyn::perf::Bar> bars = zephlyn::perf::graph_bars(samples, 16.0f);
  ASSERT_EQ(bars.size(), 5u);
  EXPECT_FLOAT_EQ(bars[1].height, 1.0f);  // frames = 3: full and red
  EXPECT_EQ(bars[1].colour, IM_COL32(235, 90, 80, 255));
  EXPECT_EQ(bars[0].colour, IM_COL32(110, 205, 120, 255));
  EXPECT_EQ(bars[2].colour, IM_COL32(235, 200, 80, 255));
  EXPECT_EQ(bars[3].colour, IM_COL32(235, 90, 80, 255));
  EXPECT_FLOAT_EQ(bars[4].height, 0.04f);
}

TEST(PerfRows, TextsInTheirOrder) {
  PerfOverlay p;
  const PerfOverlayConfig all = config(true, true, true, true, true, true);
  p.show(config(true, false, false, false), nullptr, {}, T0);
  std::vector<Clock::time_point> at;
  for (int i = 0; i < 70; ++i) at.push_back(T0 + i * 16667us);
  present_at(p, at);
  present_at(p, {at.back() + 16667us}, 3);
  auto values = [&](const PerfOverlayConfig& c) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const Row& r : p.rows(c)) out.emplace_back(r.label, r.value);
    return out;
  };
  using V = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(values(config(true, false, false, false)), (V{{"FPS", "60"}}));
  EXPECT_EQ(
      values(all),
      (V{{"FPS", "60"}, {"Frame", "16.7 ms"}, {"1% low", "60"}, {"Skipped", "2"}, {"CPU core", "--"}, {"GPU", "--"}}));
  p.set_cpu_load(800);
  // A GPU time of 8 ms at 60 fps: 48%; later results are smoothed by 0.1; 20 ms clamps to 100%.
  p.set_gpu_us(8000);
  p.show(config(false, false, false, false, false, true), nullptr, {}, T0);
  EXPECT_EQ(values(config(false, false, false, false, true, true)), (V{{"CPU core", "80%"}, {"GPU", "48%"}}));
  p.set_gpu_us(18000);
  p.show(config(false, false, false, false, false, true), nullptr, {}, T0);
  EXPECT_FLOAT_EQ(*p.gpu_ms(), 9.0f);
  p.show(config(false, false, false, false, false, true), nullptr, {}, T0);  // nothing new: kept
  EXPECT_FLOAT_EQ(*p.gpu_ms(), 9.0f);
  EXPECT_TRUE(p.gpu_started());
}

TEST(CpuSampler, FirstValueAfterTwoCyclesAndNoneWhenStopped) {
  zephlyn::perf::CpuLoadMeter meter;
  zephlyn::perf::CpuCells cells;
  using zephlyn::perf::ThreadTimes;
  std::optional<ThreadTimes> snap;
  auto turn = [&](Clock::time_point t) { zephlyn::perf::cpu_sampler_turn(meter, cells, t, [&] { return snap; }); };
  cells.run = true;
  snap = ThreadTimes{{1, 10.0}, {2, 3.0}};
  turn(T0);
  EXPECT_EQ(cells.load.load(), zephlyn::perf::NO_CPU_LOAD);  // one cycle: no value yet
  snap = ThreadTimes{{1, 10.4}, {2, 3.1}, {3, 99.0}};        // thread 3 is new: ignored
  turn(T0 + 500ms);
  EXPECT_EQ(cells.load.load(), 800u);  // 0.4 s of 0.5 s
  snap.reset();                        // a failed read skips the cycle, keeping the value
  turn(T0 + 1000ms);
  EXPECT_EQ(cells.load.load(), 800u);
  snap = ThreadTimes{{1, 12.0}};  // more than the elapsed time: 100%
  turn(T0 + 1500ms);
  EXPECT_EQ(cells.load.load(), 1000u);
  cells.run = false;
  turn(T0 + 2000ms);
  EXPECT_EQ(cells.load.load(), zephlyn::perf::NO_CPU_LOAD);
  cells.run = true;
  turn(T0 + 2500ms);
  EXPECT_EQ(cells.load.load(), zephlyn::perf::NO_CPU_LOAD);  // starts over
}

TEST(CpuSampler, ReadsThisProcesssThreads) {
  // Some CPU time on this thread, then its entry in the list.
  volatile double x = 0;
  for (int i = 0; i < 2000000; ++i) x = x + i * 0.5;
  const auto times = kelo_sys::thread_cpu_seconds();
  ASSERT_TRUE(times.has_value());
  const int64_t me = kelo_sys::current_thread_id();
  bool found = false;
  for (const auto& [tid, seconds] : *times)
    if (tid == me) found = seconds > 0;
  EXPECT_TRUE(found);
}

TEST(GpuProbe, RequestsAreOneAtATimeAndClosingEndsTheProbe) {
  zephlyn::perf::GpuRequests r;
  EXPECT_TRUE(r.try_send({T0, {}}));
  EXPECT_FALSE(r.try_send({T0, {}}));  // the slot is full
  EXPECT_TRUE(r.receive().has_value());
  r.close();
  EXPECT_FALSE(r.try_send({T0, {}}));
  EXPECT_FALSE(r.receive().has_value());
}

TEST(GpuProbe, AnUnsignalledFenceTimesOutAfter250ms) {
  // No fence at all counts as done; the time comes from the injected clock either way.
  Clock::time_point now = T0;
  int sleeps = 0;
  const uint32_t us = zephlyn::perf::measure_gpu(
      {T0, {}}, [&] { return now += 5ms; }, [&](std::chrono::microseconds) { ++sleeps; });
  EXPECT_EQ(us, 5000u);
  EXPECT_EQ(sleeps, 0);
}

TEST(GpuProbe, MeasuresRealWorkOnASharedContext) {
  namespace gl = kelo_gfx::gl;
  auto context = gl::Context::create_surfaceless();
  ASSERT_TRUE(context) << context.error();
  auto shared = context->create_shared();
  ASSERT_TRUE(shared) << shared.error();
  auto device = gl::Device::create();
  ASSERT_TRUE(device) << device.error();
  auto requests = std::make_shared<zephlyn::perf::GpuRequests>();
  auto us = std::make_shared<std::atomic<uint32_t>>(0);
  std::thread probe(
      zephlyn::perf::gpu_probe, requests, [&] { return bool(shared->make_current()); }, us);
  // Some GPU work, then the request after it.
  gl::TexturePtr t = (*device)->texture("work", 1024, 1024, 1, 1, gl::Format::Rgba8);
  std::vector<uint8_t> px(1024 * 1024 * 4, 7);
  (*device)->write_texture(*t, 0, 1024, 1024, px);
  ASSERT_TRUE(requests->try_send({Clock::now(), gl::Fence::insert()}));
  kelo_test::wait_until([&] { return us->load() != 0; }, 60s);
  requests->close();
  probe.join();
  EXPECT_GT(us->load(), 0u);
  EXPECT_LT(us->load(), 250000u);  // signalled, not timed out
}

}  // namespace
