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
// STACK_SLOTS change later, atomically.
#pragma once

#include "kelo_base/expected.h"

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
inline constexpr std::uint64_t STACK_VBASE = 0x80800000;
inline constexpr std::uint64_t STACK_WINDOW_SIZE = 0x1F800000;
inline constexpr std::uint64_t STACK_SLOT_SIZE = 0x110000;
inline constexpr std::uint64_t STACK_SLOT_COUNT = 474;
inline constexpr std::uint64_t STACK_SLOTS_SPAN = STACK_SLOT_SIZE * STACK_SLOT_COUNT;  // 0x1F7A0000
// The lowest part of every slot (no-access page, guard page and the reserve between them) is never
// the C code's data.
inline constexpr std::uint64_t STACK_SLOT_RESERVE = 0x10000;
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

// Host address of RDRAM: 0x80000000 until a mode relocates it (the high view in Alias).
extern std::uint64_t RDRAM_HOST;
// Host base of the stack window; slot k is [STACK_WINDOW + k * STACK_SLOT_SIZE, + STACK_SLOT_SIZE).
extern std::uint64_t STACK_WINDOW;
// The whole stack window is reserved, so a new slot only needs committing.
extern bool STACK_WINDOW_RESERVED;
// Offset of the next slot never handed out; it only grows (slots are never reused).
extern std::atomic<std::uint64_t> STACK_NEXT_OFFSET;
// Bit k % 64 of word k / 64 is set while slot k holds a live stack.
extern std::array<std::atomic<std::uint64_t>, 8> STACK_SLOTS;
// MODULE_VBASE while the module window is reserved, else 0.
extern std::uint64_t MODULE_WINDOW;
// The console-address regions are registered and checked (modes On and Strict).
extern bool VADDR_CHECKED;

// [start, end) of a loaded image.
struct ImageRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};
// The executable's own loaded image, from the linker's __executable_start and _end.
ImageRange exe_image();

// The loaded game module's image range: the module loader sets it once the module is in place.
void set_module_range(std::uint64_t start, std::uint64_t end);
std::optional<std::pair<std::uint64_t, std::uint64_t>> module_range();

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
bool is_c_visible(std::uint64_t p, std::uint64_t len);

}  // namespace kelo_game::memmap
