// Guest memory: the interpreter's only way to read game memory, by 32-bit console address.
//
// Four operations, in this order: a 32-bit word (as a value), 16-bit data (each 16-bit unit high byte
// first), raw bytes in memory order, and an optional replacement for the interpreter's segment rule
// that is asked for every address operand. No operation fails: what cannot be read reads as zeros.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kelo_gfx::memory {

class GuestMemory {
 public:
  virtual ~GuestMemory() = default;
  virtual std::uint32_t read_u32(std::uint32_t address) = 0;
  virtual void read_halves(std::uint32_t address, std::span<std::uint8_t> out) = 0;
  virtual void read_bytes(std::uint32_t address, std::span<std::uint8_t> out) = 0;
  virtual std::optional<std::uint32_t> resolve(std::uint32_t address) = 0;
};

// A byte array of big-endian data: console address a is byte a (no base, no masking).
class ByteMemory final : public GuestMemory {
 public:
  ByteMemory() = default;
  explicit ByteMemory(std::vector<std::uint8_t> b) : bytes(std::move(b)) {}

  std::uint32_t read_u32(std::uint32_t address) override;
  void read_halves(std::uint32_t address, std::span<std::uint8_t> out) override { copy(address, out); }
  void read_bytes(std::uint32_t address, std::span<std::uint8_t> out) override { copy(address, out); }
  std::optional<std::uint32_t> resolve(std::uint32_t) override { return std::nullopt; }

  std::vector<std::uint8_t> bytes;

 private:
  void copy(std::uint32_t address, std::span<std::uint8_t> out) const;
};

}  // namespace kelo_gfx::memory
