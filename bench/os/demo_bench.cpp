// The demo game module's retrace loop on the console OS, driven like the game host drives it:
// with no throttle (deterministic clock jumps) or in real time.
#include "driver.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace os = kelo_platform::os;

namespace {

// The module is loaded and booted once per process; every call continues the same run.
bool boot_demo(bool real_time, uint64_t first_limit) {
  static bool booted = false;
  if (booted) return true;
  kelo_test::DriveOptions o;
  o.module = KELO_DEMO_MODULE_PATH;
  o.run = {.max_retraces = first_limit, .real_time = real_time};
  o.deterministic = !real_time;
  kelo::Result<kelo_test::DriveResult> r = kelo_test::drive(o);
  booted = r && r->reason == os::StopReason::RetraceLimit;
  return booted;
}

void BM_DemoRetraceLoopNoThrottle(benchmark::State& state) {
  static uint64_t limit = 60;
  if (!boot_demo(false, limit)) {
    state.SkipWithError("the demo did not run");
    return;
  }
  for (auto _ : state) {
    limit += 1000;
    os::run({.max_retraces = limit, .real_time = false});
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1000);
  state.SetLabel("items = retraces");
}
BENCHMARK(BM_DemoRetraceLoopNoThrottle)->Unit(benchmark::kMillisecond);

// 120 retraces at 60 Hz of wall time: about two seconds.
void BM_DemoRealTime120Retraces(benchmark::State& state) {
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!boot_demo(true, 120)) {
      state.SkipWithError("the demo did not run");
      return;
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["wall_s"] = s;
  }
}
BENCHMARK(BM_DemoRealTime120Retraces)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
