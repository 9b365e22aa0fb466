/*
 * Turns pushed 16-bit stereo frames into output buffers of another rate, sample type and channel
 * count. Pushed frames are bulk-copied into the queue; fill_output derives one step from the
 * smoothed queue length, then has next_frame interpolate and consume frames, and converts the
 * results. Levels follow source_rate, which the latest push sets. push and the two statistics
 * calls lock for themselves, so a thread already holding the non-recursive mutex must not call
 * them.
 */
#include "kelo_audio/ring.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "kelo_base/panic.h"

namespace kelo_audio::output {
namespace {

// A rate-derived level as a frame count: truncated toward zero, saturating, NaN as 0.
uint64_t level(double v) {
  if (!(v > 0)) return 0;
  // As a double this constant rounds to 2^64, so whatever passes the test fits the cast.
  if (v >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<uint64_t>(v);
}

template <class S>
S convert(float v);
template <>
float convert<float>(float v) {
  return v;
}
template <>
int32_t convert<int32_t>(float v) {
  const float x = v * 2147483648.0f;
  if (std::isnan(x)) return 0;
  // Full scale 1.0 becomes 2^31, one more than int32_t holds, so the limits are tested before the
  // cast, which is undefined out of range.
  if (x >= 2147483648.0f) return INT32_MAX;
  if (x <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(x);
}
template <>
int16_t convert<int16_t>(float v) {
  const float x = std::clamp(v * 32768.0f, -32768.0f, 32767.0f);
  return std::isnan(x) ? int16_t{0} : static_cast<int16_t>(x);
}
template <>
uint16_t convert<uint16_t>(float v) {
  // Flipping the top bit moves the signed range up by half: -32768 becomes 0, 0 becomes 0x8000 and
  // 32767 becomes 65535.
  return static_cast<uint16_t>(static_cast<uint16_t>(convert<int16_t>(v)) ^ 0x8000);
}

template <class S>
S silence() {
  return S{};
}
template <>
uint16_t silence<uint16_t>() {
  return 0x8000;
}

}  // namespace

void FrameQueue::grow(size_t at_least) {
  // This bound keeps both the rounding up to a power of two and the byte size of the array from
  // overflowing.
  if (at_least > SIZE_MAX / 2 / sizeof(Frame)) kelo::panic("audio ring length overflow");
  const size_t capacity = std::bit_ceil(std::max<size_t>(at_least, 1024));
  auto fresh = std::make_unique_for_overwrite<Frame[]>(capacity);
  // The frames in order from the front: the run up to the end of the array, then the wrapped rest.
  const size_t first = std::min(count_, capacity_ - head_);
  // An empty queue may have no array yet, so there is nothing to copy from.
  if (count_ != 0) {
    std::memcpy(fresh.get(), &frames_[head_], first * sizeof(Frame));
    std::memcpy(fresh.get() + first, frames_.get(), (count_ - first) * sizeof(Frame));
  }
  frames_ = std::move(fresh);
  capacity_ = capacity;
  mask_ = capacity - 1;
  head_ = 0;
}

// Copies in up to two runs. With capacity 1024, head 1000 and 20 frames held, the tail is 1020: of
// 10 new frames 4 go to the end and 6 to the start.
void FrameQueue::append(const int16_t* samples, size_t n) {
  if (n == 0) return;
  if (count_ + n > capacity_) grow(count_ + n);
  const size_t tail = (head_ + count_) & mask_;
  const size_t first = std::min(n, capacity_ - tail);
  std::memcpy(static_cast<void*>(&frames_[tail]), samples, first * sizeof(Frame));
  std::memcpy(static_cast<void*>(frames_.get()), samples + 2 * first, (n - first) * sizeof(Frame));
  count_ += n;
}

uint64_t AudioRing::target_level() const { return level(0.06 * source_rate); }
uint64_t AudioRing::trim_level() const { return level(0.25 * source_rate); }

void AudioRing::push(std::span<const int16_t> samples, uint32_t rate) {
  std::lock_guard g(lock);
  // Set first, because both levels below are computed from it.
  source_rate = static_cast<double>(rate);
  const size_t frames = samples.size() / 2;
  if (queue.size() > SIZE_MAX - frames) kelo::panic("audio ring length overflow");
  pushed += frames;
  const uint64_t length = queue.size() + frames;
  if (length <= trim_level()) {
    queue.append(samples.data(), frames);
    return;
  }
  // Past the threshold only the newest target_level() frames stay: the oldest go first, then as many
  // of the new ones as needed, and the frames dropped here are never copied in.
  const uint64_t drop = length - target_level();
  dropped += drop;
  if (drop < queue.size()) {
    queue.drop_front(drop);
    queue.append(samples.data(), frames);
  } else {
    const size_t skipped = drop - queue.size();
    queue.clear();
    queue.append(samples.data() + 2 * skipped, frames - skipped);
  }
}

std::pair<float, float> AudioRing::next_frame(double step) {
  // Playback waits for the target level, at first and again after each underrun. Silence before
  // the first start is not counted.
  if (!started) {
    if (queue.size() < target_level()) {
      if (has_played) ++silent_frames;
      return {0.0f, 0.0f};
    }
    started = has_played = true;
  }
  // The spline needs four frames. Clearing started makes one dropout count as one underrun,
  // however long the refill takes.
  if (queue.size() < 4) {
    started = false;
    ++underruns;
    ++silent_frames;
    return {0.0f, 0.0f};
  }
  const float t = static_cast<float>(position);
  // Runs from p1 at t = 0 to p2 at t = 1. The curve can overshoot its points, hence the clamp
  // after scaling by 1/32768.
  auto spline = [t](float p0, float p1, float p2, float p3) {
    const float a = (p1 - p2) * 3.0f + p3 - p0;
    const float b = 4.0f * p2 + (-5.0f * p1 + 2.0f * p0) - p3;
    const float c = p2 - p0;
    const float v = p1 + (0.5f * t) * ((a * t + b) * t + c);
    float r = v * 0.000030517578125f;
    if (r < -1.0f) r = -1.0f;
    if (r > 1.0f) r = 1.0f;
    return r;
  };
  const Frame& f0 = queue[0];
  const Frame& f1 = queue[1];
  const Frame& f2 = queue[2];
  const Frame& f3 = queue[3];
  const float left = spline(f0.left, f1.left, f2.left, f3.left);
  const float right = spline(f0.right, f1.right, f2.right, f3.right);
  position += step;
  // The whole part of position consumes frames and the fraction stays: at a step of 0.5 every
  // second call pops one.
  while (position >= 1.0 && !queue.empty()) {
    queue.pop_front();
    ++played;
    position -= 1.0;
  }
  return {left, right};
}

template <class S>
void fill_output(AudioRing& ring, std::span<S> out, unsigned channels, double output_rate) {
  if (channels == 0) kelo::panic("fill_output needs at least one channel");
  const uint64_t fill = ring.queue.size();
  // Counted only while playing, so prebuffering does not lower the minimum.
  if (ring.started) ring.min_fill = std::min(ring.min_fill, fill);
  ring.fill_average = 0.99 * ring.fill_average + 0.01 * static_cast<double>(fill);
  const double target = static_cast<double>(ring.target_level());
  // With a target of 1920 and an average of 2400, the result is 0.001: source frames are used 0.1%
  // faster until the queue shrinks.
  ring.adjustment = std::clamp((ring.fill_average - target) / std::max(target, 1.0) * 0.004, -0.005, 0.005);
  const double step = (1.0 + ring.adjustment) * (ring.source_rate / output_rate);
  for (size_t at = 0; at < out.size(); at += channels) {
    // A buffer that is not a multiple of channels ends in a shorter frame; a single sample gets
    // the mono mix.
    const size_t len = std::min<size_t>(channels, out.size() - at);
    const auto [left, right] = ring.next_frame(step);
    if (len == 1) {
      out[at] = convert<S>((left + right) * 0.5f);
      continue;
    }
    out[at] = convert<S>(left);
    out[at + 1] = convert<S>(right);
    for (size_t k = 2; k < len; ++k) out[at + k] = silence<S>();
  }
}

// These match the extern declarations in the header; another sample type needs both, and its own
// convert.
template void fill_output<float>(AudioRing&, std::span<float>, unsigned, double);
template void fill_output<int32_t>(AudioRing&, std::span<int32_t>, unsigned, double);
template void fill_output<int16_t>(AudioRing&, std::span<int16_t>, unsigned, double);
template void fill_output<uint16_t>(AudioRing&, std::span<uint16_t>, unsigned, double);

AudioStats AudioRing::stats(uint32_t output_rate) {
  std::lock_guard g(lock);
  AudioStats s;
  s.pushed = pushed;
  s.played = played;
  s.dropped = dropped;
  s.underruns = underruns;
  // Silence was counted in output frames and the queue holds source frames, so each is divided by
  // its own rate.
  s.silence_ms = static_cast<double>(silent_frames) * 1000.0 / std::max<double>(output_rate, 1.0);
  s.fill_ms = static_cast<double>(queue.size()) * 1000.0 / std::max(source_rate, 1.0);
  s.adjustment = adjustment;
  return s;
}

std::string AudioRing::stats_text(uint32_t output_rate) {
  std::lock_guard g(lock);
  const double min_ms =
      min_fill == UINT64_MAX ? 0.0 : static_cast<double>(min_fill) * 1000.0 / std::max(source_rate, 1.0);
  return fmt::format(
      "pushed {} frames, dropped {}, underruns {} ({:.0f} ms silence), fill {} (avg {:.0f}, min {:.1f} ms, target {})",
      pushed, dropped, underruns,
      static_cast<double>(silent_frames) * 1000.0 / std::max(static_cast<double>(output_rate), 1.0), queue.size(),
      fill_average, min_ms, target_level());
}

}  // namespace kelo_audio::output
