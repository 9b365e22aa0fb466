/*
 * Checks the address layout that memmap::init builds in each mode, by its summary line, its
 * published variables and the protections the kernel reports. Some tests run the whole program;
 * the others call init in the test process, after setting KELO_RELOC and occupying addresses to
 * force a fallback or a failure. Init reserves fixed addresses and the mode is read once, so tests
 * that call it need a process each. The death tests cover the reservations a mode cannot do
 * without.
 */
#include "kelo_base/panic.h"
#include "kelo_game/high_heap.h"
#include "kelo_game/memmap.h"
#include "kelo_platform/os/stack_window.h"
#include "kelo_sys/vm.h"
#include "maps.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace {

namespace mm = kelo_game::memmap;
namespace vm = kelo_sys::vm;
using memmap_test::protection_of;

// The part of the summary that is the same in every mode; the tests append what differs.
const std::string HEAD = "memmap: RDRAM 0x80000000..0x80800000 (image check after the game module loads), ";
constexpr std::uint64_t STRICT_HEAP = 0x10000000000;

// One occupied page is enough to make a reservation of any range around it fail. A failed
// assertion here returns only from this helper, not from the calling test.
void take(std::uint64_t addr) { ASSERT_TRUE(vm::reserve(addr, vm::PAGE_SIZE).ok()) << std::hex << addr; }

TEST(Program, PrintsTheSummaryOfEachMode) {
  struct Case {
    const char* reloc;  // nullptr: unset
    std::string tail;
  };
  const Case cases[] = {
      {nullptr, "reserved: stacks true, module true"},
      {"", "reserved: stacks true, module true"},
      {"off", "reserved: stacks true, module true"},
      {"on", "reserved: stacks true, module true, relocated: RDRAM at 0x720000000, stacks at 0x740000000"},
      {" 1 ", "reserved: stacks true, module true, relocated: RDRAM at 0x720000000, stacks at 0x740000000"},
      {"alias", "reserved: stacks true, module true, RDRAM alias: high view at 0x720000000"},
      {"strict",
       "reserved: stacks true, module true, high heap at 0x10000000000, RDRAM strict: at 0x720000000, stacks at "
       "0x740000000, low windows no-access"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> env;
    if (c.reloc) env.push_back(std::string("KELO_RELOC=") + c.reloc);
    auto run = memmap_test::run_zephlyn(env);
    // Start-up goes on past the map (to the ROM choice); the map's line is the second one.
    EXPECT_NE(run.exit_code, kelo::EXIT_PANIC) << (c.reloc ? c.reloc : "<unset>");
    // The leading newline means the summary is not the first line. The text compared runs from
    // just after it to the next newline, so extra words at the end of the line fail too.
    const std::size_t at = run.err.find("\nmemmap: ");
    ASSERT_NE(at, std::string::npos) << run.err;
    EXPECT_EQ(run.err.substr(at + 1, run.err.find('\n', at + 1) - at - 1), HEAD + c.tail);
  }
}

TEST(Program, InvalidModeEndsWithTheFault) {
  auto run = memmap_test::run_zephlyn({"KELO_RELOC=OFF"});
  EXPECT_EQ(run.exit_code, kelo::EXIT_PANIC);
  EXPECT_NE(run.err.find("\nKELO_RELOC=OFF: expected off, on, alias or strict\n"), std::string::npos) << run.err;
}

TEST(Windows, OffReservesTheConsoleWindows) {
  EXPECT_EQ(mm::init(), HEAD + "reserved: stacks true, module true");
  EXPECT_EQ(protection_of(0x80000000, 0x80800000), "rw-p");
  // No-access pages hold the addresses so that nothing else is mapped there; they are opened
  // later, as they are needed.
  EXPECT_EQ(protection_of(0x80800000, 0xA0000000), "---p");
  EXPECT_EQ(protection_of(0xB0000000, 0xC0000000), "---p");
  // In this mode the host address of RDRAM is its console address.
  EXPECT_EQ(mm::RDRAM_HOST, 0x80000000u);
  EXPECT_EQ(mm::STACK_WINDOW, 0x80800000u);
  EXPECT_TRUE(mm::STACK_WINDOW_RESERVED);
  EXPECT_EQ(mm::MODULE_WINDOW, 0xB0000000u);
  EXPECT_EQ(kelo_game::high_heap::base(), 0u);
  // RDRAM is ordinary zeroed memory.
  auto* rdram = reinterpret_cast<volatile std::uint8_t*>(0x80000000);
  // The last byte of the 8 MiB, so the window is shown to be usable to its end.
  EXPECT_EQ(rdram[0x7FFFFF], 0);
  rdram[0x7FFFFF] = 7;
  EXPECT_EQ(rdram[0x7FFFFF], 7);
}

TEST(Windows, OffWithoutTheOptionalWindows) {
  // A page inside the stack window, and below it the last page of the module window. In off mode
  // both windows are optional, so init reports false and goes on.
  take(0x80800000 + 0x1000000);
  take(0xBFFFF000);
  EXPECT_EQ(mm::init(), HEAD + "reserved: stacks false, module false");
  EXPECT_FALSE(mm::STACK_WINDOW_RESERVED);
  EXPECT_EQ(mm::MODULE_WINDOW, 0u);
}

TEST(Windows, OnSkipsATakenCandidate) {
  // Occupies the first RDRAM candidate. The next one is 0x100000000 higher, at 0x820000000, and
  // the stacks' own candidates are not affected.
  take(0x720000000);
  setenv("KELO_RELOC", "on", 1);
  EXPECT_EQ(mm::init(),
            HEAD + "reserved: stacks true, module true, relocated: RDRAM at 0x820000000, stacks at 0x740000000");
  EXPECT_EQ(mm::RDRAM_HOST, 0x820000000u);
  EXPECT_EQ(mm::STACK_WINDOW, 0x740000000u);
  EXPECT_EQ(protection_of(0x820000000, 0x820800000), "rw-p");
  EXPECT_EQ(protection_of(0x740000000, 0x740000000 + mm::STACK_WINDOW_SIZE), "---p");
  // The low RDRAM window stays unmapped; the low stack window is not reserved by On.
  EXPECT_EQ(protection_of(0x80000000, 0x80001000), "");
  EXPECT_EQ(protection_of(0x80800000, 0x80801000), "");
  EXPECT_EQ(protection_of(0xB0000000, 0xC0000000), "---p");
}

// Both views map the same shared memory, which the kernel shows as an "s" in the protection. The
// stacks stay at their console address in this mode.
TEST(Windows, AliasViewsShareTheirBytes) {
  setenv("KELO_RELOC", "alias", 1);
  EXPECT_EQ(mm::init(), HEAD + "reserved: stacks true, module true, RDRAM alias: high view at 0x720000000");
  ASSERT_EQ(mm::RDRAM_HOST, 0x720000000u);
  EXPECT_EQ(mm::STACK_WINDOW, 0x80800000u);
  EXPECT_EQ(protection_of(0x80000000, 0x80800000), "rw-s");
  EXPECT_EQ(protection_of(0x720000000, 0x720800000), "rw-s");
  EXPECT_EQ(protection_of(0x80800000, 0xA0000000), "---p");
  // Volatile forces real loads and stores; otherwise the compiler could assume that a write
  // through one view does not change what the other reads.
  auto* low = reinterpret_cast<volatile std::uint8_t*>(0x80000000);
  auto* high = reinterpret_cast<volatile std::uint8_t*>(mm::RDRAM_HOST);
  low[0x1234] = 0x5A;
  EXPECT_EQ(high[0x1234], 0x5A);
  // The second write goes the other way and to the last byte, so sharing is shown in both
  // directions and at the far end.
  high[0x7FFFFF] = 0xA5;
  EXPECT_EQ(low[0x7FFFFF], 0xA5);
}

TEST(Windows, StrictMakesTheLowWindowsInaccessible) {
  setenv("KELO_RELOC", "strict", 1);
  EXPECT_EQ(mm::init(), HEAD +
                            "reserved: stacks true, module true, high heap at 0x10000000000, RDRAM strict: at "
                            "0x720000000, stacks at 0x740000000, low windows no-access");
  // One range spans the old RDRAM and stack windows: an access through an untranslated console
  // address faults instead of reaching memory.
  EXPECT_EQ(protection_of(0x80000000, 0xA0000000), "---p");
  EXPECT_EQ(protection_of(0xB0000000, 0xC0000000), "---p");
  EXPECT_EQ(protection_of(0x720000000, 0x720800000), "rw-p");
  EXPECT_EQ(kelo_game::high_heap::base(), STRICT_HEAP);
  // The heap is committed as it is used: the first 4 MiB hold the allocations made since.
  auto* p = new char[100];
  EXPECT_EQ(protection_of(STRICT_HEAP, STRICT_HEAP + kelo_game::high_heap::COMMIT_STEP), "rw-p");
  // Beyond the first commit step the range is only reserved, so a large heap costs address space
  // and not memory.
  EXPECT_EQ(protection_of(STRICT_HEAP + kelo_game::high_heap::COMMIT_STEP, STRICT_HEAP + 0x100000000), "---p");
  delete[] p;
}

TEST(Windows, StrictWithoutAHeapRangeKeepsTheProcessHeap) {
  // Occupies the heap candidates at 0x10000000000 and its multiples up to 15; the line below takes
  // the four lower ones, which leaves none.
  for (std::uint64_t n = 1; n <= 15; ++n) take(n * 0x10000000000);
  for (std::uint64_t a : {0x2000000000, 0x3000000000, 0x4000000000, 0x5000000000}) take(a);
  setenv("KELO_RELOC", "strict", 1);
  EXPECT_EQ(mm::init(), HEAD +
                            "reserved: stacks true, module true, high heap: no free high range (the process heap "
                            "serves), RDRAM strict: at 0x720000000, stacks at 0x740000000, low windows no-access");
  // A missing heap range is not fatal even in strict mode: the base stays zero, and operator new
  // goes on using the process heap.
  EXPECT_EQ(kelo_game::high_heap::base(), 0u);
  auto* p = new char[100];
  EXPECT_FALSE(kelo_game::high_heap::contains(p));
  delete[] p;
}

TEST(Windows, LastHeapCandidate) {
  for (std::uint64_t n = 1; n <= 15; ++n) take(n * 0x10000000000);
  // Leaves out 0x5000000000, so this is the only candidate still free.
  for (std::uint64_t a : {0x2000000000, 0x3000000000, 0x4000000000}) take(a);
  auto r = kelo_game::high_heap::reserve();
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.base, 0x5000000000u);
  // A second call returns the existing reservation; it must not look for another range, as blocks
  // already refer to this one.
  auto again = kelo_game::high_heap::reserve();
  EXPECT_EQ(again.base, 0x5000000000u);
}

// A start-up that must end in a panic. The before step runs in the dying process, after the mode
// is set and ahead of init, and brings about the conflict.
struct FatalCase {
  const char* name;
  const char* reloc;
  std::function<void()> before;
  const char* message;  // a regular expression for the last line
};

// Occupies every high candidate of one window, given its first address, so that the search runs
// out.
void take_all(std::uint64_t first) {
  for (unsigned n = 0; n < mm::HIGH_CANDIDATES; ++n) take(first + n * mm::HIGH_STEP);
}

TEST(WindowsDeathTest, FailedRequiredReservationsAreFatal) {
  // The messages are regular expressions, hence the escaped parentheses. A page in the middle or
  // at the end of a window must fail it just as one at its start does.
  const FatalCase cases[] = {
      {"off rdram", "off", [] { take(0x80400000); },
       "could not map the RDRAM window at 0x80000000 \\(obtained 0x0: File exists\\)"},
      {"alias low view", "alias", [] { take(0x80000000); },
       "could not map the RDRAM window at 0x80000000: File exists"},
      {"alias high view", "alias", [] { take_all(mm::RDRAM_HIGH_FIRST); },
       "RDRAM alias: no free high address for the second view"},
      {"on rdram", "on", [] { take_all(mm::RDRAM_HIGH_FIRST); }, "RDRAM: no free high address"},
      {"strict old rdram", "strict", [] { take(0x807FF000); },
       "could not reserve the old RDRAM window at 0x80000000: File exists"},
      {"on stacks", "on", [] { take_all(mm::STACK_HIGH_FIRST); }, "stack window: no free high address"},
      {"strict old stacks", "strict", [] { take(0x9FFFF000); },
       "could not reserve the old stack window at 0x80800000: File exists"},
      {"stack already handed out", "on", [] { mm::STACK_NEXT_OFFSET = mm::STACK_SLOT_SIZE; },
       "stack window relocated after a stack was created"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs in a child process, so its occupied pages and environment do not reach the
    // next one. With noexcept, an escaping exception ends in the terminate handler.
    EXPECT_EXIT(
        [&]() noexcept {
          kelo::install_terminate_handler();
          setenv("KELO_RELOC", c.reloc, 1);
          c.before();
          mm::init();
        }(),
        ::testing::ExitedWithCode(kelo::EXIT_PANIC), std::string("\n") + c.message + "\n$");
  }
}

TEST(StackWindow, ReservesAtTheBaseAsked) {
  EXPECT_TRUE(kelo_platform::os::stack::reserve_window(0x1640000000));
  EXPECT_EQ(mm::STACK_WINDOW, 0x1640000000u);
  EXPECT_TRUE(mm::STACK_WINDOW_RESERVED);
  EXPECT_EQ(protection_of(0x1640000000, 0x1640000000 + mm::STACK_WINDOW_SIZE), "---p");
  // The same range again is taken now.
  mm::STACK_WINDOW_RESERVED = false;
  EXPECT_FALSE(kelo_platform::os::stack::reserve_window(0x1640000000));
  EXPECT_FALSE(mm::STACK_WINDOW_RESERVED);
}

TEST(StackWindowDeathTest, RefusesUnalignedBasesAndLateMoves) {
  EXPECT_EXIT(
      []() noexcept {
        kelo::install_terminate_handler();
        // 0x740008000 is a multiple of 32 KiB but not of 64 KiB, so page alignment alone is not
        // enough for a base.
        kelo_platform::os::stack::reserve_window(0x740008000);
      }(),
      ::testing::ExitedWithCode(kelo::EXIT_PANIC), "\nstack window base 0x740008000\n$");
  EXPECT_EXIT(
      []() noexcept {
        kelo::install_terminate_handler();
        // Imitates a stack already handed out. Moving the window then would leave that stack
        // outside it, so the move is refused even though the base is acceptable.
        mm::STACK_NEXT_OFFSET.fetch_add(mm::STACK_SLOT_SIZE);
        kelo_platform::os::stack::reserve_window(0x740000000);
      }(),
      ::testing::ExitedWithCode(kelo::EXIT_PANIC), "\nstack window relocated after a stack was created\n$");
}

}  // namespace
