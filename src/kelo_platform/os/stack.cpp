/*
 * Carves thread stacks out of the stack window through one atomic offset, so that concurrent
 * callers get different slots, and marks live slots in a bitmap that freeing clears again.
 */
#include "kelo_platform/os/stack.h"

#include "kelo_base/panic.h"
#include "kelo_platform/os/stack_window.h"
#include "kelo_sys/vm.h"

#include <fmt/format.h>

namespace kelo_platform::os::stack {

namespace vm = kelo_sys::vm;

static_assert(SLOT_SIZE == STACK_SLOT_SIZE && SLOT_COUNT == STACK_SLOT_COUNT);

StackSlot alloc_stack() {
  for (;;) {
    const uint64_t offset = STACK_NEXT_OFFSET.fetch_add(SLOT_SIZE);
    // The last slot that fits is 473: slot 474 would end at 0x1F8B0000, past the window's
    // 0x1F800000.
    if (offset + SLOT_SIZE > STACK_WINDOW_SIZE)
      kelo::panic("no free address range in the stack window for a thread stack");
    const uint64_t s = STACK_WINDOW + offset;
    if (STACK_WINDOW_RESERVED) {
      kelo::Status st = vm::commit(s, SLOT_SIZE);
      if (!st) kelo::panic(fmt::format("committing a thread stack failed: {}", st.error()));
    } else if (!vm::reserve_commit(s, SLOT_SIZE).ok()) {
      continue;  // that range is taken: the next slot is tried
    }
    if (!vm::protect(s, 0x1000, vm::Access::None)) kelo::panic("VirtualProtect on the stack no-access page failed");
    if (!vm::protect(s + 0xF000, 0x1000, vm::Access::Guard))
      kelo::panic("VirtualProtect on the stack guard page failed");
    // Slot 70, for example, is bit 6 of word 1.
    const uint64_t k = offset / SLOT_SIZE;
    STACK_SLOTS[k / 64].fetch_or(uint64_t{1} << (k % 64));
    return StackSlot{s, STACK_WINDOW_RESERVED};
  }
}

void free_stack(StackSlot slot) {
  const uint64_t k = (slot.base - STACK_WINDOW) / SLOT_SIZE;
  STACK_SLOTS[k / 64].fetch_and(~(uint64_t{1} << (k % 64)));
  // A slot of the reserved window is only decommitted, which keeps its addresses reserved; one
  // reserved by itself is released whole. Neither lowers the offset.
  kelo::Status st = slot.reserved ? vm::decommit(slot.base, SLOT_SIZE) : vm::release(slot.base, SLOT_SIZE);
  if (!st) kelo::panic(fmt::format("freeing the thread stack at {:#x} failed: {}", slot.base, st.error()));
}

}  // namespace kelo_platform::os::stack
