// The audio interface as a timing model: buffers are queued on a timeline of count ticks and each
// accepted buffer is handed to the audio side through AI_HOOK.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

namespace kelo_platform::ai {

inline constexpr uint64_t VI_CLOCK_HZ = 48'681'812;

struct AiState {
  std::deque<uint64_t> queue;  // frames (4 bytes each) of the unfinished buffers, the playing one first
  uint64_t dac_rate = 0;
  uint64_t start = 0;      // effective time at which the oldest queued buffer started
  uint64_t lag = 0;        // how far the effective timeline runs behind the count
  uint64_t lag_since = 0;  // the count at which lag was last set
  uint64_t buffers = 0;
  uint64_t late = 0;
  uint64_t max_gap = 0;  // frames
  uint64_t restarts = 0;
  uint64_t lost = 0;
};

// A copy of this host thread's AI state (the game host's audio summary reads the counters).
AiState stats();
// Empties this host thread's AI state (tests).
void reset();

// Called with (host pointer to 16-bit stereo samples, sample count, rate in Hz).
using AiHook = std::function<void(const int16_t*, uint32_t, uint32_t)>;
void set_ai_hook(AiHook hook);

// The duration of m frames at dac_rate, in count ticks.
uint64_t duration(uint64_t frames, uint64_t dac_rate);

}  // namespace kelo_platform::ai

extern "C" {
uint32_t osAiSetFrequency(uint32_t frequency);
int32_t osAiSetNextBuffer(void* buffer, uint32_t size);
uint32_t osAiGetLength(void);
}
