#include "zephlyn/hle/memory.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "kelo_game/memmap.h"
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

}  // namespace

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
