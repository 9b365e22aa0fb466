/*
 * Checks which address ranges count as visible to the C code: the usable part of a live stack
 * slot, the executable, and the module once its range is set. The stack answer depends on the
 * shared slot bitmap and on the current window base, which the tests write directly. That state
 * persists, so each test assumes a fresh process.
 */
#include "kelo_game/memmap.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

namespace mm = kelo_game::memmap;

// One bit per slot, 64 to a word: slot 64 is bit 0 of word 1, and slot 473 is bit 25 of word 7.
void set_slot(std::uint64_t k, bool live) {
  if (live) mm::STACK_SLOTS[k / 64].fetch_or(std::uint64_t{1} << (k % 64));
  else mm::STACK_SLOTS[k / 64].fetch_and(~(std::uint64_t{1} << (k % 64)));
}

std::uint64_t slot(std::uint64_t k) { return mm::STACK_WINDOW + k * mm::STACK_SLOT_SIZE; }

TEST(CVisible, StackSlots) {
  for (std::uint64_t k : {0, 1, 63, 64, 473}) set_slot(k, true);
  set_slot(2, true);
  set_slot(2, false);  // a stack that was freed
  struct Case {
    const char* what;
    std::uint64_t p, len;
    bool visible;
  };
  const std::uint64_t top = mm::STACK_SLOT_SIZE;
  // A range must lie wholly within one slot and above its lowest 64 KiB. The range from slot 63
  // into slot 64 fails although both are live, because it runs over slot 64's reserve.
  const Case cases[] = {
      {"usable start of slot 0", slot(0) + 0x10000, 16, true},
      {"whole usable part", slot(0) + 0x10000, top - 0x10000, true},
      {"ends at the slot's end", slot(1) + top - 8, 8, true},
      {"empty range at the usable start", slot(0) + 0x10000, 0, true},
      {"slot start", slot(0), 16, false},
      {"begins in the lowest 64 KiB", slot(0) + 0xFFF8, 16, false},
      {"last byte of the reserve", slot(1) + 0xFFFF, 1, false},
      {"ends inside the next slot", slot(0) + top - 8, 16, false},
      {"crosses into a live slot", slot(63) + top - 8, 0x10010, false},
      {"freed slot", slot(2) + 0x20000, 16, false},
      {"never used slot", slot(3) + 0x20000, 16, false},
      {"slot 63 / word 0", slot(63) + 0x80000, 64, true},
      {"slot 64 / word 1", slot(64) + 0x80000, 64, true},
      {"last slot", slot(473) + top - 1, 1, true},
      {"tail no slot covers", slot(474) + 0x20000, 16, false},
      {"below the window", mm::STACK_WINDOW - 16, 16, false},
      {"wraps around", std::numeric_limits<std::uint64_t>::max() - 3, 8, false},
      {"RDRAM is not part of the test", mm::RDRAM_HOST + 0x1000, 16, false},
  };
  for (const auto& c : cases) EXPECT_EQ(mm::is_c_visible(c.p, c.len), c.visible) << c.what;
}

TEST(CVisible, ExecutableAndModule) {
  auto exe = mm::exe_image();
  EXPECT_EQ(exe.start, mm::EXE_VBASE);
  EXPECT_GT(exe.end, exe.start);
  EXPECT_TRUE(mm::is_c_visible(exe.start, 4));
  EXPECT_TRUE(mm::is_c_visible(exe.end - 4, 4));
  // The last four bytes are inside, but eight from the same start pass the end.
  EXPECT_FALSE(mm::is_c_visible(exe.end - 4, 8));
  EXPECT_FALSE(mm::is_c_visible(exe.start - 1, 2));
  // The module counts only once the loader has put it in place.
  EXPECT_FALSE(mm::module_range().has_value());
  EXPECT_FALSE(mm::is_c_visible(0xB0001000, 16));
  mm::set_module_range(0xB0000000, 0xB0200000);
  ASSERT_TRUE(mm::module_range().has_value());
  EXPECT_EQ(mm::module_range()->second, 0xB0200000u);
  EXPECT_TRUE(mm::is_c_visible(0xB0001000, 16));
  EXPECT_TRUE(mm::is_c_visible(0xB0000000, 0x200000));
  // 0xB01FFFF0 plus 32 is 0xB0200010, 16 bytes past the end.
  EXPECT_FALSE(mm::is_c_visible(0xB01FFFF0, 32));
}

TEST(CVisible, FollowsARelocatedStackWindow) {
  mm::STACK_WINDOW = 0x740000000;
  set_slot(5, true);
  EXPECT_TRUE(mm::is_c_visible(0x740000000 + 5 * mm::STACK_SLOT_SIZE + 0x10000, 32));
  // Slot 5's bit is still set, but slots are counted from the new base, so the old address no
  // longer matches.
  EXPECT_FALSE(mm::is_c_visible(0x80800000 + 5 * mm::STACK_SLOT_SIZE + 0x10000, 32));
}

}  // namespace
