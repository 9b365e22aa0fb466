/*
 * Checks the page-level memory calls and the environment helpers against what the kernel and the
 * process environment report. The memory tests ask for a range that was just free, place a block
 * there, then compare the protection listed in /proc/self/maps and the bytes read back through raw
 * pointers. Blocks are placed at exact addresses, so each test releases its ranges at the end. The
 * environment tests set the variables first and then look at both the return value and what the
 * variable holds afterwards.
 */
#include "kelo_sys/vm.h"
#include "kelo_sys/env.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/socket_file.h"
#include "zephlyn_sys/temp_dir.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace {

namespace vm = kelo_sys::vm;

constexpr std::uint64_t SIZE = 16 * vm::PAGE_SIZE;

// A free range of the address space to place blocks at exactly.
std::uint64_t free_range(std::uint64_t size) {
  // Reserving and releasing at once leaves an address that was free a moment ago, not one that is
  // held. Callers place their block before asking for another range, or the same address could
  // come back twice.
  auto p = vm::reserve_anywhere(size);
  EXPECT_TRUE(p.ok()) << p.error;
  EXPECT_TRUE(vm::release(p.obtained, size));
  return p.obtained;
}

// The protection of the mapping that holds addr ("rw-p", ...), or "" when nothing is mapped there.
std::string protection_at(std::uint64_t addr) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::uint64_t a, b;
    char perms[8] = {};
    // The end of a mapping is exclusive: an address equal to b belongs to the next line, if to
    // any. A line counts only when all three fields were read.
    if (std::sscanf(line.c_str(), "%" SCNx64 "-%" SCNx64 " %7s", &a, &b, perms) == 3 && a <= addr && addr < b)
      return perms;
  }
  return "";
}

// Volatile makes each access really happen, so a read through one view is not answered from what
// the compiler assumes about memory.
volatile std::uint8_t* bytes(std::uint64_t a) { return reinterpret_cast<volatile std::uint8_t*>(a); }

TEST(Vm, ReserveCommitProtectDecommitRelease) {
  std::uint64_t a = free_range(SIZE);
  auto r = vm::reserve(a, SIZE);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.obtained, a);
  EXPECT_EQ(protection_at(a), "---p");
  // Commits pages 1 and 2 of the 16, so page 0 must still show as reserved only.
  ASSERT_TRUE(vm::commit(a + vm::PAGE_SIZE, 2 * vm::PAGE_SIZE));
  EXPECT_EQ(protection_at(a), "---p");
  EXPECT_EQ(protection_at(a + vm::PAGE_SIZE), "rw-p");
  bytes(a + vm::PAGE_SIZE)[5] = 42;
  ASSERT_TRUE(vm::protect(a + vm::PAGE_SIZE, vm::PAGE_SIZE, vm::Access::Guard));
  EXPECT_EQ(protection_at(a + vm::PAGE_SIZE), "---p");
  ASSERT_TRUE(vm::protect(a + vm::PAGE_SIZE, vm::PAGE_SIZE, vm::Access::ReadWrite));
  EXPECT_EQ(bytes(a + vm::PAGE_SIZE)[5], 42);  // protection keeps the contents
  ASSERT_TRUE(vm::decommit(a + vm::PAGE_SIZE, vm::PAGE_SIZE));
  EXPECT_EQ(protection_at(a + vm::PAGE_SIZE), "---p");
  ASSERT_TRUE(vm::commit(a + vm::PAGE_SIZE, vm::PAGE_SIZE));
  EXPECT_EQ(bytes(a + vm::PAGE_SIZE)[5], 0);  // decommitted memory comes back zeroed
  ASSERT_TRUE(vm::release(a, SIZE));
  EXPECT_EQ(protection_at(a), "");
}

TEST(Vm, ExactPlacementRefusesATakenRange) {
  std::uint64_t a = free_range(SIZE);
  auto first = vm::reserve_commit(a, SIZE);
  ASSERT_TRUE(first.ok()) << first.error;
  bytes(a)[0] = 9;
  // The first attempt starts 4 pages in and is 16 long, so it shares 12 pages with the block and
  // runs 4 past its end; the second lies wholly inside it.
  for (auto second : {vm::reserve(a + 4 * vm::PAGE_SIZE, SIZE), vm::reserve_commit(a, vm::PAGE_SIZE)}) {
    EXPECT_FALSE(second.ok());
    EXPECT_EQ(second.obtained, 0u);
    EXPECT_EQ(second.error, "File exists");
  }
  EXPECT_EQ(bytes(a)[0], 9);  // the first block is untouched
  auto odd = vm::reserve(a + 1, vm::PAGE_SIZE);
  EXPECT_FALSE(odd.ok());
  EXPECT_EQ(odd.error, "Invalid argument");
  EXPECT_TRUE(vm::release(a, SIZE));
  EXPECT_FALSE(vm::commit(a + 1, vm::PAGE_SIZE));
}

TEST(Vm, SharedSectionViewsShowTheSameBytes) {
  auto section = vm::SharedSection::create("kelo-test", SIZE);
  ASSERT_TRUE(section) << section.error();
  std::uint64_t a = free_range(SIZE);
  auto va = section->map(a);
  // Looked for only after the first view is mapped, so the two ranges cannot overlap.
  std::uint64_t b = free_range(SIZE);
  auto vb = section->map(b);
  ASSERT_TRUE(va.ok()) << va.error;
  ASSERT_TRUE(vb.ok()) << vb.error;
  EXPECT_EQ(protection_at(a), "rw-s");
  bytes(a)[100] = 0x11;
  EXPECT_EQ(bytes(b)[100], 0x11);
  bytes(b)[SIZE - 1] = 0x22;
  EXPECT_EQ(bytes(a)[SIZE - 1], 0x22);
  EXPECT_EQ(section->map(a).error, "File exists");
  // The views outlive the section's handle.
  { auto gone = std::move(*section); }
  // The handle was destroyed at the closing brace above; a mapping keeps its shared pages alive
  // without it.
  bytes(a)[7] = 0x33;
  EXPECT_EQ(bytes(b)[7], 0x33);
  EXPECT_FALSE(section->map(b + SIZE).ok());  // a moved-from section maps nothing
  EXPECT_TRUE(vm::release(a, SIZE));
  EXPECT_TRUE(vm::release(b, SIZE));
}

TEST(Env, GetAndIsSet) {
  setenv("KELO_TEST_ENV_VALUE", " a b ", 1);
  unsetenv("KELO_TEST_ENV_UNSET");
  EXPECT_EQ(kelo_sys::env::get("KELO_TEST_ENV_VALUE"), " a b ");
  EXPECT_EQ(kelo_sys::env::get("KELO_TEST_ENV_UNSET"), std::nullopt);
  setenv("KELO_TEST_ENV_EMPTY", "", 1);
  EXPECT_TRUE(kelo_sys::env::is_set("KELO_TEST_ENV_EMPTY"));
  EXPECT_FALSE(kelo_sys::env::is_set("KELO_TEST_ENV_UNSET"));
}

// The session bus is named as one that no library reaches only where none is found: no address named
// (or an empty one) and no socket of the user's own bus in the runtime folder.
TEST(Env, NoSessionBusIsNamedOnlyWhereTheLibrariesWouldLaunchOne) {
  enum class Bus { None, Socket, File };
  const struct Case {
    const char* what;
    std::optional<std::string> address;
    bool runtime_dir;
    Bus bus;
    bool named;
  } cases[] = {
      {"an address named", "unix:path=/run/x/bus", true, Bus::None, false},
      {"no address, no runtime folder", std::nullopt, false, Bus::None, true},
      {"an empty address", "", false, Bus::None, true},
      {"no address, the user's bus", std::nullopt, true, Bus::Socket, false},
      {"an empty address, the user's bus", "", true, Bus::Socket, false},
      {"no address, no bus in the runtime folder", std::nullopt, true, Bus::None, true},
      {"no address, a file where the bus would be", std::nullopt, true, Bus::File, true},
  };
  for (const Case& c : cases) {
    zephlyn_test::TempDir runtime;
    if (c.bus == Bus::Socket) {
      ASSERT_TRUE(kelo_test::make_socket_file(runtime / "bus")) << c.what;
    } else if (c.bus == Bus::File) {
      std::ofstream(runtime / "bus") << "x";
    }
    // A missing address is passed as a null pointer and an empty one as "", which keeps the two
    // cases apart.
    kelo_test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", c.address ? c.address->c_str() : nullptr);
    kelo_test::ScopedEnv folder("XDG_RUNTIME_DIR", c.runtime_dir ? runtime.path().c_str() : nullptr);
    EXPECT_EQ(kelo_sys::env::name_no_session_bus(), c.named) << c.what;
    // Where nothing is named the variable must be left as it was: with the user's bus present, an
    // empty address stays empty and an absent one stays absent.
    EXPECT_EQ(kelo_sys::env::get("DBUS_SESSION_BUS_ADDRESS"), c.named ? kelo_sys::env::NO_SESSION_BUS : c.address)
        << c.what;
  }
}

}  // namespace
