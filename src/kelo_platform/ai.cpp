/*
 * Models the audio interface's buffer queue in count ticks and hands each accepted buffer to a
 * hook. No timer runs: osAiSetNextBuffer and osAiGetLength first retire what has finished by an
 * effective time, which is the current count less a lag that is gradually repaid. The state
 * belongs to the host thread, and osAiSetFrequency must set a rate before a buffer is queued.
 */
#include "kelo_platform/ai.h"

#include "kelo_base/panic.h"
#include "kelo_platform/hook_slot.h"
#include "kelo_platform/os/os.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelo_platform::ai {
namespace {

constexpr uint64_t COUNT_HZ = 46'875'000;
constexpr uint64_t MAX_LAG = 7'031'250;  // 150 ms

using u128 = unsigned __int128;

// The state of this host thread behind its exclusive-access guard.
struct Guarded {
  AiState state;
  bool held = false;
};
thread_local Guarded t_ai;
thread_local HookSlot<void(const int16_t*, uint32_t, uint32_t)> t_hook{"AI_HOOK"};

// Guards do not nest: a second one on the same thread panics, so code holding one must not call
// another function that takes it.
class AiGuard {
 public:
  AiGuard() {
    if (t_ai.held) kelo::panic("AI state taken while it is held");
    t_ai.held = true;
  }
  ~AiGuard() { release(); }
  void release() {
    // Once released, the destructor must leave held alone, since it may by then belong to another
    // guard.
    if (live_) t_ai.held = false;
    live_ = false;
  }
  AiState* operator->() { return &t_ai.state; }
  AiState& operator*() { return t_ai.state; }

 private:
  bool live_ = true;
};

// The current lag: it shrinks by a tenth of the count time since it was set.
uint64_t lag_now(const AiState& a, uint64_t now) {
  // A lag of 1,000,000 is down to 500,000 after 5,000,000 ticks, so effective time runs a tenth
  // fast until it catches up.
  uint64_t since = now > a.lag_since ? now - a.lag_since : 0;
  uint64_t repaid = since / 10;
  return a.lag > repaid ? a.lag - repaid : 0;
}

// Removes the buffers that finished by effective time t.
void retire(AiState& a, uint64_t t) {
  // start moves on by each finished buffer, so it marks where the front buffer begins or, once the
  // queue is empty, where the last one ended.
  while (!a.queue.empty() && t >= a.start + duration(a.queue.front(), a.dac_rate)) {
    a.start += duration(a.queue.front(), a.dac_rate);
    a.queue.pop_front();
  }
}

}  // namespace

uint64_t duration(uint64_t frames, uint64_t dac_rate) {
  // The product is formed in 128 bits because it can exceed 64 before the division.
  return static_cast<uint64_t>(u128{frames} * dac_rate * COUNT_HZ / VI_CLOCK_HZ);
}

AiState stats() {
  AiGuard g;
  return *g;
}

void reset() {
  AiGuard g;
  *g = AiState{};
}

void set_ai_hook(AiHook hook) { t_hook.set(std::move(hook)); }

}  // namespace kelo_platform::ai

using namespace kelo_platform::ai;

extern "C" {

uint32_t osAiSetFrequency(uint32_t frequency) {
  const double f = std::max<uint32_t>(frequency, 1);
  const double q = std::floor(static_cast<double>(VI_CLOCK_HZ) / f + 0.5);
  const uint64_t d = q >= 18446744073709551615.0 ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(q);
  // A refused frequency leaves the earlier rate in force.
  if (d < 132) return 0xFFFFFFFFu;
  AiGuard g;
  g->dac_rate = d;
  return static_cast<uint32_t>(VI_CLOCK_HZ / d);
}

int32_t osAiSetNextBuffer(void* buffer, uint32_t size) {
  const uint64_t now = kelo_platform::os::time::count_now();
  AiGuard g;
  AiState& a = *g;
  if (a.dac_rate == 0) kelo::panic("osAiSetNextBuffer before osAiSetFrequency: the DAC rate is 0");
  const uint64_t lag = lag_now(a, now);
  const uint64_t t = now - lag;
  retire(a, t);
  if (!a.queue.empty()) {
    if (a.queue.size() >= 2) {
      ++a.lost;
      return -1;
    }
  } else if (a.buffers == 0) {
    a.start = t;
  } else if (t > a.start) {
    ++a.late;
    const uint64_t gap = t - a.start;
    const uint64_t gap_frames = static_cast<uint64_t>(u128{gap} * VI_CLOCK_HZ / (u128{a.dac_rate} * COUNT_HZ));
    a.max_gap = std::max(a.max_gap, gap_frames);
    const uint64_t f100 = duration(100, a.dac_rate);
    // Both tests guard the other branch: start must not drop below 0, and the lag must stay within
    // MAX_LAG. Otherwise playback restarts at now without lag.
    if (a.start < f100 || gap + lag + f100 > MAX_LAG) {
      ++a.restarts;
      a.lag = 0;
      a.lag_since = now;
      a.start = now;
    } else {
      a.lag = gap + lag + f100;
      a.lag_since = now;
      // This equals the old start less f100, so after the 100 filler frames the new buffer follows
      // directly on the last one. With gap 1,000,000, lag 0 and f100 150,000, the lag becomes
      // 1,150,000.
      a.start = now - a.lag;
      a.queue.push_back(100);
    }
  }
  ++a.buffers;
  a.queue.push_back(size / 4);
  const uint32_t rate = static_cast<uint32_t>(VI_CLOCK_HZ / a.dac_rate);
  // Released first so that the hook can call back into these functions without a panic.
  g.release();
  t_hook.call(static_cast<const int16_t*>(buffer), size / 2, rate);
  return 0;
}

uint32_t osAiGetLength(void) {
  const uint64_t now = kelo_platform::os::time::count_now();
  AiGuard g;
  AiState& a = *g;
  if (a.dac_rate == 0) return 0;
  const uint64_t t = now - lag_now(a, now);
  retire(a, t);
  if (a.queue.empty()) return 0;
  const u128 h = u128{a.dac_rate} * COUNT_HZ;
  const uint64_t elapsed = t > a.start ? t - a.start : 0;
  // Adding h / 2 rounds to the nearest frame.
  const uint64_t played = static_cast<uint64_t>((u128{elapsed} * VI_CLOCK_HZ + h / 2) / h);
  const uint64_t m = a.queue.front();
  // Only the front buffer counts, at 4 bytes a frame: 500 frames with 120 played leave 1520.
  return static_cast<uint32_t>((m > played ? m - played : 0) * 4);
}

}  // extern "C"
