#include "kelo_platform/guest.h"

#include <cstring>

#include "kelo_game/memmap.h"
#include "kelo_platform/vaddr.h"

namespace kelo_platform::os::stack {

namespace {

constexpr std::uint64_t RDRAM_SIZE = 0x800000;
constexpr std::uint64_t SLOT_SIZE = 0x110000;
constexpr std::uint64_t SLOTS_SPAN = 474 * SLOT_SIZE;
constexpr std::uint64_t SLOT_RESERVE = 0x10000;

// A physical RAM address to its host address: the region that holds its vaddr, else the vaddr.
std::uint64_t host_of(std::uint32_t address) {
  const std::uint32_t v = address + 0x80000000u;
  for (const auto& r : vaddr::regions()) {
    if (v - r.vbase < r.size) return r.host + (v - r.vbase);
  }
  return v;
}

bool in_rdram(std::uint64_t h, std::uint64_t len) {
  const std::uint64_t base = kelo_game::memmap::RDRAM_HOST;
  return h >= base && len <= RDRAM_SIZE && h - base <= RDRAM_SIZE - len;
}

bool in_live_stack(std::uint64_t h, std::uint64_t len) {
  const std::uint64_t window = kelo_game::memmap::STACK_WINDOW;
  if (h < window || h - window > SLOTS_SPAN || len > SLOTS_SPAN - (h - window)) return false;
  const std::uint64_t k = (h - window) / SLOT_SIZE;
  const std::uint64_t s = window + k * SLOT_SIZE;
  if (h < s + SLOT_RESERVE || h + len > s + SLOT_SIZE) return false;
  return (kelo_game::memmap::STACK_SLOTS[k / 64].load(std::memory_order_acquire) >> (k % 64)) & 1;
}

void record(GuestFault& fault, std::uint32_t address, std::uint64_t length) {
  if (!fault.faulted) fault = GuestFault{true, address, length};
}

}  // namespace

void write_guest_u16s(GuestFault& fault, std::uint32_t address, const std::uint16_t* src, std::uint64_t n) {
  const std::uint64_t h = host_of(address);
  const std::uint64_t len = 2 * n;
  if (!in_rdram(h, len) && !in_live_stack(h, len)) {
    record(fault, address, len);
    return;
  }
  if (len) std::memcpy(reinterpret_cast<void*>(h), src, len);
}

std::array<std::uint8_t, 32> read_guest_32_bytes(GuestFault& fault, std::uint32_t address) {
  std::array<std::uint8_t, 32> out{};
  const std::uint64_t h = host_of(address);
  if (!in_rdram(h, 32) && !kelo_game::memmap::is_c_visible(h, 32)) {
    record(fault, address, 32);
    return out;
  }
  std::memcpy(out.data(), reinterpret_cast<const void*>(h), 32);
  return out;
}

}  // namespace kelo_platform::os::stack
