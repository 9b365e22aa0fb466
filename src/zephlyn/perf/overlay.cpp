/*
 * Collects frame timings and draws them with the CPU and GPU load as a small panel. For each
 * redraw, count_presents first adds up the new game frames, show then steers the samplers and
 * draws, and record_present finally turns the time since the last counted present into a sample
 * and clears the count. The median, the low figure and the graph are all computed from that one
 * deque of samples. The sampler threads are detached and exchange values with the main thread
 * through shared atomics and a request queue, so they hold no pointer to the overlay.
 */
#include "zephlyn/perf/overlay.h"

#include "kelo_sys/thread.h"

#include "kelo_base/log.h"
#include "zephlyn/perf/sort.h"
#include "zephlyn/window/layer.h"
#include "zephlyn/window/pass.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <thread>

namespace zephlyn::perf {

namespace {

constexpr ImU32 PANEL = window::rgba(15, 18, 24, 175);
constexpr ImU32 LABEL = window::rgba(140, 150, 168);
constexpr ImU32 VALUE = window::rgba(240, 243, 250);
constexpr ImU32 RED = window::rgba(235, 90, 80);
constexpr ImU32 AMBER = window::rgba(235, 200, 80);
constexpr ImU32 GREEN = window::rgba(110, 205, 120);
constexpr ImU32 GRAPH_BG = window::rgba(0, 0, 0, 90);
constexpr float ROW_WIDTH = 120.0f;
constexpr float GRAPH_HEIGHT = 30.0f;
constexpr float LABEL_SIZE = 11.0f;

// Sorts a copy, since the deque itself must stay in order of time for the graph and for the
// eviction of the oldest sample.
std::vector<float> frame_times(const std::deque<FrameSample>& samples) {
  std::vector<float> ms;
  ms.reserve(samples.size());
  for (const FrameSample& s : samples) ms.push_back(s.ms);
  sort_frame_times(ms);
  return ms;
}

// Starts a helper thread (which names itself) through the program's thread starter; false when the
// system refuses one.
bool start_thread(std::function<void()> body) {
  auto t = kelo_sys::start_thread("kelo-perf", std::move(body));
  if (!t) {
    kelo::log::warn("zephlyn::perf", "can't start a sampler thread: {}", t.error());
    return false;
  }
  // Nobody joins the thread, so body must own or share everything it uses.
  t->detach();
  return true;
}

}  // namespace

float target_ms(const std::deque<FrameSample>& samples) {
  if (samples.empty()) return 16.7f;
  const std::vector<float> ms = frame_times(samples);
  // The median is the yardstick for the graph because a few long stutters hardly move it. Four
  // samples give index 2, the third value.
  return ms[ms.size() / 2];
}

std::string lows_text(const std::deque<FrameSample>& samples) {
  const size_t n = samples.size();
  if (n < 30) return "--";
  const std::vector<float> ms = frame_times(samples);
  // With 30 samples 29.7 is rounded up to 30, so index 29 is read, the last of the sorted times. A
  // time of 25 ms there is shown as 40.
  const size_t k = std::min(n, size_t(std::ceil(0.99f * float(n))));
  const float x = ms[k == 0 ? 0 : k - 1];
  return x > 0 ? fmt::format("{:.0f}", 1000.0f / x) : "--";
}

std::vector<Bar> graph_bars(const std::deque<FrameSample>& samples, float target) {
  const size_t m = std::min(samples.size(), GRAPH_SAMPLES);
  std::vector<Bar> bars;
  bars.reserve(m);
  for (size_t i = samples.size() - m; i < samples.size(); ++i) {
    const FrameSample& s = samples[i];
    // A sample that covers several game frames gets a full red bar however short it was, so
    // skipped frames stand out.
    if (s.frames > 1) {
      bars.push_back({1.0f, RED});
      continue;
    }
    // A frame on target reaches a third of the height, and three times the target fills it. The
    // lower limit keeps very short frames visible. With a target of 20 ms, bars turn amber above
    // 30 ms and red above 50 ms.
    const float h = std::clamp(s.ms / (3.0f * target), 0.04f, 1.0f);
    bars.push_back({h, s.ms > 2.5f * target ? RED : s.ms > 1.5f * target ? AMBER : GREEN});
  }
  return bars;
}

bool overlay_on(const opts::PerfOverlayConfig& c) {
  return c.shown || c.frame_time || c.frame_time_graph || c.lows || c.cpu || c.gpu;
}

PerfOverlay::PerfOverlay() = default;

PerfOverlay::~PerfOverlay() {
  // Wakes the probe if it is waiting, so that its loop can end. The probe shares ownership of the
  // queue, which therefore outlives this object if needed.
  if (gpu_requests_) gpu_requests_->close();
}

void PerfOverlay::count_presents(uint32_t frames, bool any_on) { presented_ = any_on ? presented_ + frames : 0; }

std::vector<Row> PerfOverlay::rows(const opts::PerfOverlayConfig& cfg) const {
  std::vector<Row> out;
  if (cfg.shown) out.push_back({"FPS", fmt::format("{:.0f}", fps_), 17, VALUE});
  if (cfg.frame_time && !samples_.empty())
    out.push_back({"Frame", fmt::format("{:.1f} ms", samples_.back().ms), 12, VALUE});
  if (cfg.lows) out.push_back({"1% low", lows_text(samples_), 12, VALUE});
  if (cfg.frame_time_graph) {
    uint64_t skipped = 0;
    // One frame per sample was shown and the rest were skipped: samples of 1 and 3 frames add 0
    // and 2. The test for 0 keeps the unsigned subtraction from wrapping.
    for (const FrameSample& s : samples_) skipped += s.frames > 0 ? s.frames - 1 : 0;
    if (skipped != 0) out.push_back({"Skipped", fmt::format("{}", skipped), 12, RED});
  }
  if (cfg.cpu) {
    const uint32_t load = cpu_->load.load();
    // The load is stored in tenths of a percent, so 437 is shown as "44%".
    out.push_back({"CPU core", load == NO_CPU_LOAD ? "--" : fmt::format("{:.0f}%", double(load) / 10.0), 12, VALUE});
  }
  if (cfg.gpu) {
    const bool known = fps_ > 0 && gpu_ms_;
    // Frames per second times milliseconds per frame is the busy time per second, and 1000 ms
    // would be 100%: 60 fps at 5 ms gives 300 / 10 = 30%.
    const float percent = known ? std::clamp(fps_ * *gpu_ms_ / 10.0f, 0.0f, 100.0f) : 0.0f;
    out.push_back({"GPU", known ? fmt::format("{:.0f}%", percent) : "--", 12, VALUE});
  }
  return out;
}

void PerfOverlay::show(const window::PassTarget& target, const GpuBinder& bind_gpu) {
  show(opts::perf_overlay_config(), &target, bind_gpu, Clock::now());
}

void PerfOverlay::show(const opts::PerfOverlayConfig& cfg, const window::PassTarget* target, const GpuBinder& bind_gpu,
                       Clock::time_point now) {
  if (!overlay_on(cfg)) {
    cpu_->run.store(false);
    // Makes the next show with a row on start from empty statistics.
    active_ = false;
    last_rect.reset();
    return;
  }
  // On the first redraw after being off, old timings are dropped so that the time off is not taken
  // for a long frame. Frames already counted go too, so a record_present that follows directly
  // returns without a sample.
  if (!active_) {
    active_ = true;
    std::deque<FrameSample>().swap(samples_);
    last_sample_at_.reset();
    fps_window_start_.reset();
    fps_count_ = 0;
    fps_ = 0;
    presented_ = 0;
    gpu_ms_.reset();
  }
  cpu_->run.store(cfg.cpu);
  if (cfg.cpu && !cpu_started_) {
    // Set whether or not the thread starts, so a refusal is not tried again at each redraw.
    // Afterwards the run flag alone switches the sampling on and off.
    cpu_started_ = true;
    start_thread([cells = cpu_] { cpu_sampler(cells); });
  }
  if (cfg.gpu) {
    // Taking the value and leaving 0 uses each measurement once. 0 can mark "nothing new" because
    // measure_gpu returns at least 1.
    if (const uint32_t v = gpu_us_->exchange(0); v != 0) {
      const float ms = float(v) / 1000.0f;
      // Moves a tenth of the way to each new value to steady the row: 10 ms followed by 20 ms
      // gives 11 ms.
      gpu_ms_ = gpu_ms_ ? *gpu_ms_ + (ms - *gpu_ms_) * 0.1f : ms;
    }
    if (!gpu_requests_) {
      gpu_requests_ = std::make_shared<GpuRequests>();
      start_thread([requests = gpu_requests_, bind = bind_gpu ? bind_gpu() : std::function<bool()>(), us = gpu_us_] {
        gpu_probe(requests, bind, us);
      });
    }
    // A request is dropped while an earlier one still waits in the queue, so a slow probe does not
    // hold up the redraw. The fence is inserted before draw, ahead of the overlay's own commands.
    if (target) gpu_requests_->try_send({now, kelo_gfx::gl::Fence::insert()});
  } else {
    gpu_ms_.reset();
    gpu_us_->store(0);
  }
  if (target) draw(cfg, *target, target_ms(samples_));
}

void PerfOverlay::draw(const opts::PerfOverlayConfig& cfg, const window::PassTarget& target, float target_ms) {
  if (!layer_) layer_ = std::make_unique<window::GuiLayer>();
  window::GuiLayer& layer = *layer_;
  layer.begin(target, window::overlay_zoom(target.height, target.pixels_per_point));
  const ImVec2 screen = ImGui::GetIO().DisplaySize;
  if (cfg.position) {
    // Kept inside the screen with the size of the last redraw's panel.
    const float ppp = layer.pixels_per_point();
    const float w = last_rect ? ((*last_rect)[2] - (*last_rect)[0]) / ppp : 0.0f;
    const float h = last_rect ? ((*last_rect)[3] - (*last_rect)[1]) / ppp : 0.0f;
    // The inner max keeps the upper limit at 0 or more, as std::clamp requires when the panel is
    // larger than the screen. Such a panel starts at the left or top edge.
    const float x = std::clamp(screen.x * cfg.position->first, 0.0f, std::max(screen.x - w, 0.0f));
    const float y = std::clamp(screen.y * cfg.position->second, 0.0f, std::max(screen.y - h, 0.0f));
    ImGui::SetNextWindowPos(ImVec2(x, y), ImGuiCond_Always);
  } else {
    const bool right = cfg.corner == PerfCorner::TopRight || cfg.corner == PerfCorner::BottomRight;
    const bool bottom = cfg.corner == PerfCorner::BottomLeft || cfg.corner == PerfCorner::BottomRight;
    // The pivot is the panel's matching corner, so a change in its size makes it grow away from
    // the screen edge.
    ImGui::SetNextWindowPos(ImVec2(right ? screen.x - 8 : 8, bottom ? screen.y - 8 : 8), ImGuiCond_Always,
                            ImVec2(right ? 1.0f : 0.0f, bottom ? 1.0f : 0.0f));
  }
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 6));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 5.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 2));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, PANEL);
  ImGui::Begin("kelo-perf", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav | ImGuiWindowFlags_AlwaysAutoResize);
  ImDrawList* list = ImGui::GetWindowDrawList();
  auto row = [&](const Row& r) {
    const float h = r.size + 3.0f;
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // Text put straight into the draw list does not affect the layout. The dummy item reserves the
    // space, moves the cursor and gives the auto-sized window its width.
    ImGui::Dummy(ImVec2(ROW_WIDTH, h));
    const auto [label_font, ls] = layer.font(LABEL_SIZE);
    list->AddText(label_font, LABEL_SIZE, ImVec2(p.x, p.y + (h - LABEL_SIZE) * 0.5f), LABEL, r.label.c_str());
    const auto [value_font, vs] = layer.font(r.size, true);
    const float w = value_font->CalcTextSizeA(r.size, FLT_MAX, 0.0f, r.value.c_str()).x;
    list->AddText(value_font, r.size, ImVec2(p.x + ROW_WIDTH - w, p.y + (h - r.size) * 0.5f), r.colour,
                  r.value.c_str());
  };
  // Starts as true when the graph is off, which turns off both places that could draw it.
  bool graph_drawn = !cfg.frame_time_graph;
  auto graph = [&] {
    graph_drawn = true;
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(ROW_WIDTH, GRAPH_HEIGHT));
    const ImVec2 q(p.x + ROW_WIDTH, p.y + GRAPH_HEIGHT);
    list->AddRectFilled(p, q, GRAPH_BG, 2.0f);
    list->PushClipRect(p, q, true);
    const std::vector<Bar> bars = graph_bars(samples_, target_ms);
    for (size_t i = 0; i < bars.size(); ++i) {
      // Bars are one point wide and end at the right edge: with 120 bars the last is centred at
      // q.x - 0.5 and the first at q.x - 119.5.
      const float x = q.x - float(bars.size()) + float(i) + 0.5f;
      list->AddLine(ImVec2(x, q.y), ImVec2(x, q.y - bars[i].height * GRAPH_HEIGHT), bars[i].colour, 1.0f);
    }
    list->PopClipRect();
  };
  for (const Row& r : rows(cfg)) {
    // The graph stands after "1% low", before "Skipped" and the CPU and GPU rows.
    if (!graph_drawn && (r.label == "Skipped" || r.label == "CPU core" || r.label == "GPU")) graph();
    row(r);
  }
  // Reached with the graph still due when no row that belongs after it was shown.
  if (!graph_drawn) graph();
  // Must be read before End, while the panel is still the current window.
  const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(5);
  layer.paint(target);
  const float ppp = layer.pixels_per_point();
  last_rect = std::array<float, 4>{pos.x * ppp, pos.y * ppp, (pos.x + size.x) * ppp, (pos.y + size.y) * ppp};
}

void PerfOverlay::record_present(Clock::time_point now) {
  // A redraw without new game frames leaves the last time untouched, so the next sample spans the
  // whole gap between new pictures.
  if (presented_ == 0) return;
  if (last_sample_at_) {
    const auto dt = now - *last_sample_at_;
    // A gap this long is treated as a pause: it adds no sample, and the rate is counted afresh
    // from now.
    if (dt > std::chrono::seconds(5)) {
      fps_window_start_.reset();
      fps_count_ = 0;
    } else {
      if (samples_.size() >= MAX_SAMPLES) samples_.pop_front();
      samples_.push_back({std::chrono::duration<float>(dt).count() * 1000.0f, presented_});
    }
  }
  last_sample_at_ = now;
  if (!fps_window_start_) fps_window_start_ = now;
  // Counts presents that brought new game frames, not the game frames themselves: 30 such presents
  // in a window of 0.5 s give 60.
  ++fps_count_;
  const float window = std::chrono::duration<float>(now - *fps_window_start_).count();
  if (window >= 0.5f) {
    fps_ = float(fps_count_) / window;
    fps_window_start_ = now;
    fps_count_ = 0;
  }
  presented_ = 0;
}

}  // namespace zephlyn::perf
