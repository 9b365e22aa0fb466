// Helpers for interpreter tests: a big-endian memory image that display lists (built with the demo's
// gbi.h), vertices, matrices and textures are placed into, and a capture of log lines.
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kelo_base/log.h"
#include "kelo_gfx/interp.h"
#include "kelo_gfx/memory.h"
#include "libultra/gbi.h"

namespace kelo_test {

// A memory image of big-endian data, as the console holds it.
struct Image {
  std::vector<std::uint8_t> bytes;

  // The default 64 KiB of zeros covers the addresses the tests use, and a zeroed gap reads as zero
  // data.
  explicit Image(std::size_t size = 0x10000) : bytes(size, 0) {}

  // The other writers all end here, so a write past the end grows the image with zeros instead of
  // failing.
  void u8(std::uint32_t at, std::uint8_t v) {
    if (at >= bytes.size()) bytes.resize(at + 1, 0);
    bytes[at] = v;
  }
  // The high byte goes first whatever the host's byte order: 0x1234 at 0 becomes 0x12, 0x34.
  void u16(std::uint32_t at, std::uint16_t v) {
    u8(at, static_cast<std::uint8_t>(v >> 8));
    u8(at + 1, static_cast<std::uint8_t>(v));
  }
  void u32(std::uint32_t at, std::uint32_t v) {
    u16(at, static_cast<std::uint16_t>(v >> 16));
    u16(at + 2, static_cast<std::uint16_t>(v));
  }
  // A display list; returns the address just past it.
  std::uint32_t gfx(std::uint32_t at, std::initializer_list<Gfx> list) { return gfx(at, std::vector<Gfx>(list)); }
  // Each command takes 8 bytes, w0 then w1, so three commands at 0 return 24, where a further list
  // can be appended.
  std::uint32_t gfx(std::uint32_t at, const std::vector<Gfx>& list) {
    for (const Gfx& g : list) {
      u32(at, g.w0);
      u32(at + 4, g.w1);
      at += 8;
    }
    return at;
  }
  // One vertex is 16 bytes: position at 0, flag at 6, texture coordinates at 8 and 10, colour or
  // normal at 12.
  void vtx(std::uint32_t at, std::initializer_list<Vtx> list) {
    for (const Vtx& v : list) {
      for (int i = 0; i < 3; ++i) u16(at + 2 * i, static_cast<std::uint16_t>(v.ob[i]));
      u16(at + 6, v.flag);
      u16(at + 8, static_cast<std::uint16_t>(v.tc[0]));
      u16(at + 10, static_cast<std::uint16_t>(v.tc[1]));
      for (int i = 0; i < 4; ++i) u8(at + 12 + i, v.cn[i]);
      at += 16;
    }
  }
  void vp(std::uint32_t at, const Vp& v) {
    for (int i = 0; i < 4; ++i) u16(at + 2 * i, static_cast<std::uint16_t>(v.vscale[i]));
    for (int i = 0; i < 4; ++i) u16(at + 8 + 2 * i, static_cast<std::uint16_t>(v.vtrans[i]));
  }
  // A matrix of floats in the console's fixed-point layout.
  void mtx(std::uint32_t at, const std::array<std::array<float, 4>, 4>& m) {
    // The layout is split 16.16: sixteen integer halves come first, then sixteen fraction halves
    // 32 bytes on. 1.5 is 0x00018000, stored as 0x0001 and 0x8000. Elements must lie from -32768
    // up to, but not including, 32768 to fit.
    for (int i = 0; i < 16; ++i) {
      const auto v = static_cast<std::int32_t>(m[i / 4][i % 4] * 65536.0f);
      u16(at + 2 * i, static_cast<std::uint16_t>(static_cast<std::uint32_t>(v) >> 16));
      u16(at + 32 + 2 * i, static_cast<std::uint16_t>(v));
    }
  }
  void raw(std::uint32_t at, const std::vector<std::uint8_t>& b) {
    for (std::size_t i = 0; i < b.size(); ++i) u8(at + static_cast<std::uint32_t>(i), b[i]);
  }
  kelo_gfx::memory::ByteMemory memory() const { return kelo_gfx::memory::ByteMemory(bytes); }
};

// State stays in `in` after the call, so a test can inspect slots, matrices and the dump as well
// as the returned list.
inline kelo_gfx::DrawList interpret(kelo_gfx::interp::Interp& in, const Image& image, std::uint32_t start) {
  auto mem = image.memory();
  return kelo_gfx::interp::build_draw_list(in, mem, start);
}

// Collects "<level> <message>" lines of the given log targets while alive.
class LogCapture {
 public:
  explicit LogCapture(std::initializer_list<const char*> targets,
                      spdlog::level::level_enum level = spdlog::level::debug)
      : sink_(std::make_shared<Sink>()) {
    for (const char* t : targets) {
      auto l = kelo::log::target(t);
      l->sinks().push_back(sink_);
      l->set_level(level);
      loggers_.push_back(l);
    }
  }
  // The loggers can outlive the capture, so its sink is taken out again by pointer, leaving their
  // other sinks in place.
  ~LogCapture() {
    for (auto& l : loggers_) {
      auto& s = l->sinks();
      s.erase(std::remove(s.begin(), s.end(), sink_), s.end());
    }
  }
  std::vector<std::string> lines() const {
    std::lock_guard g(sink_->lock);
    return sink_->lines;
  }
  // Matches whole lines, level prefix included.
  std::size_t count(const std::string& line) const {
    auto l = lines();
    return static_cast<std::size_t>(std::count(l.begin(), l.end(), line));
  }

 private:
  // Implements the sink interface directly and ignores patterns and formatters, so captured lines
  // hold the bare message and can be compared exactly.
  struct Sink : spdlog::sinks::sink {
    std::mutex lock;
    std::vector<std::string> lines;
    void log(const spdlog::details::log_msg& msg) override {
      std::lock_guard g(lock);
      lines.push_back(std::string(spdlog::level::to_string_view(msg.level).data()) + " " +
                      std::string(msg.payload.data(), msg.payload.size()));
    }
    void flush() override {}
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}
  };
  // Shared with every logger it is attached to, as their sink lists hold it too.
  std::shared_ptr<Sink> sink_;
  std::vector<std::shared_ptr<spdlog::logger>> loggers_;
};

}  // namespace kelo_test
