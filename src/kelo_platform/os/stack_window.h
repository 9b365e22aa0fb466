// The game-thread stack window: 474 slots of 0x110000 bytes, reserved as one block so that a new
// stack only needs committing. Its state (STACK_WINDOW, STACK_WINDOW_RESERVED, STACK_NEXT_OFFSET,
// STACK_SLOTS) lives in kelo_game/memmap.h.
#pragma once

#include <cstdint>

namespace kelo_platform::os::stack {

// Reserves the whole stack window (no access) at exactly base; on success STACK_WINDOW = base and
// STACK_WINDOW_RESERVED is set. Fatal once a stack has been handed out, or for a base that is not a
// multiple of 64 KiB. Returns whether the reservation succeeded.
bool reserve_window(std::uint64_t base);

}  // namespace kelo_platform::os::stack
