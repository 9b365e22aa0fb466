// The audio level meter (KELO_AUDIO_METER): RMS levels of the voices' dry and wet sends, split into
// music and sound effects by codebook address, and of the main buses against the effect return.
#pragma once

#include <cstdint>
#include <string>

#include "kelo_audio/abi.h"

namespace zephlyn::audio {

class Meter {
 public:
  explicit Meter(kelo_audio::abi::MeterData& data) : data_(data) {}
  // The address separating music codebooks (below) from sound-effect ones: the upper end of the
  // largest gap between seen codebooks (the last of equal gaps); 0xFFFFFFFF with fewer than two.
  uint32_t bank_split() const;
  // The window's summary line, and on the final report with KELO_AUDIO_METER=2 one line per codebook.
  std::string report_text(bool final, bool per_book) const;
  void report(bool final) const;
  void reset();

 private:
  kelo_audio::abi::MeterData& data_;
};

}  // namespace zephlyn::audio
