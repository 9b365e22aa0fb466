// The "name=dx,dy" text of HUD offsets.
#include "zephlyn/settings/hud.h"
#include "zephlyn/settings/settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zephlyn::settings::HudOffsets;
using zephlyn::settings::parse_hud_offsets;

// One offset a case expects to be set. `slot` is the index into HudOffsets, the same number that
// element_slot gives for a name: "speed" is 1, "radar" 6, "cb_elevation" 12.
struct Slot {
  size_t slot;
  float dx, dy;
};

// Each case compares the whole offset table and the exact reported lines in order, so a bad item
// must neither stop the items after it nor leave a partial value behind. In the first case
// "bogus=1,1" and "timer=3" are reported while slots 1 and 6 are still set.
TEST(HudOffsets, Text) {
  struct Case {
    std::string_view text;
    std::vector<Slot> set;             // every other slot stays (0, 0)
    std::vector<std::string> skipped;  // the items reported
  } cases[] = {
      {"speed=4,-2; radar = 10 , 0 ;bogus=1,1;timer=3", {{1, 4, -2}, {6, 10, 0}}, {"\"bogus=1,1\"", "\"timer=3\""}},
      {"", {}, {}},
      {" ; ;; ", {}, {}},
      {"speed=1,1;speed=2,3", {{1, 2, 3}}, {}},
      {"cb_elevation=-500,1e2", {{12, -500, 100}}, {}},  // no range check here
      {"sea_level=0.5,-0.25", {{7, 0.5f, -0.25f}}, {}},
      {"Speed=1,1", {}, {"\"Speed=1,1\""}},      // names are case-sensitive
      {"speed=1,2,3", {}, {"\"speed=1,2,3\""}},  // dy "2,3" is no number
      {"speed=abc,1", {}, {"\"speed=abc,1\""}},
      {"speed=nan,0", {}, {"\"speed=nan,0\""}},  // non-finite numbers are refused
      {"timer=1,inf; radar=-Infinity,2", {}, {"\"timer=1,inf\"", "\"radar=-Infinity,2\""}},
      {"=1,2", {}, {"\"=1,2\""}},
      {"speed 1,2", {}, {"\"speed 1,2\""}},
      {"speed=1,2,radar=3,4", {}, {"\"speed=1,2,radar=3,4\""}},  // items are separated by ";"
      {"  a\"b  ", {}, {"\"a\\\"b\""}},                          // trimmed, quoted and escaped
  };
  for (const Case& c : cases) {
    // Fresh for each case, so a line reported for one text cannot satisfy or spoil the next.
    std::vector<std::string> lines;
    const HudOffsets got = parse_hud_offsets(c.text, [&](const std::string& l) { lines.push_back(l); });
    HudOffsets want{};
    for (const Slot& s : c.set) want[s.slot] = {s.dx, s.dy};
    EXPECT_EQ(got, want) << c.text;
    std::vector<std::string> want_lines;
    for (const std::string& item : c.skipped)
      want_lines.push_back("[hud] KELO_HUD_OFFSETS: skipped " + item + " (use name=dx,dy)");
    EXPECT_EQ(lines, want_lines) << c.text;
  }
}

TEST(HudOffsets, ElementSlots) {
  using zephlyn::settings::element_slot;
  EXPECT_EQ(element_slot("speed"), 1);
  EXPECT_EQ(element_slot("cb_elevation"), 12);
  EXPECT_EQ(element_slot("sea_level"), 7);
  EXPECT_EQ(element_slot("altitude"), std::nullopt);  // a label, not a name
  EXPECT_EQ(element_slot(""), std::nullopt);
  // Ties the names to the ids over the whole table; two elements sharing a name but not an id
  // would fail here.
  for (const auto& e : zephlyn::settings::HUD_ELEMENTS) EXPECT_EQ(element_slot(e.name), e.id) << e.name;
}

TEST(HudOffsets, VariableOverTheTable) {
  using zephlyn::settings::hud_offsets_from;
  const std::vector<zephlyn::settings::NamedOffset> table = {{"radar", 1, 2}, {"speed", 3, 4}, {"radar", 5, 6}};
  HudOffsets from_table{};
  from_table[6] = {5, 6};  // the later radar entry wins
  from_table[1] = {3, 4};
  std::vector<std::string> lines;
  const auto sink = [&](const std::string& l) { lines.push_back(l); };
  EXPECT_EQ(hud_offsets_from(std::nullopt, table, sink), from_table);
  EXPECT_EQ(hud_offsets_from(std::string(" \t "), table, sink), from_table);  // blank: the table
  HudOffsets from_env{};
  from_env[2] = {-1, 0};
  EXPECT_EQ(hud_offsets_from(std::string("timer=-1,0"), table, sink), from_env);  // the table is ignored
  // "x" is not blank, so it displaces the table even though nothing in it parses: the result is
  // all zeros, not the table's offsets.
  EXPECT_EQ(hud_offsets_from(std::string("x"), table, sink), HudOffsets{});
  // The sink is shared by the four calls above, so this single line also shows that the first
  // three reported nothing.
  EXPECT_EQ(lines, std::vector<std::string>{"[hud] KELO_HUD_OFFSETS: skipped \"x\" (use name=dx,dy)"});
}

}  // namespace
