/*
 * Reads big-endian words and byte runs from an array, with zeros for whatever lies past its end.
 */
#include "kelo_gfx/memory.h"

#include <algorithm>
#include <cstring>

namespace kelo_gfx::memory {

std::uint32_t ByteMemory::read_u32(std::uint32_t address) {
  const std::size_t a = address;
  if (a + 4 <= bytes.size()) {
    return std::uint32_t{bytes[a]} << 24 | std::uint32_t{bytes[a + 1]} << 16 | std::uint32_t{bytes[a + 2]} << 8 |
           bytes[a + 3];
  }
  // With 6 bytes held, address 4 gives bytes 4 and 5 in the high half, zeros below.
  std::uint32_t v = 0;
  for (std::size_t k = 0; k < 4; ++k) v = v << 8 | (a + k < bytes.size() ? bytes[a + k] : 0u);
  return v;
}

void ByteMemory::copy(std::uint32_t address, std::span<std::uint8_t> out) const {
  if (out.empty()) return;
  const std::size_t a = address;
  // Testing a first keeps the unsigned subtraction from wrapping; n = 0 leaves all of out to the
  // fill.
  const std::size_t n = a < bytes.size() ? std::min(out.size(), bytes.size() - a) : 0;
  if (n > 0) std::memcpy(out.data(), bytes.data() + a, n);
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), std::uint8_t{0});
}

}  // namespace kelo_gfx::memory
