// Game-thread stacks: one slot of the stack window per coroutine, handed out in address order and
// never reused.
#pragma once

#include <cstdint>

namespace kelo_platform::os::stack {

inline constexpr uint64_t SLOT_SIZE = 0x110000;
inline constexpr uint64_t SLOT_COUNT = 474;
inline constexpr uint64_t STACK_OFFSET = 0x10000;  // the stack proper begins here in a slot
inline constexpr uint64_t STACK_SIZE = 0x100000;   // 1 MiB

struct StackSlot {
  uint64_t base;  // s: the slot's first byte
  bool reserved;  // the window was reserved as a whole (decommit on free, not release)
};

// Commits the next slot: [s, s + 0x1000) no access, [s + 0xF000, s + 0x10000) guard page, stack above.
StackSlot alloc_stack();
void free_stack(StackSlot slot);

}  // namespace kelo_platform::os::stack
