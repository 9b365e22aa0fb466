// The performance overlay's two helper threads: "kelo-perf-cpu", the load of the busiest thread of
// the process on one core, and "kelo-perf-gpu", how long the GPU takes to finish the work submitted
// up to a moment the main thread picks. They share only atomic cells and a one-slot request channel
// with the overlay.
#pragma once

#include "kelo_gfx/gl/fence.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zephlyn::perf {

using Clock = std::chrono::steady_clock;

// cpu_load holds this while there is no value.
inline constexpr uint32_t NO_CPU_LOAD = 0xFFFFFFFF;
inline constexpr std::chrono::milliseconds CPU_CYCLE{500};
inline constexpr std::chrono::milliseconds GPU_TIMEOUT{250};
inline constexpr std::chrono::microseconds GPU_POLL{300};

// Thread id → CPU seconds so far, as kelo_sys::thread_cpu_seconds lists them.
using ThreadTimes = std::vector<std::pair<int64_t, double>>;

// The CPU sampler's arithmetic between two snapshots: the largest CPU time any thread present in
// both used, over the time between them, in tenths of a percent of one core (0..1000).
class CpuLoadMeter {
 public:
  // One cycle while sampling: a failed snapshot (none) skips it; the first good one gives no value.
  std::optional<uint32_t> cycle(Clock::time_point now, const std::optional<ThreadTimes>& snapshot);
  void forget() { previous_.reset(); }

 private:
  std::optional<std::pair<Clock::time_point, std::unordered_map<int64_t, double>>> previous_;
};

struct CpuCells {
  std::atomic<uint32_t> load{NO_CPU_LOAD};
  std::atomic<bool> run{false};
};

// One turn of the sampler after its sleep: idle (forget, no value) or one measured cycle.
void cpu_sampler_turn(CpuLoadMeter& meter, CpuCells& cells, Clock::time_point now,
                      const std::function<std::optional<ThreadTimes>()>& snapshot);
// Body of "kelo-perf-cpu": a turn every 500 ms, forever.
[[noreturn]] void cpu_sampler(std::shared_ptr<CpuCells> cells);

// One GPU measurement request: when it was made and the fence after the work up to then.
struct GpuRequest {
  Clock::time_point t0;
  kelo_gfx::gl::Fence fence;
};

// The one-slot channel from the overlay to the GPU probe.
class GpuRequests {
 public:
  // False (and the request dropped) while a request waits or once the channel is closed.
  bool try_send(GpuRequest&& request);
  // The next request; none once the channel is closed and empty.
  std::optional<GpuRequest> receive();
  // The sending end is gone.
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<GpuRequest> slot_;
  bool closed_ = false;
};

// Waits for one request's fence (polling every 300 µs, at most 250 ms) and gives the microseconds
// from its t0 to the end of the wait, at least 1.
uint32_t measure_gpu(const GpuRequest& request, const std::function<Clock::time_point()>& now,
                     const std::function<void(std::chrono::microseconds)>& sleep);
// Body of "kelo-perf-gpu": makes its context current with `bind` (ends at once when that fails),
// then measures each request into gpu_us until the channel closes.
void gpu_probe(std::shared_ptr<GpuRequests> requests, std::function<bool()> bind,
               std::shared_ptr<std::atomic<uint32_t>> gpu_us);

}  // namespace zephlyn::perf
