// Display-list capture: chosen graphics tasks (KELO_CAPTURE_DL, a comma-separated list of task
// numbers) are interpreted over a memory that records every answer the live game memory gave. The
// answers are written to "tmp/dl_capture_{n}.bin" in the "KELODLC" format, so the task can be
// interpreted again without the game, and replayed at once to check that the capture is complete.
//
// File format "KELODLC" version 1 (little-endian, no padding):
//   "KELODLC", u8 version 1, u32 start, u8 wide_bracketed,
//   u32 R, R x (u32 address, u8 present, u32 answer) ascending by address,
//   then three page sections (words, halves, raw), each u32 P and P x (u32 page, 4096 bytes)
//   ascending by page number.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kelo_base/expected.h"
#include "kelo_gfx/interp.h"
#include "kelo_gfx/memory.h"

namespace kelo_gfx::capture {

inline constexpr std::uint32_t PAGE_SIZE = 4096;
inline constexpr std::uint8_t FORMAT_VERSION = 1;
inline constexpr std::string_view MAGIC = "KELODLC";

// Bytes by address, in 4 KiB pages created zero-filled on first write.
class PageMap {
 public:
  using Page = std::array<std::uint8_t, PAGE_SIZE>;

  // Stores byte i at address + i (32-bit wrapping).
  void write(std::uint32_t address, std::span<const std::uint8_t> bytes);
  // Fills out from address on; bytes of pages the map does not hold read as zero.
  void read(std::uint32_t address, std::span<std::uint8_t> out) const;

  // Page number (address >> 12) to page.
  std::unordered_map<std::uint32_t, std::unique_ptr<Page>> pages;
};

// Everything one task's interpretation read from memory, and where it started.
struct CaptureRecord {
  std::unordered_map<std::uint32_t, std::optional<std::uint32_t>> resolves;
  PageMap words;
  PageMap halves;
  PageMap raw;
  std::uint32_t start = 0;
  bool wide_bracketed = false;
};

// Reads through to the live memory and records each answer.
class RecordingMemory final : public memory::GuestMemory {
 public:
  explicit RecordingMemory(memory::GuestMemory& live) : live_(live) {}

  std::uint32_t read_u32(std::uint32_t address) override;
  void read_halves(std::uint32_t address, std::span<std::uint8_t> out) override;
  void read_bytes(std::uint32_t address, std::span<std::uint8_t> out) override;
  std::optional<std::uint32_t> resolve(std::uint32_t address) override;

  // Hands over the record built so far (the memory keeps recording into a fresh one).
  CaptureRecord take_record() { return std::exchange(record_, CaptureRecord{}); }

 private:
  memory::GuestMemory& live_;
  CaptureRecord record_;
};

// Answers from a finished record: unrecorded bytes read as zero, unrecorded resolves as absent.
class CapturedMemory final : public memory::GuestMemory {
 public:
  explicit CapturedMemory(const CaptureRecord& record) : record_(record) {}

  std::uint32_t read_u32(std::uint32_t address) override;
  void read_halves(std::uint32_t address, std::span<std::uint8_t> out) override;
  void read_bytes(std::uint32_t address, std::span<std::uint8_t> out) override;
  std::optional<std::uint32_t> resolve(std::uint32_t address) override;

 private:
  const CaptureRecord& record_;
};

// Parses a KELO_CAPTURE_DL value: comma-separated decimal task numbers; bad pieces are skipped.
std::vector<std::uint64_t> parse_capture_list(std::string_view text);
// The process's capture list: empty until the host sets it (from KELO_CAPTURE_DL) before the game
// runs; read on the game thread afterwards.
void set_capture_list(std::vector<std::uint64_t> list);
const std::vector<std::uint64_t>& capture_list();

// The file image of a record, and its parse (which refuses a bad magic, version, flag, order or
// length with an error naming the cause).
std::vector<std::uint8_t> encode(const CaptureRecord& record);
kelo::Result<CaptureRecord> decode(std::span<const std::uint8_t> bytes);

// Writes the record to path; the error names the path's failure.
kelo::Status write_capture(const CaptureRecord& record, const std::string& path);
kelo::Result<CaptureRecord> read_capture(const std::string& path);

// True when the two lists have equal vertices (all fourteen values) and equal draws, field by field
// (NaN equals nothing); the texture and chain maps are not compared.
bool same_draw_list(const DrawList& a, const DrawList& b);

// Interprets one graphics task, capturing and replaying it when its number is in the capture list.
// Always returns the list built from the live memory.
DrawList interpret_task(interp::Interp& interp, memory::GuestMemory& memory, std::uint32_t start);

// The task interpretation against an explicit list and counter (interpret_task uses the process's).
DrawList interpret_task_with(interp::Interp& interp, memory::GuestMemory& memory, std::uint32_t start,
                             const std::vector<std::uint64_t>& list, std::atomic<std::uint64_t>& counter);

}  // namespace kelo_gfx::capture
