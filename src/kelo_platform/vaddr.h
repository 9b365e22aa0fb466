// Translation between the C code's 32-bit console addresses ("vaddrs", bit 31 set for RAM) and host
// addresses.
//
// In the default address-space mode no region is registered and every translation is the identity.
// The relocating modes register their regions once, before any C code runs; from then on a vaddr in
// a region maps to its host block. `VMap` is the one-region fast path (the RDRAM region) that the
// module keeps a copy of in its `kelo_vmap`, so that the C code translates RDRAM addresses inline.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kelo_platform::vaddr {

// Host address of RDRAM: 0x80000000 until the address map relocates it (the high view in Alias).
extern std::uint64_t RDRAM_HOST;
// The console-address regions are registered and checked (modes On and Strict).
extern bool VADDR_CHECKED;

// One C-visible host block.
struct Region {
  std::uint64_t host;   // host address of the block
  std::uint32_t vbase;  // vaddr of its first byte
  std::uint32_t size;   // bytes
};
// "Region { vbase: .., size: .., host: .. }" with decimal values.
std::string debug_text(const Region& r);

// The one-region fast path; the same layout as the module's kelo_vmap.
struct VMap {
  std::uint64_t host = 0;
  std::uint64_t size = 0x100000000ull;
  std::uint32_t vbase = 0;
  std::uint32_t pad = 0;
};
static_assert(sizeof(VMap) == 24);

// Registers the regions, once, before the C code runs. Every broken rule (a vaddr range outside
// 0x80000000..4 GB, a host block below 4 GB that is not at its vaddr, two overlapping regions, a
// second registration) is fatal.
void register_regions(std::vector<Region> regions);

// The registered regions (empty until registration) and the fast path.
std::span<const Region> regions();
VMap vmap();

// The module's kelo_vmap: recorded once the module is loaded; the current VMap is copied into it
// now and again at registration.
void set_module_vmap(void* kelo_vmap);

// The host-table translations, under C++ names.
void* to_host(std::uint32_t vaddr);
std::uint32_t to_vaddr(const void* host);

}  // namespace kelo_platform::vaddr

extern "C" {
// vaddr → host pointer; a vaddr in no region is taken as a host address (fatal in strict mode when
// bit 31 is set).
void* kelo_to_host(std::uint32_t vaddr);
// host pointer → vaddr; fatal when the pointer cannot be seen by the C code.
std::uint32_t kelo_to_vaddr(const void* host);
// host pointer → physical address: the vaddr less 0x80000000 (wrapping).
std::uint32_t osVirtualToPhysical(const void* host);
}
