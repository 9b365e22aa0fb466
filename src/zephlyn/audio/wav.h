// The WAV dump of the AI stream: 16-bit stereo PCM at the rate of the first buffer. The header is
// rewritten after every append, so a run that ends abruptly still leaves a valid file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "kelo_base/expected.h"

namespace zephlyn::audio {

class WavWriter {
 public:
  // Creates (truncating) the file and writes the header of an empty stream at sample_rate.
  static kelo::Result<WavWriter> create(const std::string& path, uint32_t sample_rate);
  kelo::Status write_header();
  kelo::Status append(std::span<const int16_t> samples);
  uint32_t sample_rate() const { return sample_rate_; }

 private:
  struct Close {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Close> file_;
  uint32_t data_len_ = 0;
  uint32_t sample_rate_ = 0;
};

}  // namespace zephlyn::audio
