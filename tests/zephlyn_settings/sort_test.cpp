// The sort families, with the lists whose order the program fixes.
#include <gtest/gtest.h>

#include <array>

#include "zephlyn/settings/sort.h"

namespace {

// Checks the order that the sort functions give to small fixed lists. The tests sort a vector in
// place and compare it with the full expected list, so the handling of ties is pinned as well as
// the order. The row types here carry just what a test needs, and a mode's tag tells which input
// row ended up where.
struct Mode {
  std::uint32_t refresh_mhz;
  std::uint16_t bit_depth;
  int tag;
};

std::vector<int> tags(const std::vector<Mode>& m) {
  std::vector<int> t;
  for (const Mode& x : m) t.push_back(x.tag);
  return t;
}

TEST(SortOrders, EmptyAndSingleLists) {
  std::vector<std::string> none, one{"x"};
  zephlyn::settings::sort_texture_pack_names(none);
  zephlyn::settings::sort_texture_pack_names(one);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(one, std::vector<std::string>{"x"});
}

TEST(SortOrders, VideoModes) {
  // With 60000 wanted, the two rows at that rate lead, 32 bits before 24 (tags 4, 3); then comes
  // 59940, and 144000 is last.
  std::vector<Mode> modes{{144000, 32, 1}, {59940, 32, 2}, {60000, 24, 3}, {60000, 32, 4}};
  zephlyn::opts::sort_video_modes(modes, 60000);
  EXPECT_EQ(tags(modes), (std::vector<int>{4, 3, 2, 1}));
  // Without a wanted rate the refresh does not count: the 32-bit rows 2 and 4 precede the 24-bit
  // rows 1 and 3.
  std::vector<Mode> any{{144000, 24, 1}, {59940, 32, 2}, {60000, 24, 3}, {60000, 32, 4}};
  zephlyn::opts::sort_video_modes(any, std::nullopt);
  EXPECT_EQ(tags(any), (std::vector<int>{2, 4, 1, 3}));  // equal depths keep their order
}

TEST(SortOrders, TexturePackNames) {
  // Case is ignored, and names that differ only in case keep their input order: "ab" stays before
  // "Ab", which a byte order would swap. The name that starts with a non-ASCII letter goes last.
  std::vector<std::string> names{"b", "A", "a", "C", "\xC3\x89t\xC3\xA9", "ab", "Ab"};
  zephlyn::settings::sort_texture_pack_names(names);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "a", "ab", "Ab", "b", "C", "\xC3\x89t\xC3\xA9"}));
}

TEST(SortOrders, NamedEntriesByteOrderAndLaterWins) {
  // Bytes decide here, so "B" (0x42) precedes "a" (0x61). The two "b" entries stay as 1 then 5,
  // which lets a reader that takes the later one get 5.
  std::vector<std::pair<std::string, int>> e{{"b", 1}, {"a\xff", 2}, {"B", 3}, {"a", 4}, {"b", 5}};
  zephlyn::settings::sort_named_entries(e);
  EXPECT_EQ(e, (std::vector<std::pair<std::string, int>>{{"B", 3}, {"a", 4}, {"a\xff", 2}, {"b", 1}, {"b", 5}}));
}

struct Slot {
  std::string_view name;
};

TEST(SortOrders, BindingRows) {
  const std::array<Slot, 7> table{{{"L"}, {"START"}, {"A"}, {"UP"}, {"Z"}, {"STICK_DOWN"}, {"STICK_UP"}}};
  // The sort moves indexes into the table; the table itself stays as it is.
  std::vector<std::uint64_t> rows{0, 1, 2, 3, 4, 5, 6};
  zephlyn::settings::sort_binding_rows(rows, table);
  EXPECT_EQ(rows, (std::vector<std::uint64_t>{2, 4, 1, 5, 6, 0, 3}));  // A, Z, START, sticks, L, UP
}

TEST(SortOrders, DisplayModes) {
  using M = zephlyn::settings::DisplayModeEntry;
  // Wider goes first, then taller, then faster. The repeated 1920x1080 at 60 stays in the list
  // twice.
  std::vector<M> m{{1920, 1080, 60}, {1920, 1080, 144}, {2560, 1440, 60}, {1920, 1080, 60}, {1920, 1200, 60}};
  zephlyn::settings::sort_display_modes(m);
  EXPECT_EQ(
      m, (std::vector<M>{{2560, 1440, 60}, {1920, 1200, 60}, {1920, 1080, 144}, {1920, 1080, 60}, {1920, 1080, 60}}));
}

}  // namespace
