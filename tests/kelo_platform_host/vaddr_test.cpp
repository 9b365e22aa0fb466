/*
 * Pins the translation between the C's 32-bit addresses and host pointers, in both directions.
 * With no regions registered it is the identity; registration then checks a list of regions, uses
 * it for the lookups and fills the one-region fast path (VMap), which is also copied into the
 * module's mirror. A strict flag decides whether an address outside the regions passes or faults.
 * Registration is accepted once and nothing here undoes it, so the tests that register cannot
 * share a process.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kelo_base/panic.h"
#include "kelo_game/memmap.h"
#include "kelo_platform/vaddr.h"
#include "support/fault.h"

namespace {

using kelo_platform::vaddr::Region;
using kelo_platform::vaddr::VMap;

using kelo_test::fault_of;

void* ptr(std::uint64_t a) { return reinterpret_cast<void*>(a); }

constexpr std::uint64_t HIGH_RDRAM = 0x720000000;
constexpr std::uint64_t HIGH_STACKS = 0x740000000;

// Each entry is host, vaddr, size. The first two regions are moved above 4 GB, the last two sit at
// their own vaddr. The second starts where the first ends (0x80000000 + 0x800000 = 0x80800000) and
// ends at 0xA0000000, which leaves a gap up to 0xB0000000 from which later tests take addresses
// that are in no region.
std::vector<Region> relocated() {
  return {{HIGH_RDRAM, 0x80000000u, 0x800000u},
          {HIGH_STACKS, 0x80800000u, 0x1F800000u},
          {0xB0000000u, 0xB0000000u, 0x100000u},
          {0xC0000000u, 0xC0000000u, 0x200000u}};
}

TEST(Vaddr, RegionDebugText) {
  EXPECT_EQ(kelo_platform::vaddr::debug_text(Region{HIGH_RDRAM, 0x80000000u, 0x800000u}),
            "Region { vbase: 2147483648, size: 8388608, host: 30601641984 }");
}

TEST(Vaddr, WithoutRegionsEveryTranslationIsTheIdentity) {
  EXPECT_EQ(kelo_to_host(0x80001234u), ptr(0x80001234u));
  EXPECT_EQ(kelo_to_host(0x1234u), ptr(0x1234u));
  EXPECT_EQ(kelo_to_vaddr(ptr(0xB0000010u)), 0xB0000010u);
  EXPECT_EQ(kelo_to_vaddr(ptr(0xFFFFFFFF80000000ull)), 0x80000000u);  // sign-extended 32-bit values
  EXPECT_EQ(osVirtualToPhysical(ptr(0x80001000u)), 0x1000u);
  EXPECT_EQ(osVirtualToPhysical(ptr(0x10u)), 0x80000010u);  // wraps
  EXPECT_EQ(fault_of([] { kelo_to_vaddr(ptr(0x720000010ull)); }),
            "host address 0x720000010 is in no C-visible region: the C would truncate it");
  const VMap m = kelo_platform::vaddr::vmap();
  EXPECT_EQ(m.host, 0u);
  // The identity is a single region of 4 GB that maps 0 to 0, so the size needs more than 32 bits.
  EXPECT_EQ(m.size, 0x100000000u);
  EXPECT_EQ(m.vbase, 0u);
}

TEST(Vaddr, RegistrationRefusesBrokenRegions) {
  const Region rdram{HIGH_RDRAM, 0x80000000u, 0x800000u};
  // The second case ends exactly at 4 GB (0xFFFFF000 + 0x1000 = 0x100000000) and is refused all
  // the same. In the fourth the host blocks are apart, but 0x807FF000 falls in the last 0x1000
  // bytes of rdram's vaddr range.
  const struct {
    std::vector<Region> list;
    std::string text;
  } cases[] = {
      {{{HIGH_RDRAM, 0x7FFF0000u, 0x1000u}},
       "vaddr region Region { vbase: 2147418112, size: 4096, host: 30601641984 }: must lie in 0x80000000..4 GB"},
      {{{HIGH_RDRAM, 0xFFFFF000u, 0x1000u}},
       "vaddr region Region { vbase: 4294963200, size: 4096, host: 30601641984 }: must lie in 0x80000000..4 GB"},
      {{{0x90000000u, 0x80000000u, 0x1000u}},
       "vaddr region Region { vbase: 2147483648, size: 4096, host: 2415919104 }: host block must lie above 4 GB "
       "(or at its vaddr)"},
      {{rdram, {HIGH_RDRAM + 0x10000000, 0x807FF000u, 0x2000u}},
       "vaddr regions Region { vbase: 2147483648, size: 8388608, host: 30601641984 } and Region { vbase: "
       "2155868160, size: 8192, host: 30870077440 } overlap"},
      // The vaddr ranges are apart, the host blocks meet: still refused.
      {{rdram, {HIGH_RDRAM + 0x7FF000, 0x90000000u, 0x2000u}},
       "vaddr regions Region { vbase: 2147483648, size: 8388608, host: 30601641984 } and Region { vbase: "
       "2415919104, size: 8192, host: 30610026496 } overlap"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fault_of([&] { kelo_platform::vaddr::register_regions(c.list); }), c.text);
  }
  EXPECT_TRUE(kelo_platform::vaddr::regions().empty());
  // Regions that touch without overlapping are accepted.
  EXPECT_EQ(fault_of([] { kelo_platform::vaddr::register_regions(relocated()); }), "(no fault)");
}

TEST(Vaddr, RegisteredRegionsTranslateBothWays) {
  alignas(8) unsigned char mirror[24];
  // The mirror is handed over before the regions exist: it gets the identity at once, and the
  // later registration has to rewrite it, which the second memcpy checks.
  kelo_platform::vaddr::set_module_vmap(mirror);
  VMap m;
  std::memcpy(&m, mirror, sizeof m);
  EXPECT_EQ(m.size, 0x100000000u) << "the module starts with the identity";

  kelo_platform::vaddr::register_regions(relocated());
  EXPECT_EQ(kelo_to_host(0x80000010u), ptr(HIGH_RDRAM + 0x10));
  EXPECT_EQ(kelo_to_host(0x807FFFFFu), ptr(HIGH_RDRAM + 0x7FFFFF));
  // One byte past the address above, yet in another host block: neighbours in vaddr space need not
  // be neighbours in host memory.
  EXPECT_EQ(kelo_to_host(0x80800000u), ptr(HIGH_STACKS));
  EXPECT_EQ(kelo_to_host(0xB0000040u), ptr(0xB0000040u));
  EXPECT_EQ(kelo_to_host(0xA0001000u), ptr(0xA0001000u)) << "outside every region, unchecked: as is";
  EXPECT_EQ(kelo_to_vaddr(ptr(HIGH_RDRAM + 5)), 0x80000005u);
  EXPECT_EQ(kelo_to_vaddr(ptr(HIGH_STACKS + 0x110000)), 0x80910000u);
  EXPECT_EQ(osVirtualToPhysical(ptr(HIGH_RDRAM + 0x400)), 0x400u);

  std::memcpy(&m, mirror, sizeof m);
  EXPECT_EQ(m.host, HIGH_RDRAM);
  EXPECT_EQ(m.size, 0x800000u);
  EXPECT_EQ(m.vbase, 0x80000000u);
  EXPECT_EQ(m.pad, 0u);

  EXPECT_EQ(fault_of([] { kelo_platform::vaddr::register_regions(relocated()); }),
            "vaddr regions are registered once, before the C runs");
}

TEST(Vaddr, FastPathIsTheFirstRegionWithoutRdram) {
  // No region starts at 0x80000000 here, so the order of the list decides: 0xB0000000 is taken
  // although 0x80800000 is lower.
  kelo_platform::vaddr::register_regions({{0xB0000000u, 0xB0000000u, 0x1000u}, {HIGH_STACKS, 0x80800000u, 0x1000u}});
  const VMap m = kelo_platform::vaddr::vmap();
  EXPECT_EQ(m.host, 0xB0000000u);
  EXPECT_EQ(m.vbase, 0xB0000000u);
  EXPECT_EQ(m.size, 0x1000u);
}

TEST(Vaddr, CheckedTranslationsRefuseWhatTheCCannotSee) {
  kelo_platform::vaddr::register_regions(relocated());
  kelo_game::memmap::VADDR_CHECKED = true;
  EXPECT_EQ(kelo_to_vaddr(ptr(0x12345u)), 0x12345u) << "small integers pass";
  EXPECT_EQ(kelo_to_host(0x1234u), ptr(0x1234u));
  // No host block holds this pointer (RDRAM's starts at 0x720000000); it passes because its value
  // lies in a region's vaddr range.
  EXPECT_EQ(kelo_to_vaddr(ptr(0x80000010u)), 0x80000010u) << "already a vaddr";
  EXPECT_EQ(fault_of([] { kelo_to_host(0xA0001000u); }),
            "KELO_PTR(0xa0001000): vaddr in no C-visible region (strict mode; the backtrace names the C site)");
  EXPECT_EQ(fault_of([] { kelo_to_vaddr(ptr(0xA0000000u)); }),
            "KELO_U32(0xa0000000): host address in no C-visible region (strict mode; the backtrace names the C site)");
  EXPECT_EQ(fault_of([] { kelo_to_vaddr(ptr(0x900000000ull)); }),
            "KELO_U32(0x900000000): host address in no C-visible region (strict mode; the backtrace names the C site)");
  kelo_game::memmap::VADDR_CHECKED = false;
}

}  // namespace
