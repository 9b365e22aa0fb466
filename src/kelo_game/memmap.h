// The address windows through which the game's 32-bit console pointers reach host memory.
//
// Four windows of console address space get host memory: RDRAM (0x80000000, 8 MiB), the game-thread
// stacks (0x80800000, 474 slots), the game module (0xB0000000, 256 MiB) and the executable itself,
// which is linked at 0xC0000000. KELO_RELOC chooses where RDRAM and the stacks live on the host:
// at their console addresses (the default), or at high host addresses that the console-address
// translation maps (see RelocMode).
//
// The state below is written on the main thread during start-up (and VADDR_CHECKED by the game
// host thread at game start) and read without locks afterwards; only STACK_NEXT_OFFSET and
// STACK_SLOTS change later, atomically. The state the console OS reads itself belongs to it: the
// stack window's to its stack code, RDRAM's host address and the checked flag to the address
// translation, the images' ranges to its guest access; the map names them here as well.
#pragma once

#include "kelo_base/expected.h"
#include "kelo_platform/guest.h"
#include "kelo_platform/os/stack_window.h"
#include "kelo_platform/vaddr.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kelo_game::memmap {

// Console windows. Sizes are exact.
inline constexpr std::uint64_t RDRAM_VBASE = 0x80000000;
inline constexpr std::uint64_t RDRAM_SIZE = 0x800000;
using kelo_platform::os::stack::STACK_SLOT_COUNT;
using kelo_platform::os::stack::STACK_SLOT_RESERVE;
using kelo_platform::os::stack::STACK_SLOT_SIZE;
using kelo_platform::os::stack::STACK_SLOTS_SPAN;
using kelo_platform::os::stack::STACK_VBASE;
using kelo_platform::os::stack::STACK_WINDOW_SIZE;
inline constexpr std::uint64_t MODULE_VBASE = 0xB0000000;
inline constexpr std::uint64_t MODULE_SIZE = 0x10000000;
inline constexpr std::uint64_t EXE_VBASE = 0xC0000000;

// High host placements, tried in order.
inline constexpr std::uint64_t RDRAM_HIGH_FIRST = 0x720000000;
inline constexpr std::uint64_t STACK_HIGH_FIRST = 0x740000000;
inline constexpr std::uint64_t HIGH_STEP = 0x100000000;
inline constexpr unsigned HIGH_CANDIDATES = 16;

// The address-space mode, read once from KELO_RELOC.
enum class RelocMode : std::uint8_t {
  Off = 0,     // windows at their console addresses; C pointers are host pointers
  Alias = 1,   // RDRAM mapped twice: at 0x80000000 and at a high view that the host uses
  On = 2,      // RDRAM and the stacks at high addresses, translated
  Strict = 3,  // as On, the low windows no-access and the program's heap far above 4 GB
};

// Host address of RDRAM (0x80000000 until a mode relocates it) and whether the console-address
// regions are registered and checked (modes On and Strict).
using kelo_platform::vaddr::RDRAM_HOST;
using kelo_platform::vaddr::VADDR_CHECKED;
// The stack window's host base, whether it is reserved whole, its next slot and its live slots.
using kelo_platform::os::stack::STACK_NEXT_OFFSET;
using kelo_platform::os::stack::STACK_SLOTS;
using kelo_platform::os::stack::STACK_WINDOW;
using kelo_platform::os::stack::STACK_WINDOW_RESERVED;
// MODULE_VBASE while the module window is reserved, else 0.
extern std::uint64_t MODULE_WINDOW;

// The executable's image and the game module's (set by the module loader once it is in place).
using kelo_platform::os::stack::exe_image;
using kelo_platform::os::stack::ImageRange;
using kelo_platform::os::stack::module_range;
using kelo_platform::os::stack::set_module_range;

// Parses a KELO_RELOC value (nothing when unset). Errors carry the fatal text.
kelo::Result<RelocMode> parse_reloc(const std::optional<std::string>& value);
// The mode; reads KELO_RELOC on the first call. An invalid value is fatal.
RelocMode reloc_mode();

// The mode-specific reservations of init.
void reserve_windows();
// Reserves the windows of the mode (and in Strict the high heap) and returns the summary line
// "memmap: RDRAM ...", which the caller writes to stderr. Start-up, main thread, once.
std::string init();

// After the module is loaded: checks the image layout and returns the "memmap: image ..." line.
std::string check_image();
// Once, after the module is loaded and before the boot thread: registers the translated regions.
void register_regions();

// May the host read or write the C code's data at [p, p + len)? True inside a live stack slot's
// usable part, inside the executable's image or inside the loaded module. RDRAM is not included.
using kelo_platform::os::stack::is_c_visible;

}  // namespace kelo_game::memmap
