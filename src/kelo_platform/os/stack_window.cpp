#include "kelo_platform/os/stack_window.h"

#include "kelo_base/panic.h"
#include "kelo_game/memmap.h"
#include "kelo_sys/vm.h"

#include <fmt/format.h>

namespace kelo_platform::os::stack {

bool reserve_window(std::uint64_t base) {
  namespace mm = kelo_game::memmap;
  if (mm::STACK_NEXT_OFFSET.load() != 0) kelo::panic("stack window relocated after a stack was created");
  if (base % 0x10000 != 0) kelo::panic(fmt::format("stack window base {:#x}", base));
  if (!kelo_sys::vm::reserve(base, mm::STACK_WINDOW_SIZE).ok()) return false;
  mm::STACK_WINDOW = base;
  mm::STACK_WINDOW_RESERVED = true;
  return true;
}

}  // namespace kelo_platform::os::stack
