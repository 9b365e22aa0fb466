// The checks and the region registration that follow the module load.
//
// On Linux the C code's pointers reach four places only: RDRAM, the game threads' stacks (slots of
// the stack window: C code never runs on a host thread's own stack), the module and the executable.
// The main thread's stack lies above 4 GB here, and so does much of glibc's heap (large blocks,
// other threads' arenas, and the first arena once it has grown past 4 GB), but no pointer into
// either is ever handed to the C code. So in the default mode the image check tests the stack
// window the C code runs on instead of the calling thread's stack and a heap block; the addresses
// of both still appear in the summary line.
#include <fmt/format.h>

#include <algorithm>
#include <new>

#include "kelo_base/panic.h"
#include "kelo_game/dylib.h"
#include "kelo_game/memmap.h"
#include "kelo_platform/vaddr.h"

namespace kelo_game::memmap {

namespace {

constexpr std::uint64_t FOUR_GB = 0x100000000ull;

[[noreturn]] void not_below_4gb(const char* what, std::uint64_t start, std::uint64_t len) {
  kelo::panic(fmt::format("{} at {:#x}..+{:#x} is not below 4 GB: the C code would truncate it", what, start, len));
}

}  // namespace

std::string check_image() {
  const dylib::GameModule* m = dylib::game_module();
  if (!m) kelo::panic("game module not loaded (kelo_game::dylib::load)");
  const ImageRange exe = exe_image();
  const std::uint64_t start = std::min(exe.start, m->image_start);
  const std::uint64_t end = std::max(exe.end, m->image_end);
  const bool off = reloc_mode() == RelocMode::Off;

  if (off) {
    if (end < start || end > FOUR_GB) not_below_4gb("exe image", start, end - start);
    if (start < STACK_VBASE) {
      kelo::panic(
          fmt::format("exe image at {:#x}: must be above the RDRAM window (bit 31 set = RAM for the C)", start));
    }
    if ((static_cast<std::uint32_t>(start) & 0x80000000u) == 0 ||
        (static_cast<std::uint32_t>(end - 1) & 0x80000000u) == 0) {
      kelo::panic(fmt::format("exe image {:#x}..{:#x} must have bit 31 set (else the C reads it as ROM)", start, end));
    }
  }

  const auto global = reinterpret_cast<std::uint64_t>(m->c_global);
  const auto fn = reinterpret_cast<std::uint64_t>(m->bootproc);
  if (global < start || global >= end) kelo::panic(fmt::format("C global {:#x} outside the exe image", global));
  if (fn < start || fn >= end) kelo::panic(fmt::format("C function {:#x} outside the exe image", fn));

  void* block = ::operator new(8);
  volatile char here = 0;
  const auto heap = reinterpret_cast<std::uint64_t>(block);
  const auto stack = reinterpret_cast<std::uint64_t>(&here);
  if (off) {
    // The stacks the C code runs on: every slot of the stack window.
    std::uint64_t stacks_end;
    if (__builtin_add_overflow(STACK_WINDOW, STACK_WINDOW_SIZE, &stacks_end) || stacks_end > FOUR_GB) {
      ::operator delete(block);
      not_below_4gb("stack", STACK_WINDOW, STACK_WINDOW_SIZE);
    }
  }
  std::string line =
      fmt::format("memmap: image {:#x}..{:#x} (C global {:#x}, fn {:#x}), RDRAM {:#x}..{:#x}, heap {:#x}, stack {:#x}",
                  start, end, global, fn, RDRAM_VBASE, RDRAM_VBASE + RDRAM_SIZE, heap, stack);
  ::operator delete(block);
  return line;
}

void register_regions() {
  const RelocMode mode = reloc_mode();
  if (mode == RelocMode::Off) return;
  const dylib::GameModule* m = dylib::game_module();
  if (!m) kelo::panic("KELO_RELOC: register regions after dylib::load");
  const ImageRange exe = exe_image();

  if (m->image_end - m->image_start > MODULE_SIZE) {
    kelo::panic(fmt::format("{} image {:#x}..{:#x} does not fit its vaddr range {:#x}..{:#x}", "game module",
                            m->image_start, m->image_end, MODULE_VBASE, EXE_VBASE));
  }
  if (exe.end - exe.start > 0x40000000ull) {
    kelo::panic(fmt::format("{} image {:#x}..{:#x} does not fit its vaddr range {:#x}..{:#x}", "exe", exe.start,
                            exe.end, EXE_VBASE, FOUR_GB));
  }

  using kelo_platform::vaddr::Region;
  std::vector<Region> list;
  list.push_back(Region{RDRAM_HOST, static_cast<std::uint32_t>(RDRAM_VBASE), static_cast<std::uint32_t>(RDRAM_SIZE)});
  if (mode == RelocMode::On || mode == RelocMode::Strict) {
    list.push_back(
        Region{STACK_WINDOW, static_cast<std::uint32_t>(STACK_VBASE), static_cast<std::uint32_t>(STACK_WINDOW_SIZE)});
  }
  list.push_back(Region{m->image_start, static_cast<std::uint32_t>(MODULE_VBASE),
                        static_cast<std::uint32_t>(m->image_end - m->image_start)});
  list.push_back(
      Region{exe.start, static_cast<std::uint32_t>(EXE_VBASE), static_cast<std::uint32_t>(exe.end - exe.start)});
  kelo_platform::vaddr::register_regions(std::move(list));
  if (mode == RelocMode::On || mode == RelocMode::Strict) VADDR_CHECKED = true;
}

}  // namespace kelo_game::memmap
