// An arbitrary 2048-byte EEPROM image: both save files unlock without a crash, an unreadable file is
// left alone, an unlocked file is readable and unlocking it again changes nothing, and the bytes
// outside the fields (the game's data, bit 7 of byte 51) are kept.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "zephlyn/unlock/save_block.h"

using namespace zephlyn::unlock;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint8_t image[2048] = {};
  std::copy_n(data, std::min(size, sizeof image), image);
  for (int file = 0; file < 2; ++file) {
    const auto block = std::span<const std::uint8_t, BLOCK_SIZE>(image + BLOCK_SIZE * file, BLOCK_SIZE);
    const Fields fields = unpack_fields(block);
    for (std::uint8_t v : fields)
      if (v > 127) __builtin_trap();
    const UnlockedBlock u = unlock_block(block);
    if ((u.result == BlockResult::Unreadable) == block_readable(block)) __builtin_trap();
    if (u.result != BlockResult::Changed) continue;
    if (!block_readable(u.block) || unlock_block(u.block).result != BlockResult::Unchanged) __builtin_trap();
    for (std::uint8_t v : unpack_fields(u.block))
      if (v < 100 || v == 127) __builtin_trap();
    if (block[0] == 'H' && (!std::equal(block.begin() + 52, block.end() - 1, u.block.begin() + 52) ||
                            (block[51] & 0x80) != (u.block[51] & 0x80)))
      __builtin_trap();
  }
  return 0;
}
