/*
 * Measures CPU and GPU load on two background threads. The CPU loop compares each thread's CPU
 * seconds with the previous snapshot at a fixed interval and publishes the busiest thread's share,
 * as long as the run flag is set. The GPU loop takes fences from a queue with a single place,
 * times them and publishes microseconds until the queue is closed.
 */
#include "zephlyn/perf/samplers.h"

#include "kelo_sys/clock.h"
#include "kelo_sys/thread.h"

#include <algorithm>
#include <cmath>

namespace zephlyn::perf {

std::optional<uint32_t> CpuLoadMeter::cycle(Clock::time_point now, const std::optional<ThreadTimes>& snapshot) {
  if (!snapshot) return std::nullopt;
  std::unordered_map<int64_t, double> map(snapshot->begin(), snapshot->end());
  std::optional<uint32_t> load;
  if (previous_) {
    const double elapsed = std::chrono::duration<double>(now - previous_->first).count();
    double busiest = 0;
    for (const auto& [tid, seconds] : map) {
      // A thread without an earlier reading is left out, since its total may cover time before
      // this interval.
      const auto before = previous_->second.find(tid);
      if (before == previous_->second.end()) continue;
      const double used = seconds - before->second;
      if (used > busiest) busiest = used;  // NaN never wins
    }
    double percent = elapsed > 0 ? busiest / elapsed * 100.0 : 0.0;
    if (!(percent >= 0)) percent = 0;
    // Tenths of a percent: 0.05 s used in 0.2 s is 25%, stored as 250.
    load = uint32_t(std::min(percent, 100.0) * 10.0);
  }
  previous_.emplace(now, std::move(map));
  return load;
}

void cpu_sampler_turn(CpuLoadMeter& meter, CpuCells& cells, Clock::time_point now,
                      const std::function<std::optional<ThreadTimes>()>& snapshot) {
  if (!cells.run.load()) {
    meter.forget();
    cells.load.store(NO_CPU_LOAD);
    return;
  }
  if (std::optional<uint32_t> load = meter.cycle(now, snapshot())) cells.load.store(*load);
}

void cpu_sampler(std::shared_ptr<CpuCells> cells) {
  kelo_sys::set_current_thread_name("kelo-perf-cpu");
  CpuLoadMeter meter;
  for (;;) {
    kelo_sys::sleep_ns(uint64_t(std::chrono::nanoseconds(CPU_CYCLE).count()));
    cpu_sampler_turn(meter, *cells, Clock::now(), kelo_sys::thread_cpu_seconds);
  }
}

bool GpuRequests::try_send(GpuRequest&& request) {
  {
    std::lock_guard lock(mutex_);
    // One waiting request is enough, so a further one is refused rather than queued.
    if (closed_ || slot_) return false;
    slot_.emplace(std::move(request));
  }
  wake_.notify_one();
  return true;
}

std::optional<GpuRequest> GpuRequests::receive() {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [&] { return slot_.has_value() || closed_; });
  // Empty here means closed. A request still waiting at the close is handed out first.
  if (!slot_) return std::nullopt;
  std::optional<GpuRequest> out = std::move(slot_);
  // A moved-from optional still holds a value, so without the reset try_send would refuse every
  // later request.
  slot_.reset();
  return out;
}

void GpuRequests::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  wake_.notify_all();
}

uint32_t measure_gpu(const GpuRequest& request, const std::function<Clock::time_point()>& now,
                     const std::function<void(std::chrono::microseconds)>& sleep) {
  while (!request.fence.signalled()) {
    // After a timeout the time elapsed so far is reported as the result.
    if (now() - request.t0 >= GPU_TIMEOUT) break;
    sleep(GPU_POLL);
  }
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now() - request.t0).count();
  // The minimum of 1 keeps a result apart from 0, which the overlay reads as no new value.
  return uint32_t(std::clamp<int64_t>(us, 1, int64_t(UINT32_MAX)));
}

void gpu_probe(std::shared_ptr<GpuRequests> requests, std::function<bool()> bind,
               std::shared_ptr<std::atomic<uint32_t>> gpu_us) {
  kelo_sys::set_current_thread_name("kelo-perf-gpu");
  // Without a context of the share group no fence can be polled: no measurement ever arrives and
  // the row keeps showing "--".
  if (!bind || !bind()) return;
  const auto sleep = [](std::chrono::microseconds d) { kelo_sys::sleep_ns(uint64_t(d.count()) * 1000); };
  while (std::optional<GpuRequest> r = requests->receive()) {
    gpu_us->store(measure_gpu(*r, Clock::now, sleep));
  }
}

}  // namespace zephlyn::perf
