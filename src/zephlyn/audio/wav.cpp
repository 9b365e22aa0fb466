/*
 * Writes 16-bit stereo samples to a WAV file, adding data at the end and then rewriting the header
 * at the front with the new length.
 */
#include "zephlyn/audio/wav.h"

#include <cerrno>
#include <cstring>

namespace zephlyn::audio {
namespace {
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
std::string error_text() { return std::strerror(errno); }
}  // namespace

kelo::Result<WavWriter> WavWriter::create(const std::string& path, uint32_t sample_rate) {
  WavWriter w;
  w.file_.reset(std::fopen(path.c_str(), "wb+"));
  if (!w.file_) return kelo::unexpected(error_text());
  w.sample_rate_ = sample_rate;
  if (auto s = w.write_header(); !s) return kelo::unexpected(s.error());
  return w;
}

kelo::Status WavWriter::write_header() {
  uint8_t h[44];
  std::memcpy(h, "RIFF", 4);
  // The RIFF size leaves out the first 8 of the 44 header bytes: 16 bytes of samples give 52 here
  // and 16 in the data field.
  put32(h + 4, data_len_ + 36);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, 16);
  put16(h + 20, 1);
  put16(h + 22, 2);
  put32(h + 24, sample_rate_);
  // A frame is two channels of two bytes, so 48000 Hz gives 192000 bytes per second.
  put32(h + 28, sample_rate_ * 4);
  put16(h + 32, 4);
  put16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  put32(h + 40, data_len_);
  if (std::fseek(file_.get(), 0, SEEK_SET) != 0) return kelo::unexpected(error_text());
  if (std::fwrite(h, 1, sizeof h, file_.get()) != sizeof h || std::fflush(file_.get()) != 0)
    return kelo::unexpected(error_text());
  return {};
}

kelo::Status WavWriter::append(std::span<const int16_t> samples) {
  // write_header leaves the position just behind the header, so without this seek new samples
  // would overwrite the first ones.
  if (std::fseek(file_.get(), 0, SEEK_END) != 0) return kelo::unexpected(error_text());
  // Little-endian on disk; the host is little-endian, so the game's buffer is written as it stands.
  const size_t bytes = samples.size() * 2;
  if (bytes && std::fwrite(samples.data(), 1, bytes, file_.get()) != bytes) return kelo::unexpected(error_text());
  // Counted only after a complete write, so the header does not claim samples whose write failed.
  data_len_ += static_cast<uint32_t>(bytes);
  return write_header();
}

}  // namespace zephlyn::audio
