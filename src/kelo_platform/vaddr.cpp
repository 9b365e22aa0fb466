/*
 * Maps 32-bit console addresses to host pointers and back by searching a short list of registered
 * regions. register_regions checks the list, stores it and derives the one-region VMap, which is
 * also copied into the module's own structure once its address is known. Addresses outside the
 * regions pass through unchanged where they fit in 32 bits, unless VADDR_CHECKED asks for a panic.
 * Registration must finish before other threads translate, because g_regions and g_vmap are read
 * without a lock.
 */
#include "kelo_platform/vaddr.h"

#include <fmt/format.h>

#include <atomic>
#include <cstring>

#include "kelo_base/panic.h"

namespace kelo_platform::vaddr {

std::uint64_t RDRAM_HOST = 0x80000000;
bool VADDR_CHECKED = false;

namespace {

// Written once at registration, before any C code runs; read without locks afterwards.
std::vector<Region> g_regions;
std::atomic<bool> g_registered{false};
// Until registration this is the default VMap, with host 0, vbase 0 and size 4 GB, which maps an
// address to itself.
VMap g_vmap;
std::atomic<VMap*> g_module_vmap{nullptr};

bool vaddr_checked() { return VADDR_CHECKED; }

bool ranges_meet(std::uint64_t a, std::uint64_t b, std::uint64_t size_a, std::uint64_t size_b) {
  // The ranges are half-open, so blocks that merely touch do not meet, such as 0x80000000 and
  // 0x80800000 with size 0x800000. The 64-bit parameters keep the vaddr sums from wrapping.
  return a < b + size_b && b < a + size_a;
}

}  // namespace

std::string debug_text(const Region& r) {
  return fmt::format("Region {{ vbase: {}, size: {}, host: {} }}", r.vbase, r.size, r.host);
}

void register_regions(std::vector<Region> list) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Region& r = list[i];
    std::uint32_t end;
    if ((r.vbase & 0x80000000u) == 0 || __builtin_add_overflow(r.vbase, r.size, &end)) {
      kelo::panic(fmt::format("vaddr region {}: must lie in 0x80000000..4 GB", debug_text(r)));
    }
    if (!(r.host > 0xFFFFFFFFull || r.host == r.vbase)) {
      kelo::panic(fmt::format("vaddr region {}: host block must lie above 4 GB (or at its vaddr)", debug_text(r)));
    }
    for (std::size_t j = 0; j < i; ++j) {
      const Region& e = list[j];
      if (ranges_meet(e.vbase, r.vbase, e.size, r.size) || ranges_meet(e.host, r.host, e.size, r.size)) {
        kelo::panic(fmt::format("vaddr regions {} and {} overlap", debug_text(e), debug_text(r)));
      }
    }
  }
  VMap next;
  if (!list.empty()) {
    // The fast path holds a single region: the one based at 0x80000000 if there is one, else the
    // first in the list.
    const Region* pick = &list.front();
    for (const Region& r : list) {
      if (r.vbase == 0x80000000u) {
        pick = &r;
        break;
      }
    }
    next = VMap{pick->host, pick->size, pick->vbase, 0};
  }
  // Comes after the checks but before the stores, so a second call stops without touching the
  // registered list.
  if (g_registered.exchange(true)) kelo::panic("vaddr regions are registered once, before the C runs");
  g_regions = std::move(list);
  g_vmap = next;
  if (VMap* m = g_module_vmap.load(std::memory_order_acquire)) std::memcpy(m, &g_vmap, sizeof(VMap));
}

std::span<const Region> regions() { return g_regions; }
VMap vmap() { return g_vmap; }

void set_module_vmap(void* kelo_vmap) {
  auto* m = static_cast<VMap*>(kelo_vmap);
  g_module_vmap.store(m, std::memory_order_release);
  // Together with the copy in register_regions this lets the module be recorded before or after
  // registration; a null pointer just clears the record.
  if (m) std::memcpy(m, &g_vmap, sizeof(VMap));
}

void* to_host(std::uint32_t a) {
  for (const Region& r : g_regions) {
    // Unsigned wrapping lets one comparison test both ends: with vbase 0x80000000, the address
    // 0x7FFFFFFF gives 0xFFFFFFFF, which is not below the size.
    const std::uint32_t off = a - r.vbase;
    if (off < r.size) return reinterpret_cast<void*>(r.host + off);
  }
  if (vaddr_checked() && (a & 0x80000000u)) {
    kelo::panic(
        fmt::format("KELO_PTR({:#x}): vaddr in no C-visible region (strict mode; the backtrace names the C site)", a));
  }
  return reinterpret_cast<void*>(std::uintptr_t{a});
}

std::uint32_t to_vaddr(const void* host) {
  const auto p = reinterpret_cast<std::uint64_t>(host);
  for (const Region& r : g_regions) {
    const std::uint64_t off = p - r.host;
    if (off < r.size) return r.vbase + static_cast<std::uint32_t>(off);
  }
  if (vaddr_checked()) {
    if (p < 0x80000000ull) return static_cast<std::uint32_t>(p);
    // A pointer below 4 GB may already hold a vaddr; it is accepted unchanged if that vaddr lies
    // in a region.
    if (p < 0x100000000ull) {
      for (const Region& r : g_regions) {
        if (static_cast<std::uint32_t>(p) - r.vbase < r.size) return static_cast<std::uint32_t>(p);
      }
    }
    kelo::panic(fmt::format(
        "KELO_U32({:#x}): host address in no C-visible region (strict mode; the backtrace names the C site)", p));
  }
  const std::uint64_t upper = p >> 32;
  // Upper bits all ones are what sign extension of a 32-bit address with bit 31 set gives:
  // 0xFFFFFFFF80001000 becomes 0x80001000.
  if (upper == 0 || upper == 0xFFFFFFFFull) return static_cast<std::uint32_t>(p);
  kelo::panic(fmt::format("host address {:#x} is in no C-visible region: the C would truncate it", p));
}

}  // namespace kelo_platform::vaddr

extern "C" void* kelo_to_host(std::uint32_t vaddr) { return kelo_platform::vaddr::to_host(vaddr); }
extern "C" std::uint32_t kelo_to_vaddr(const void* host) { return kelo_platform::vaddr::to_vaddr(host); }
extern "C" std::uint32_t osVirtualToPhysical(const void* host) {
  return kelo_platform::vaddr::to_vaddr(host) - 0x80000000u;
}
