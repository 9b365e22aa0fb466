// The game's save files inside the EEPROM image and the pause menu's two save tools: "Unlock
// everything" (every test result raised to a won gold medal) and "Restore save from before unlock".
//
// The 2048-byte image holds two 256-byte save blocks, file 1 at bytes 0-255 and file 2 at 256-511;
// bytes 512-2047 are never touched here. A block:
//   0-1     "HV" a valid save file, "hv" an empty one, anything else not a save file
//   2-51    57 result fields of 7 bits, a bit stream from block bit 16 (bit p is bit p % 8 of byte
//           p / 8, bit 0 the least significant); field i is block bits 16 + 7i .. 22 + 7i; bit 7 of
//           byte 51 belongs to no field
//   52-254  the rest of the game's data, kept as it is
//   255     checksum: the sum of bytes 0-254 modulo 256
// A block is readable when it is "HV" with a correct checksum, or "hv" (the rest is not looked at).
#pragma once

#include "zephlyn/sys.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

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

// The pause menu as the two tools see it: the restart they ask for (zephlyn::sys::restart, which
// leaves "Couldn't restart: {}" as the pending notice when it fails) and the texts under their rows.
class SaveToolsMenu : public zephlyn::sys::RestartHost {
 public:
  virtual void clear_unlock_confirmation() = 0;
  virtual void clear_restore_confirmation() = 0;
  virtual void set_unlock_result(std::optional<std::string> text) = 0;
  virtual void set_restore_result(std::optional<std::string> text) = 0;
  // Whether the restart started the new process (the exit-after-restart request is set).
  virtual bool exit_after_restart() const = 0;
  // Takes the restart's error text out of the menu, leaving none.
  virtual std::optional<std::string> take_restart_error() = 0;
};

// The Unlock action, after the second press of its row: backs up the image to
// <save>.before-unlock (first free name), writes the unlocked image atomically, suspends the game's
// own writes and restarts. Every outcome is a result text on the menu; failures and the backup's
// path are also printed as "[unlock] ..." lines.
void unlock_everything(SaveToolsMenu& menu);
void unlock_everything(SaveToolsMenu& menu, const zephlyn::sys::Spawner& spawner);

// The Restore action: puts <save>.before-unlock back (after backing up the image to
// <save>.before-restore, first free name) and restarts.
void restore_save(SaveToolsMenu& menu);
void restore_save(SaveToolsMenu& menu, const zephlyn::sys::Spawner& spawner);

}  // namespace zephlyn::unlock
