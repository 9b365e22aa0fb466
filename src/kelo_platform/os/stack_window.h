// The game-thread stack window: 474 slots of 0x110000 bytes, reserved as one block so that a new
// stack only needs committing, and its state. The address map (kelo_game/memmap.h) places and
// reserves the window through reserve_window; the stack code hands out its slots.
//
// The state is written on the main thread during start-up and read without locks afterwards; only
// STACK_NEXT_OFFSET and STACK_SLOTS change later, atomically.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace kelo_platform::os::stack {

inline constexpr std::uint64_t STACK_VBASE = 0x80800000;
inline constexpr std::uint64_t STACK_WINDOW_SIZE = 0x1F800000;
inline constexpr std::uint64_t STACK_SLOT_SIZE = 0x110000;
inline constexpr std::uint64_t STACK_SLOT_COUNT = 474;
inline constexpr std::uint64_t STACK_SLOTS_SPAN = STACK_SLOT_SIZE * STACK_SLOT_COUNT;  // 0x1F7A0000
// The lowest part of every slot (no-access page, guard page and the reserve between them) is never
// the C code's data.
inline constexpr std::uint64_t STACK_SLOT_RESERVE = 0x10000;

// Host base of the stack window; slot k is [STACK_WINDOW + k * STACK_SLOT_SIZE, + STACK_SLOT_SIZE).
extern std::uint64_t STACK_WINDOW;
// The whole stack window is reserved, so a new slot only needs committing.
extern bool STACK_WINDOW_RESERVED;
// Offset of the next slot never handed out; it only grows (slots are never reused).
extern std::atomic<std::uint64_t> STACK_NEXT_OFFSET;
// Bit k % 64 of word k / 64 is set while slot k holds a live stack.
extern std::array<std::atomic<std::uint64_t>, 8> STACK_SLOTS;

// Reserves the whole stack window (no access) at exactly base; on success STACK_WINDOW = base and
// STACK_WINDOW_RESERVED is set. Fatal once a stack has been handed out, or for a base that is not a
// multiple of 64 KiB. Returns whether the reservation succeeded.
bool reserve_window(std::uint64_t base);

}  // namespace kelo_platform::os::stack
