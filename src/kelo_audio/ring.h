// The output ring: the meeting point between the game thread, which pushes the game's PCM one AI
// buffer at a time at the game's DAC rate, and the consumer (the audio device's stream thread or the
// paced virtual output), which pulls resampled frames at its own rate.
//
// The consumer runs a slow rate control that keeps the queue near 60 ms of source audio and
// interpolates each output frame with a 4-point Catmull-Rom spline. A short queue is answered with
// silence and counted; an overlong queue is trimmed at the next push and counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

namespace kelo_audio::output {

struct Frame {
  int16_t left = 0;
  int16_t right = 0;
};

static_assert(sizeof(Frame) == 4 && std::is_trivially_copyable_v<Frame>, "a frame is two interleaved samples");

// The queue of frames: a ring over a power-of-two array that doubles when a push outgrows it, so
// that frames go in and out by bulk copies and an index wraps with a mask.
class FrameQueue {
 public:
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  size_t capacity() const { return capacity_; }
  // The i-th frame from the front (i < size()).
  const Frame& operator[](size_t i) const { return frames_[(head_ + i) & mask_]; }
  void push_back(Frame f) {
    if (count_ == capacity_) grow(count_ + 1);
    frames_[(head_ + count_) & mask_] = f;
    ++count_;
  }
  // Appends `n` frames of interleaved stereo samples (2n values).
  void append(const int16_t* samples, size_t n);
  void pop_front() { drop_front(1); }
  // Removes the oldest n frames (n <= size()).
  void drop_front(size_t n) {
    head_ = (head_ + n) & mask_;
    count_ -= n;
  }
  void clear() { head_ = count_ = 0; }

 private:
  void grow(size_t at_least);
  std::unique_ptr<Frame[]> frames_;
  size_t capacity_ = 0;
  size_t mask_ = 0;  // capacity_ - 1, or 0 without storage
  size_t head_ = 0;
  size_t count_ = 0;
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
  FrameQueue queue;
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
