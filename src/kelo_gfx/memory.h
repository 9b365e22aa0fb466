// Guest memory: the interpreter's only way to read game memory, by 32-bit console address.
//
// Four operations, in this order: a 32-bit word (as a value), 16-bit data (each 16-bit unit high byte
// first), raw bytes in memory order, and an optional replacement for the interpreter's segment rule
// that is asked for every address operand. No operation fails: what cannot be read reads as zeros.
//
// Besides, a memory may offer stretches that the interpreter reads in place (`direct`): it asks for
// the stretch around the display list once and reads the commands, vertices and texels inside it
// without a call per word.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

namespace kelo_gfx::memory {

// Console addresses [base, base + size) (wrapping at 4 GiB) held at data[0 .. size). Inside it the
// four operations give exactly what reading the bytes in place gives: words stored high byte first
// (native_words false) or as the host's native words (true), 16-bit data stored high byte first or
// as native 16-bit units. Empty (size 0) when a memory offers none.
struct DirectRange {
  const std::uint8_t* data = nullptr;
  std::uint32_t base = 0;
  std::uint32_t size = 0;
  bool native_words = false;

  // The bytes [address, address + n), or null when the stretch does not hold them all.
  const std::uint8_t* at(std::uint32_t address, std::size_t n) const {
    const std::uint32_t off = address - base;
    return off < size && size - off >= n ? data + off : nullptr;
  }
  // The word read_u32 gives for the four bytes at p.
  std::uint32_t word(const std::uint8_t* p) const {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    if (!native_words && std::endian::native == std::endian::little) v = __builtin_bswap32(v);
    return v;
  }
  // What read_halves gives for the n bytes at p.
  void halves(const std::uint8_t* p, std::span<std::uint8_t> out) const {
    std::memcpy(out.data(), p, out.size());
    if (native_words && std::endian::native == std::endian::little)
      for (std::size_t i = 0; i + 1 < out.size(); i += 2) std::swap(out[i], out[i + 1]);
  }
};

class GuestMemory {
 public:
  virtual ~GuestMemory() = default;
  virtual std::uint32_t read_u32(std::uint32_t address) = 0;
  virtual void read_halves(std::uint32_t address, std::span<std::uint8_t> out) = 0;
  virtual void read_bytes(std::uint32_t address, std::span<std::uint8_t> out) = 0;
  virtual std::optional<std::uint32_t> resolve(std::uint32_t address) = 0;
  // The stretch around address that may be read in place, or an empty one (the default: every read
  // goes through the operations). It stays valid for the task being interpreted.
  virtual DirectRange direct(std::uint32_t) { return {}; }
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
  // The whole array (the first 4 GiB of it), big-endian.
  DirectRange direct(std::uint32_t address) override {
    if (address >= bytes.size()) return {};
    return {bytes.data(), 0, static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), 0xFFFFFFFFu)), false};
  }

  std::vector<std::uint8_t> bytes;

 private:
  void copy(std::uint32_t address, std::span<std::uint8_t> out) const;
};

}  // namespace kelo_gfx::memory
