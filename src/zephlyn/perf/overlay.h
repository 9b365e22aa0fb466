// The performance overlay: frame rate, last frame time, 1% low, a graph of recent frame times with
// the skipped frames, the busiest CPU thread and the GPU load, in a corner of the window or where the
// Move HUD editor put it. Main thread only; the CPU and GPU figures come from the samplers.
#pragma once

#include "zephlyn/perf/samplers.h"
#include "zephlyn/settings/display.h"

#include <imgui.h>

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zephlyn::window {
class GuiLayer;
struct PassTarget;
}  // namespace zephlyn::window

namespace zephlyn::perf {

struct FrameSample {
  float ms = 0;         // since the previous redraw that showed new game frames
  uint32_t frames = 1;  // game frames presented in between (more than 1: some were never shown)
};

inline constexpr size_t MAX_SAMPLES = 300;

// Called on the main thread when the GPU probe starts: gives what the probe thread calls to make a
// context of the window's share group current on itself.
using GpuBinder = std::function<std::function<bool()>()>;
inline constexpr size_t GRAPH_SAMPLES = 120;

// One row of the overlay as drawn: label, value text, value size in points and value colour.
struct Row {
  std::string label;
  std::string value;
  float size = 12;
  ImU32 colour = 0;
  friend bool operator==(const Row&, const Row&) = default;
};

// One bar of the graph: its height as a fraction of the graph's and its colour.
struct Bar {
  float height = 0;
  ImU32 colour = 0;
};

// The median frame time (upper middle for an even count), 16.7 without samples.
float target_ms(const std::deque<FrameSample>& samples);
// The "1% low" text: "--" under 30 samples, else 1000 / the frame time at ⌈0.99 n⌉ − 1.
std::string lows_text(const std::deque<FrameSample>& samples);
// The bars of the newest (up to 120) samples, oldest first.
std::vector<Bar> graph_bars(const std::deque<FrameSample>& samples, float target);
// Whether any row of the overlay is on.
bool overlay_on(const opts::PerfOverlayConfig& cfg);

class PerfOverlay {
 public:
  PerfOverlay();
  ~PerfOverlay();
  PerfOverlay(const PerfOverlay&) = delete;
  PerfOverlay& operator=(const PerfOverlay&) = delete;

  // The window's count on taking game frames over: adds them while any row is on, else resets.
  void count_presents(uint32_t frames, bool any_on);
  // Sampler control, the GPU request and the pass, once per game redraw after the toasts.
  void show(const window::PassTarget& target, const GpuBinder& bind_gpu);
  // The same with a given configuration and clock (tests); no pass without a target.
  void show(const opts::PerfOverlayConfig& cfg, const window::PassTarget* target, const GpuBinder& bind_gpu,
            Clock::time_point now);
  // Frame-time statistics, right after the surface was presented.
  void record_present(Clock::time_point now = Clock::now());
  // The rows `cfg` shows now (the graph between "1% low" and "Skipped" is not a row).
  std::vector<Row> rows(const opts::PerfOverlayConfig& cfg) const;

  const std::deque<FrameSample>& samples() const { return samples_; }
  float fps() const { return fps_; }
  uint32_t presented() const { return presented_; }
  std::optional<float> gpu_ms() const { return gpu_ms_; }
  bool cpu_started() const { return cpu_started_; }
  bool gpu_started() const { return gpu_requests_ != nullptr; }
  const CpuCells& cpu() const { return *cpu_; }
  // Where the overlay was drawn at the last redraw, physical pixels (x0, y0, x1, y1).
  std::optional<std::array<float, 4>> last_rect;

  // Tests set the cells the samplers write.
  void set_cpu_load(uint32_t v) { cpu_->load.store(v); }
  void set_gpu_us(uint32_t v) { gpu_us_->store(v); }

 private:
  void draw(const opts::PerfOverlayConfig& cfg, const window::PassTarget& target, float target_ms);

  std::deque<FrameSample> samples_;
  std::optional<Clock::time_point> last_sample_at_, fps_window_start_;
  uint32_t fps_count_ = 0;
  float fps_ = 0;
  uint32_t presented_ = 0;
  std::optional<float> gpu_ms_;
  std::shared_ptr<GpuRequests> gpu_requests_;
  std::shared_ptr<CpuCells> cpu_ = std::make_shared<CpuCells>();
  std::shared_ptr<std::atomic<uint32_t>> gpu_us_ = std::make_shared<std::atomic<uint32_t>>(0);
  bool cpu_started_ = false;
  bool active_ = false;
  std::unique_ptr<window::GuiLayer> layer_;
};

}  // namespace zephlyn::perf
