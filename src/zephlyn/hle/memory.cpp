#include "zephlyn/hle/memory.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "kelo_game/memmap.h"
#include "kelo_platform/guest.h"
#include "kelo_platform/vaddr.h"

namespace zephlyn::hle {
namespace {

std::atomic<bool> g_unmapped_reported{false};

// The host pointer of [address, address + n) when the host may read it, else null (reported once).
const std::uint8_t* readable(std::uint32_t address, std::size_t n) {
  const std::uint64_t host = game_host_address(address);
  const std::uint64_t rdram = kelo_game::memmap::RDRAM_HOST;
  std::uint64_t end;
  const bool overflow = __builtin_add_overflow(host, n, &end);
  if (!overflow && host >= rdram && end <= rdram + kelo_game::memmap::RDRAM_SIZE)
    return reinterpret_cast<const std::uint8_t*>(host);
  if (!overflow && kelo_game::memmap::is_c_visible(host, n)) return reinterpret_cast<const std::uint8_t*>(host);
  if (!g_unmapped_reported.exchange(true)) {
    const std::string line = fmt::format("[hle] display list read unmapped {:#x} (+{:#x}); zeros\n", host, n);
    std::fputs(line.c_str(), stderr);
  }
  return nullptr;
}

// Console addresses around `address` that translate by one offset: `down` bytes below it and `up`
// bytes from it on (it included), and the host address it translates to.
struct Stretch {
  std::uint64_t down = 0, up = 0;
  std::uint64_t host = 0;
};

// The bytes from a up to the block [base, base + size) (which does not hold a) and back down to its
// end, in 32-bit wrapping arithmetic: how far a stretch around a may reach without entering it.
void keep_out(Stretch& s, std::uint32_t a, std::uint32_t base, std::uint64_t size) {
  if (size == 0) return;
  s.up = std::min<std::uint64_t>(s.up, static_cast<std::uint32_t>(base - a));
  s.down = std::min<std::uint64_t>(s.down, static_cast<std::uint32_t>(a - base - static_cast<std::uint32_t>(size)));
}

// The translation of game_host_address as one straight stretch around address: the fast path, then
// the registered regions (outside the fast path), then the identity outside both.
Stretch translation(std::uint32_t address) {
  const kelo_platform::vaddr::VMap fast = kelo_platform::vaddr::vmap();
  const std::uint64_t fast_size = std::min<std::uint64_t>(fast.size, 0x100000000ull);
  const std::uint32_t off = address - fast.vbase;
  if (off < fast_size) return {off, fast_size - off, fast.host + off};
  const auto regions = kelo_platform::vaddr::regions();
  for (const kelo_platform::vaddr::Region& r : regions) {
    const std::uint32_t o = address - r.vbase;
    if (o >= r.size) continue;
    Stretch s{o, std::uint64_t{r.size} - o, r.host + o};
    keep_out(s, address, fast.vbase, fast_size);
    return s;
  }
  Stretch s{address, 0x100000000ull - address, address};
  keep_out(s, address, fast.vbase, fast_size);
  for (const kelo_platform::vaddr::Region& r : regions) keep_out(s, address, r.vbase, r.size);
  return s;
}

}  // namespace

kelo_gfx::memory::DirectRange GameMemory::direct(std::uint32_t address) {
  Stretch s = translation(address);
  // the readable block that holds the host address: RDRAM, the executable's image or the module's
  std::uint64_t lo = kelo_game::memmap::RDRAM_HOST, hi = lo + kelo_game::memmap::RDRAM_SIZE;
  if (s.host < lo || s.host >= hi) {
    const kelo_platform::os::stack::ImageRange exe = kelo_platform::os::stack::exe_image();
    const auto module = kelo_platform::os::stack::module_range();
    if (s.host >= exe.start && s.host < exe.end) {
      lo = exe.start;
      hi = exe.end;
    } else if (module && s.host >= module->first && s.host < module->second) {
      lo = module->first;
      hi = module->second;
    } else {
      return {};
    }
  }
  s.down = std::min(s.down, s.host - lo);
  s.up = std::min(s.up, hi - s.host);
  const std::uint64_t size = std::min<std::uint64_t>(s.down + s.up, 0xFFFFFFFFu);
  return {reinterpret_cast<const std::uint8_t*>(s.host - s.down), static_cast<std::uint32_t>(address - s.down),
          static_cast<std::uint32_t>(size), true};
}

std::uint64_t game_host_address(std::uint32_t address) {
  const kelo_platform::vaddr::VMap fast = kelo_platform::vaddr::vmap();
  const std::uint32_t off = address - fast.vbase;
  if (off < fast.size) return fast.host + off;
  for (const kelo_platform::vaddr::Region& r : kelo_platform::vaddr::regions()) {
    const std::uint32_t o = address - r.vbase;
    if (o < r.size) return r.host + o;
  }
  return address;
}

std::uint32_t GameMemory::read_u32(std::uint32_t address) {
  const std::uint8_t* p = readable(address, 4);
  if (!p) return 0;
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void GameMemory::read_halves(std::uint32_t address, std::span<std::uint8_t> out) {
  read_bytes(address, out);
  for (std::size_t i = 0; i + 1 < out.size(); i += 2) std::swap(out[i], out[i + 1]);
}

void GameMemory::read_bytes(std::uint32_t address, std::span<std::uint8_t> out) {
  if (out.empty()) return;
  const std::uint8_t* p = readable(address, out.size());
  if (!p) {
    std::memset(out.data(), 0, out.size());
    return;
  }
  std::memcpy(out.data(), p, out.size());
}

}  // namespace zephlyn::hle
