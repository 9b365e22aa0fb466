#include "kelo_game/memmap.h"

#include "kelo_base/utf8.h"

#include "kelo_base/panic.h"
#include "kelo_game/high_heap.h"
#include "kelo_platform/os/stack_window.h"
#include "kelo_sys/env.h"
#include "kelo_sys/vm.h"

#include <fmt/format.h>

// The linker's symbols for the first byte of the executable's image and the end of its data.
extern "C" char __executable_start[];
extern "C" char _end[];

namespace kelo_game::memmap {

std::uint64_t RDRAM_HOST = RDRAM_VBASE;
std::uint64_t STACK_WINDOW = STACK_VBASE;
bool STACK_WINDOW_RESERVED = false;
constinit std::atomic<std::uint64_t> STACK_NEXT_OFFSET{0};
constinit std::array<std::atomic<std::uint64_t>, 8> STACK_SLOTS{};
std::uint64_t MODULE_WINDOW = 0;
bool VADDR_CHECKED = false;

namespace {

constinit std::atomic<bool> g_module_loaded{false};
constinit std::atomic<std::uint64_t> g_module_start{0};
constinit std::atomic<std::uint64_t> g_module_end{0};

// The value without leading and trailing white space; nothing when it is not valid UTF-8.
std::optional<std::string> trim_utf8(std::string_view s) {
  if (!kelo::is_utf8(s)) return std::nullopt;
  return std::string(kelo::trim_white_space(s));
}

std::uint64_t high_candidate(std::uint64_t first, unsigned n) { return first + n * HIGH_STEP; }

}  // namespace

ImageRange exe_image() {
  static const ImageRange range{reinterpret_cast<std::uintptr_t>(__executable_start),
                                reinterpret_cast<std::uintptr_t>(_end)};
  return range;
}

void set_module_range(std::uint64_t start, std::uint64_t end) {
  g_module_start.store(start, std::memory_order_relaxed);
  g_module_end.store(end, std::memory_order_relaxed);
  g_module_loaded.store(true, std::memory_order_release);
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> module_range() {
  if (!g_module_loaded.load(std::memory_order_acquire)) return std::nullopt;
  return std::pair{g_module_start.load(std::memory_order_relaxed), g_module_end.load(std::memory_order_relaxed)};
}

kelo::Result<RelocMode> parse_reloc(const std::optional<std::string>& value) {
  if (!value) return RelocMode::Off;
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
        kelo::panic(fmt::format("could not map the RDRAM window at {:#x} (obtained {:#x}: {})", RDRAM_VBASE,
                                p.obtained, p.error));
      return;
    }
    case RelocMode::Alias: {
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
      std::uint64_t host = 0;
      for (unsigned n = 0; n < HIGH_CANDIDATES && host == 0; ++n) {
        std::uint64_t c = high_candidate(RDRAM_HIGH_FIRST, n);
        if (vm::reserve_commit(c, RDRAM_SIZE).ok()) host = c;
      }
      if (strict) {
        auto low = vm::reserve(RDRAM_VBASE, RDRAM_SIZE);
        if (!low.ok())
          kelo::panic(fmt::format("could not reserve the old RDRAM window at {:#x}: {}", RDRAM_VBASE, low.error));
      }
      if (host == 0) kelo::panic("RDRAM: no free high address");
      RDRAM_HOST = host;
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
    case RelocMode::Off:
      break;
    case RelocMode::Alias:
      text += fmt::format(", RDRAM alias: high view at {:#x}", RDRAM_HOST);
      break;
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

bool is_c_visible(std::uint64_t p, std::uint64_t len) {
  std::uint64_t e;
  if (__builtin_add_overflow(p, len, &e)) return false;
  std::uint64_t w = STACK_WINDOW;
  if (w <= p && e <= w + STACK_SLOTS_SPAN) {
    std::uint64_t k = (p - w) / STACK_SLOT_SIZE;
    std::uint64_t s = w + k * STACK_SLOT_SIZE;
    if (p >= s + STACK_SLOT_RESERVE && e <= s + STACK_SLOT_SIZE &&
        ((STACK_SLOTS[k / 64].load(std::memory_order_acquire) >> (k % 64)) & 1))
      return true;
  }
  ImageRange exe = exe_image();
  if (exe.start <= p && e <= exe.end) return true;
  if (auto m = module_range(); m && m->first <= p && e <= m->second) return true;
  return false;
}

}  // namespace kelo_game::memmap
