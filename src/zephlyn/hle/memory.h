// The live game memory as the display-list interpreter reads it.
//
// Console addresses are translated like the C code's own pointers (the fast path, then the
// registered regions; an address in no region is taken as the host address). A read is served only
// when its whole range lies in the RDRAM window or in memory the C code can see; anything else reads
// as zeros, with one line on standard error per process. Game memory holds the game's native
// (little-endian) words, so 16-bit data is swapped to high byte first; `resolve` always answers the
// address with bit 31 set, so the interpreter's segment table is never used for live memory.
//
// `direct` hands the interpreter the stretch of RDRAM, of the executable's image or of the module's
// image around an address (as far as the address translation runs straight through it), so that a
// display list there is read in place. Reads outside it, or across its ends, go through the checked
// reads above, and refuse what those refuse.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "kelo_gfx/memory.h"

namespace zephlyn::hle {

class GameMemory final : public kelo_gfx::memory::GuestMemory {
 public:
  std::uint32_t read_u32(std::uint32_t address) override;
  void read_halves(std::uint32_t address, std::span<std::uint8_t> out) override;
  void read_bytes(std::uint32_t address, std::span<std::uint8_t> out) override;
  std::optional<std::uint32_t> resolve(std::uint32_t address) override { return address | 0x80000000u; }
  kelo_gfx::memory::DirectRange direct(std::uint32_t address) override;
};

// The host address a console address reads from (no check of the range).
std::uint64_t game_host_address(std::uint32_t address);

}  // namespace zephlyn::hle
