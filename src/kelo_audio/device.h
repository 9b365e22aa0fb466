// Audio outputs: the default device (SDL2's audio stream, filled from the ring on SDL's own thread)
// and the virtual output, a thread that pulls from the ring at a device's pace and discards the
// frames, so that a run without sound drains the ring with the same rate control and statistics.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kelo_audio/ring.h"
#include "kelo_base/expected.h"

namespace kelo_audio::output {

class AudioOutput {
 public:
  // Opens the system's default output device at its own configuration; the error texts name the
  // cause ("no default output device", "default output config: ...", "unsupported sample format
  // ...", "build stream: ..."). A device lost as soon as it starts still opens: its loss is a
  // stream error, "[audio] stream error: device removed: NAME", as at any later moment.
  static kelo::Result<AudioOutput> open_default();
  // Starts "kelo-audio-virtual", which lives until the process ends.
  static AudioOutput open_virtual(uint32_t rate, std::chrono::nanoseconds period);

  AudioOutput(AudioOutput&&) noexcept;
  AudioOutput& operator=(AudioOutput&&) noexcept;
  ~AudioOutput();

  void push(std::span<const int16_t> samples, uint32_t rate) { ring_->push(samples, rate); }
  AudioStats stats() { return ring_->stats(rate_); }
  std::string stats_text() { return ring_->stats_text(rate_); }

  const std::string& name() const { return name_; }
  uint32_t rate() const { return rate_; }
  uint16_t channels() const { return channels_; }
  const std::shared_ptr<AudioRing>& ring() const { return ring_; }

  struct Stream;  // the open device and what its callback reads

 private:
  AudioOutput() = default;
  std::unique_ptr<Stream> stream_;
  std::string name_;
  std::shared_ptr<AudioRing> ring_;
  uint32_t rate_ = 0;
  uint16_t channels_ = 0;
};

// The frames a virtual output pulls at one tick: those due by `elapsed_s` at `rate`, less those
// already pulled (`previous`, updated). Runs the fill (and so the rate control) even when none are due.
void virtual_tick(AudioRing& ring, uint32_t rate, double elapsed_s, uint64_t& previous, std::vector<float>& scratch);

// The name of an SDL sample format as the error texts give it: "u8", "i16", "f32", with the byte
// order added when it is not the machine's ("i16 big-endian").
std::string sample_format_name(uint16_t format);

// Prints a running stream's error: "[audio] stream error: {}".
void report_stream_error(const std::string& text);

}  // namespace kelo_audio::output
