// Region registration after a load in the relocating modes, and the image check there.
#include <dlfcn.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "kelo_base/panic.h"
#include "kelo_game/dylib.h"
#include "kelo_game/memmap.h"
#include "kelo_platform/vaddr.h"
#include "support/fault.h"
#include "test_lookup.h"

namespace {

using kelo_platform::vaddr::Region;

using kelo_test::fault_of;

// Imports are bound through test_lookup, so an entry without a host function yet gets a trap and
// does not stop the load. A false return means the load failed, and the callers assert on it.
bool load_fixture() {
  return kelo_game::dylib::load(KELO_FIXTURES "/ok/kelogame.so", &kelo_test::test_lookup).has_value();
}

TEST(Regions, OffRegistersNothing) {
  // The mode is read from the environment once per process, so it must be settled before init, and
  // each test here needs a process of its own.
  unsetenv("KELO_RELOC");
  kelo_game::memmap::init();
  ASSERT_TRUE(load_fixture());
  kelo_game::memmap::register_regions();
  EXPECT_TRUE(kelo_platform::vaddr::regions().empty());
  EXPECT_FALSE(kelo_game::memmap::VADDR_CHECKED);
  // With no region registered, a console address is its own host pointer.
  EXPECT_EQ(kelo_to_host(0x80001234u), reinterpret_cast<void*>(0x80001234u));
}

TEST(Regions, RelocatedModeRegistersRdramStacksModuleAndExe) {
  setenv("KELO_RELOC", "on", 1);
  kelo_game::memmap::init();
  ASSERT_TRUE(load_fixture());
  EXPECT_EQ(fault_of([] { (void)kelo_game::memmap::check_image(); }), "(no fault)");
  kelo_game::memmap::register_regions();
  EXPECT_TRUE(kelo_game::memmap::VADDR_CHECKED);

  const auto* m = kelo_game::dylib::game_module();
  const auto exe = kelo_game::memmap::exe_image();
  const auto regions = kelo_platform::vaddr::regions();
  ASSERT_EQ(regions.size(), 4u);
  const std::uint64_t rdram = kelo_game::memmap::RDRAM_HOST;
  // A host base above 32 bits cannot be confused with a console address.
  EXPECT_GT(rdram, 0xFFFFFFFFu);
  // Each entry is host base, console base and size, in the order of registration. The stacks'
  // 0x1F800000 bytes from 0x80800000 end at 0xA0000000.
  const Region want[] = {
      {rdram, 0x80000000u, 0x800000u},
      {kelo_game::memmap::STACK_WINDOW, 0x80800000u, 0x1F800000u},
      {m->image_start, 0xB0000000u, static_cast<std::uint32_t>(m->image_end - m->image_start)},
      {exe.start, 0xC0000000u, static_cast<std::uint32_t>(exe.end - exe.start)},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(kelo_platform::vaddr::debug_text(regions[i]), kelo_platform::vaddr::debug_text(want[i]));
  }
  // The module's copy of the fast path is the RDRAM region.
  void* h = dlopen(KELO_FIXTURES "/ok/kelogame.so", RTLD_NOW | RTLD_NOLOAD);
  // RTLD_NOLOAD yields a handle only if the module is already loaded, so this inspects the loaded
  // copy and never maps a second one.
  ASSERT_NE(h, nullptr);
  const auto* vmap = static_cast<const kelo_platform::vaddr::VMap*>(dlsym(h, "kelo_vmap"));
  dlclose(h);
  ASSERT_NE(vmap, nullptr);
  EXPECT_EQ(vmap->host, rdram);
  EXPECT_EQ(vmap->size, 0x800000u);
  EXPECT_EQ(vmap->vbase, 0x80000000u);
  EXPECT_EQ(kelo_to_host(0x80000010u), reinterpret_cast<void*>(rdram + 0x10));
  EXPECT_EQ(kelo_to_vaddr(reinterpret_cast<void*>(rdram + 0x10)), 0x80000010u);
  // The module sits at its console address, so its translation changes nothing.
  EXPECT_EQ(kelo_to_host(0xB0000000u), reinterpret_cast<void*>(0xB0000000u));

  EXPECT_EQ(fault_of([] { kelo_game::memmap::register_regions(); }),
            "vaddr regions are registered once, before the C runs");
}

TEST(Regions, RelocatedModeNeedsTheModuleFirst) {
  setenv("KELO_RELOC", "on", 1);
  kelo_game::memmap::init();
  // No load happened, so there is no module image to take a region from.
  EXPECT_EQ(fault_of([] { kelo_game::memmap::register_regions(); }), "KELO_RELOC: register regions after dylib::load");
}

}  // namespace
