// The game's save files inside the EEPROM image: the 256-byte save block, its 57 result fields and
// the unlock rule (every test won with a gold medal).
//
// The 2048-byte image holds two save blocks, file 1 at bytes 0-255 and file 2 at 256-511; bytes
// 512-2047 are never touched here. A block:
//   0-1     "HV" a valid save file, "hv" an empty one, anything else not a save file
//   2-51    57 result fields of 7 bits, a bit stream from block bit 16 (bit p is bit p % 8 of byte
//           p / 8, bit 0 the least significant); field i is block bits 16 + 7i .. 22 + 7i; bit 7 of
//           byte 51 belongs to no field
//   52-254  the rest of the game's data, kept as it is
//   255     checksum: the sum of bytes 0-254 modulo 256
// A block is readable when it is "HV" with a correct checksum, or "hv" (the rest is not looked at).
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace zephlyn::unlock {

inline constexpr size_t BLOCK_SIZE = 256;
inline constexpr size_t FIELD_COUNT = 57;
inline constexpr size_t FIRST_FIELD_BIT = 16;
inline constexpr size_t FIELD_BITS = 7;
// The value a won test with a gold medal has; 101..126 are kept, 127 comes down to it.
inline constexpr uint8_t UNLOCKED_VALUE = 100;

using SaveBlock = std::array<uint8_t, BLOCK_SIZE>;
using Fields = std::array<uint8_t, FIELD_COUNT>;

// The sum of bytes 0-254 modulo 256.
uint8_t block_checksum(std::span<const uint8_t, BLOCK_SIZE> block);
// Whether the block is a save file these tools read (see above).
bool block_readable(std::span<const uint8_t, BLOCK_SIZE> block);

// The 57 field values (0-127).
Fields unpack_fields(std::span<const uint8_t, BLOCK_SIZE> block);
// Writes the values into their bits, leaving every other bit as it was. Exactly 57 values; another
// count is an internal fault.
void pack_fields(std::span<uint8_t, BLOCK_SIZE> block, std::span<const uint8_t> values);
// The unlock rule of one field: at most 100, or 127, becomes 100; 101-126 stay.
uint8_t unlock_value(uint8_t value);

enum class BlockResult { Unreadable, Unchanged, Changed };
struct UnlockedBlock {
  BlockResult result = BlockResult::Unreadable;
  SaveBlock block{};  // the new block when Changed
};
// Unlocks one block: "hv" starts from 256 zero bytes, "HV" (with a correct checksum) from the block;
// the header becomes "HV", every field follows the unlock rule and the checksum is recomputed.
UnlockedBlock unlock_block(std::span<const uint8_t, BLOCK_SIZE> block);

}  // namespace zephlyn::unlock
