/*
 * Picks the address-space mode from KELO_RELOC and claims the address ranges that go with it, once
 * at start-up. Control enters through init: reserve_windows places RDRAM and, in On and Strict,
 * the stacks; init then tries for the stack and module ranges not yet held and builds the summary
 * line. A range that reserve_windows needs is required, so failing to get it panics. The ranges
 * that init tries itself and the high heap are optional, and a failure there only changes the
 * text. RDRAM_HOST, the stack window's state and MODULE_WINDOW carry the results to later code.
 */
#include "kelo_game/memmap.h"

#include "kelo_base/utf8.h"

#include "kelo_base/panic.h"
#include "kelo_game/high_heap.h"
#include "kelo_platform/os/stack_window.h"
#include "kelo_sys/env.h"
#include "kelo_sys/vm.h"

#include <fmt/format.h>

namespace kelo_game::memmap {

std::uint64_t MODULE_WINDOW = 0;

namespace {

// The value without leading and trailing white space; nothing when it is not valid UTF-8.
std::optional<std::string> trim_utf8(std::string_view s) {
  if (!kelo::is_utf8(s)) return std::nullopt;
  return std::string(kelo::trim_white_space(s));
}

// Steps of 4 GiB keep the low 32 bits, so candidate 2 for RDRAM is 0x720000000 + 2 * 0x100000000 =
// 0x920000000, and the RDRAM and stack lists never yield the same address.
std::uint64_t high_candidate(std::uint64_t first, unsigned n) { return first + n * HIGH_STEP; }

}  // namespace

kelo::Result<RelocMode> parse_reloc(const std::optional<std::string>& value) {
  if (!value) return RelocMode::Off;
  // Text that is not UTF-8 or is only white space counts as unset and gives Off. The match is
  // case-sensitive: " strict " is accepted after trimming, "Strict" is an error.
  auto trimmed = trim_utf8(*value);
  if (!trimmed || trimmed->empty()) return RelocMode::Off;
  const std::string& v = *trimmed;
  if (v == "0" || v == "off") return RelocMode::Off;
  if (v == "1" || v == "on") return RelocMode::On;
  if (v == "alias") return RelocMode::Alias;
  if (v == "strict") return RelocMode::Strict;
  return kelo::unexpected(fmt::format("KELO_RELOC={}: expected off, on, alias or strict", v));
}

RelocMode reloc_mode() {
  static const RelocMode mode = [] {
    auto m = parse_reloc(kelo_sys::env::get("KELO_RELOC"));
    if (!m) kelo::panic(m.error());
    return *m;
  }();
  return mode;
}

void reserve_windows() {
  namespace vm = kelo_sys::vm;
  RelocMode mode = reloc_mode();
  switch (mode) {
    case RelocMode::Off: {
      auto p = vm::reserve_commit(RDRAM_VBASE, RDRAM_SIZE);
      if (!p.ok())
        kelo::panic(fmt::format("could not map the RDRAM window at {:#x} (obtained {:#x}: {})", RDRAM_VBASE, p.obtained,
                                p.error));
      return;
    }
    case RelocMode::Alias: {
      // Both views show the same section, so a write through 0x80000000 is seen at the high
      // address too. RDRAM_HOST moves only once the high view is mapped.
      auto section = vm::SharedSection::create("kelo-rdram", RDRAM_SIZE);
      if (!section) kelo::panic(fmt::format("RDRAM alias: CreateFileMapping failed: {}", section.error()));
      auto low = section->map(RDRAM_VBASE);
      if (!low.ok()) kelo::panic(fmt::format("could not map the RDRAM window at {:#x}: {}", RDRAM_VBASE, low.error));
      for (unsigned n = 0; n < HIGH_CANDIDATES; ++n) {
        std::uint64_t c = high_candidate(RDRAM_HIGH_FIRST, n);
        if (section->map(c).ok()) {
          RDRAM_HOST = c;
          return;  // the views keep the section alive once its descriptor is closed
        }
      }
      kelo::panic("RDRAM alias: no free high address for the second view");
    }
    case RelocMode::On:
    case RelocMode::Strict: {
      bool strict = mode == RelocMode::Strict;
      // 0 stands for "not placed yet", which works because no candidate is 0; a success makes it
      // nonzero and ends the loop.
      std::uint64_t host = 0;
      for (unsigned n = 0; n < HIGH_CANDIDATES && host == 0; ++n) {
        std::uint64_t c = high_candidate(RDRAM_HIGH_FIRST, n);
        if (vm::reserve_commit(c, RDRAM_SIZE).ok()) host = c;
      }
      if (strict) {
        // Reserved but not committed, so a stray access to the old console address faults instead
        // of reaching other memory.
        auto low = vm::reserve(RDRAM_VBASE, RDRAM_SIZE);
        if (!low.ok())
          kelo::panic(fmt::format("could not reserve the old RDRAM window at {:#x}: {}", RDRAM_VBASE, low.error));
      }
      if (host == 0) kelo::panic("RDRAM: no free high address");
      RDRAM_HOST = host;
      // A slot handed out earlier would still lie in the old window, so the base may move only
      // while the next offset is 0.
      if (STACK_NEXT_OFFSET.load() != 0) kelo::panic("stack window relocated after a stack was created");
      bool placed = false;
      for (unsigned n = 0; n < HIGH_CANDIDATES && !placed; ++n)
        placed = kelo_platform::os::stack::reserve_window(high_candidate(STACK_HIGH_FIRST, n));
      if (!placed) kelo::panic("stack window: no free high address");
      if (strict) {
        auto low = vm::reserve(STACK_VBASE, STACK_WINDOW_SIZE);
        if (!low.ok())
          kelo::panic(fmt::format("could not reserve the old stack window at {:#x}: {}", STACK_VBASE, low.error));
      }
      return;
    }
  }
}

std::string init() {
  reserve_windows();
  bool stacks = STACK_WINDOW_RESERVED;
  if (!stacks && kelo_sys::vm::reserve(STACK_VBASE, STACK_WINDOW_SIZE).ok()) {
    STACK_WINDOW_RESERVED = true;
    stacks = true;
  }
  bool module = MODULE_WINDOW != 0;
  if (!module && kelo_sys::vm::reserve(MODULE_VBASE, MODULE_SIZE).ok()) {
    MODULE_WINDOW = MODULE_VBASE;
    module = true;
  }
  std::string text = fmt::format("reserved: stacks {}, module {}", stacks, module);
  switch (reloc_mode()) {
    case RelocMode::Off: break;
    case RelocMode::Alias: text += fmt::format(", RDRAM alias: high view at {:#x}", RDRAM_HOST); break;
    case RelocMode::On:
      text += fmt::format(", relocated: RDRAM at {:#x}, stacks at {:#x}", RDRAM_HOST, STACK_WINDOW);
      break;
    case RelocMode::Strict: {
      auto heap = high_heap::reserve();
      if (heap.ok) text += fmt::format(", high heap at {:#x}", heap.base);
      else text += ", high heap: no free high range (the process heap serves)";
      text += fmt::format(", RDRAM strict: at {:#x}, stacks at {:#x}, low windows no-access", RDRAM_HOST, STACK_WINDOW);
      break;
    }
  }
  return fmt::format("memmap: RDRAM {:#x}..{:#x} (image check after the game module loads), {}", RDRAM_VBASE,
                     RDRAM_VBASE + RDRAM_SIZE, text);
}

}  // namespace kelo_game::memmap
