#include "kelo_rom/mio0.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace kelo_rom::mio0 {
namespace {

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

Result<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> data) {
  const std::uint8_t* in = data.data();
  const std::size_t n = data.size();
  if (n < 16 || std::memcmp(in, "MIO0", 4) != 0) return fail("missing MIO0 header");
  const std::size_t total = be32(in + 4);
  std::size_t backref = be32(in + 8);
  std::size_t literal = be32(in + 12);
  std::size_t layout = 16;

  // Every layout bit yields at most 18 bytes, so a header that claims more than the layout words
  // of this slice can describe is bound to fail; the buffer never needs to be larger than that.
  const std::size_t layout_words = (n - 16) / 4;
  const std::size_t reachable = layout_words * 32 * 18;
  std::vector<std::uint8_t> out(std::min(total, reachable));
  std::uint8_t* dst = out.data();
  std::size_t len = 0;

  while (len < total) {
    if (layout + 4 > n) return fail(fmt::format("read past end at {:#x}", layout));
    std::uint32_t bits = be32(in + layout);
    layout += 4;
    for (std::size_t held = 32; held > 0 && len < total; --held, bits <<= 1) {
      if (bits & 0x80000000u) {
        // A run of literal bits is one copy from the literal stream.
        const std::size_t run = std::min({std::size_t(std::countl_one(bits)), held, total - len});
        if (literal + run > n) return fail("MIO0 literal read out of range");
        std::memcpy(dst + len, in + literal, run);
        len += run;
        literal += run;
        held -= run - 1;  // the loop step takes the last one
        bits <<= run - 1;
        continue;
      }
      if (backref + 2 > n) return fail("MIO0 backref read out of range");
      const unsigned v = unsigned(in[backref]) << 8 | in[backref + 1];
      backref += 2;
      const std::size_t back = v & 0xFFF;
      if (back >= len) return fail("MIO0 backref before start of output");
      const std::size_t count = std::min<std::size_t>((v >> 12) + 3, total - len);
      const std::size_t dist = back + 1;
      std::uint8_t* to = dst + len;
      const std::uint8_t* from = to - dist;
      if (dist >= count) {
        std::memcpy(to, from, count);
      } else {
        for (std::size_t i = 0; i < count; ++i) to[i] = from[i];
      }
      len += count;
    }
  }
  out.resize(len);
  return out;
}

}  // namespace kelo_rom::mio0
