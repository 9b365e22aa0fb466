// The save block's fields and the unlock rule (see save_block.h).
#include "zephlyn/unlock/save_block.h"

#include "kelo_base/panic.h"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>

namespace zephlyn::unlock {

// The running total is an unsigned int, and the cast reduces it modulo 256 at the end; byte 255 is
// left out because it holds the result.
uint8_t block_checksum(std::span<const uint8_t, BLOCK_SIZE> block) {
  return static_cast<uint8_t>(std::accumulate(block.begin(), block.end() - 1, 0u));
}

bool block_readable(std::span<const uint8_t, BLOCK_SIZE> block) {
  if (block[0] == 'h' && block[1] == 'v') return true;
  return block[0] == 'H' && block[1] == 'V' && block[255] == block_checksum(block);
}

Fields unpack_fields(std::span<const uint8_t, BLOCK_SIZE> block) {
  Fields out{};
  for (size_t i = 0; i < FIELD_COUNT; ++i) {
    uint8_t v = 0;
    for (size_t j = 0; j < FIELD_BITS; ++j) {
      // Field 1 starts at bit 23, so its lowest bit is bit 7 of byte 2 and the other six are bits
      // 0 to 5 of byte 3.
      const size_t p = FIRST_FIELD_BIT + FIELD_BITS * i + j;
      v |= static_cast<uint8_t>(((block[p / 8] >> (p % 8)) & 1u) << j);
    }
    out[i] = v;
  }
  return out;
}

void pack_fields(std::span<uint8_t, BLOCK_SIZE> block, std::span<const uint8_t> values) {
  // Checked before any bit is written, because the loop below indexes `values` for every field.
  if (values.size() != FIELD_COUNT)
    kelo::panic(fmt::format("pack_fields: {} values, expected {}", values.size(), FIELD_COUNT));
  for (size_t i = 0; i < FIELD_COUNT; ++i) {
    for (size_t j = 0; j < FIELD_BITS; ++j) {
      const size_t p = FIRST_FIELD_BIT + FIELD_BITS * i + j;
      const auto bit = static_cast<uint8_t>(1u << (p % 8));
      if ((values[i] >> j) & 1u) block[p / 8] |= bit;
      else block[p / 8] &= static_cast<uint8_t>(~bit);
    }
  }
}

uint8_t unlock_value(uint8_t value) { return value <= UNLOCKED_VALUE || value == 127 ? UNLOCKED_VALUE : value; }

UnlockedBlock unlock_block(std::span<const uint8_t, BLOCK_SIZE> block) {
  SaveBlock next{};
  if (block[0] == 'h' && block[1] == 'v') {
    // An empty file: a fresh block of zero bytes.
  } else if (block[0] == 'H' && block[1] == 'V' && block[255] == block_checksum(block)) {
    std::copy(block.begin(), block.end(), next.begin());
  } else {
    // Gives Unreadable with a block of zeros, which callers must not copy into an image.
    return {};
  }
  next[0] = 'H';
  next[1] = 'V';
  Fields fields = unpack_fields(next);
  // A block from "hv" has only zeros here, so each field becomes 100; in an "HV" block a 110 stays
  // and a 127 drops to 100.
  for (auto& v : fields) v = unlock_value(v);
  pack_fields(next, fields);
  // Computed last, over the final header and fields. An "HV" block that needed no raising gets its
  // old checksum back and compares as Unchanged.
  next[255] = block_checksum(next);
  const bool changed = !std::equal(next.begin(), next.end(), block.begin());
  return {changed ? BlockResult::Changed : BlockResult::Unchanged, next};
}

}  // namespace zephlyn::unlock
