/*
 * Holds the video and present settings that the tick code acts on: which queues get messages, how
 * often, and which framebuffer comes next. The setters only change shared state under the guard;
 * messages and buffer latching happen later in tick. It also formats timing samples into a
 * one-line profile.
 */
#include "kelo_platform/os/os.h"
#include "kelo_platform/os/state.h"

#include <fmt/format.h>

#include <algorithm>

namespace kelo_platform::os::vi {

void set_present_rate(int64_t mode, uint64_t period) {
  StateGuard g;
  OsState& s = *g;
  s.present_mode = mode;
  s.present_period = period;
  s.note_deadlines();
  s.update_poll_work();
  uint64_t now = detail::count_now(s);
  if (mode == 0) {
    s.next_present = now + period;
  } else if (mode == 2) {
    // Takes the current counter as already seen, so only presentations from here on cause a
    // present tick. Mode 1 needs no setup here because its deadline derives from last_present.
    s.presented_seen = PRESENTED.load(std::memory_order_relaxed);
    s.next_present = now + 2 * period;
  }
}

std::string print_profile(std::string_view label, const std::vector<float>& samples_us) {
  std::vector<float> v = samples_us;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  float sum = 0.0f;
  for (float x : v) sum += x;
  // Picks a sample by truncated rank without interpolating: of 100 samples, p95 is index 95; of 4,
  // it is index 3.
  auto at = [&](double q) { return v[std::min(n - 1, static_cast<size_t>(q * static_cast<double>(n)))]; };
  return fmt::format(
      "[profile] {}: n {}, avg {:.3f} ms, min {:.3f}, p50 {:.3f}, p95 {:.3f}, p99 {:.3f}, max {:.3f} ms/retrace", label,
      n, sum / static_cast<float>(n) / 1000.0f, v.front() / 1000.0f, at(0.5) / 1000.0f, at(0.95) / 1000.0f,
      at(0.99) / 1000.0f, v.back() / 1000.0f);
}

}  // namespace kelo_platform::os::vi

using namespace kelo_platform::os;

extern "C" {

void osViSetEvent(OSMesgQueue* mq, OSMesg msg, uint32_t retrace_count) {
  StateGuard g;
  OsState& s = *g;
  s.vi_queue = mq;
  s.vi_message = msg;
  s.retrace_count = retrace_count;
  // Only the first call starts the retrace grid; later calls swap queue, message and divisor
  // without shifting its phase.
  if (!s.vi_started) {
    s.vi_started = true;
    s.note_deadlines();
    s.update_poll_work();
    s.next_retrace = detail::count_now(s) + time::RETRACE_TICKS;
  }
}

void osViSwapBuffer(void* framebuffer) {
  StateGuard g;
  // Only queues the buffer; current_fb follows at the next retrace, or at the next present tick
  // when those are active.
  g->next_fb = reinterpret_cast<uintptr_t>(framebuffer);
  g->note_deadlines();  // present ticks that follow the swaps come sooner
}

void* osViGetCurrentFramebuffer(void) {
  StateGuard g;
  return reinterpret_cast<void*>(static_cast<uintptr_t>(g->current_fb));
}

void* osViGetNextFramebuffer(void) {
  StateGuard g;
  return reinterpret_cast<void*>(static_cast<uintptr_t>(g->next_fb));
}

void osViBlack(uint8_t flag) {
  StateGuard g;
  g->black = flag != 0;
}

void osViSetMode(void* mode) {
  StateGuard g;
  g->vi_mode = mode;
}

void kelo_present_set_event(OSMesgQueue* mq, OSMesg msg) {
  StateGuard g;
  OsState& s = *g;
  s.present_registered = true;
  s.note_deadlines();
  s.update_poll_work();
  s.present_queue = mq;
  s.present_message = msg;
  uint64_t now = detail::count_now(s);
  // Measures the first mode 1 interval from registration instead of from an older present.
  s.last_present = now;
  if (s.present_mode == 0) s.next_present = now + s.present_period;
}

int32_t kelo_present_active(void) {
  StateGuard g;
  return g->present_mode != -1 && g->present_registered ? 1 : 0;
}

}  // extern "C"
