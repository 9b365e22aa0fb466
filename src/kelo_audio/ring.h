// The output ring: the meeting point between the game thread, which pushes the game's PCM one AI
// buffer at a time at the game's DAC rate, and the consumer (the audio device's stream thread or the
// paced virtual output), which pulls resampled frames at its own rate.
//
// The consumer runs a slow rate control that keeps the queue near 60 ms of source audio and
// interpolates each output frame with a 4-point Catmull-Rom spline. A short queue is answered with
// silence and counted; an overlong queue is trimmed at the next push and counted.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <utility>

namespace kelo_audio::output {

struct Frame {
  int16_t left = 0;
  int16_t right = 0;
};

struct AudioStats {
  uint64_t pushed = 0;
  uint64_t played = 0;
  uint64_t dropped = 0;
  uint64_t underruns = 0;
  double silence_ms = 0;
  double fill_ms = 0;
  double adjustment = 0;
};

// All fields are guarded by `lock`; callers of fill_output and next_frame hold it.
struct AudioRing {
  std::mutex lock;
  std::deque<Frame> queue;
  double source_rate = 22050.0;
  double position = 0.0;
  double fill_average = 0.0;
  uint64_t underruns = 0;
  uint64_t dropped = 0;
  uint64_t pushed = 0;
  uint64_t silent_frames = 0;
  uint64_t min_fill = UINT64_MAX;  // none yet
  uint64_t played = 0;
  double adjustment = 0.0;
  bool started = false;
  bool has_played = false;

  // The target (and prebuffer) level, 60 ms of source audio, and the trim threshold, 250 ms.
  uint64_t target_level() const;
  uint64_t trim_level() const;

  // Appends the interleaved stereo samples (an odd last sample is ignored) at `rate` Hz, then trims
  // to the newest target_level() frames when the queue exceeds trim_level(). Takes the lock.
  void push(std::span<const int16_t> samples, uint32_t rate);
  // One output frame in [-1, 1]; the lock is held by the caller.
  std::pair<float, float> next_frame(double step);
  // Snapshots for the statistics; take the lock.
  AudioStats stats(uint32_t output_rate);
  std::string stats_text(uint32_t output_rate);
};

// Fills one output buffer of interleaved frames of `channels` samples (f32, i32, i16 or u16) at
// output_rate Hz, running the rate control once first. The ring's lock is held by the caller.
template <class S>
void fill_output(AudioRing& ring, std::span<S> out, unsigned channels, double output_rate);

extern template void fill_output<float>(AudioRing&, std::span<float>, unsigned, double);
extern template void fill_output<int32_t>(AudioRing&, std::span<int32_t>, unsigned, double);
extern template void fill_output<int16_t>(AudioRing&, std::span<int16_t>, unsigned, double);
extern template void fill_output<uint16_t>(AudioRing&, std::span<uint16_t>, unsigned, double);

}  // namespace kelo_audio::output
