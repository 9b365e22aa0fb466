/*
 * Holds the stack window's shared state and reserves the whole window as one block, before the
 * first slot is handed out.
 */
#include "kelo_platform/os/stack_window.h"

#include "kelo_base/panic.h"
#include "kelo_sys/vm.h"

#include <fmt/format.h>

namespace kelo_platform::os::stack {

std::uint64_t STACK_WINDOW = STACK_VBASE;
bool STACK_WINDOW_RESERVED = false;
constinit std::atomic<std::uint64_t> STACK_NEXT_OFFSET{0};
constinit std::array<std::atomic<std::uint64_t>, 8> STACK_SLOTS{};

bool reserve_window(std::uint64_t base) {
  if (STACK_NEXT_OFFSET.load() != 0) kelo::panic("stack window relocated after a stack was created");
  if (base % 0x10000 != 0) kelo::panic(fmt::format("stack window base {:#x}", base));
  // On failure nothing is changed, so without an earlier success alloc_stack reserves each slot by
  // itself.
  if (!kelo_sys::vm::reserve(base, STACK_WINDOW_SIZE).ok()) return false;
  STACK_WINDOW = base;
  STACK_WINDOW_RESERVED = true;
  return true;
}

}  // namespace kelo_platform::os::stack
