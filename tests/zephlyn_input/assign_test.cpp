/*
 * Checks how connected gamepads are shared out between two players. A choice text is split into a
 * name and an optional "#number", matched against the pad names, and then applied by
 * refresh_assignment to a registry. The tests change reg.pads, refresh, and read back
 * reg.assignment, where true marks a pad of player 2, and reg.reassign. Several tests refresh one
 * registry repeatedly because the result also depends on what the previous refresh left in it.
 */
#include "zephlyn/input/registry.h"

#include <gtest/gtest.h>

using namespace zephlyn::input;

namespace {
// Takes pairs of id and name, the reverse of the name-then-id order in the registry's own pad
// entries.
PadRegistry with_pads(std::vector<std::pair<uint64_t, std::string>> pads) {
  PadRegistry reg;
  for (auto& [id, name] : pads) reg.pads.push_back({name, id, {}});
  return reg;
}
// Lets a braced list be passed to EXPECT_EQ: the macro would split it at its commas, which the
// parentheses of this call protect.
std::vector<AssignmentEntry> A(std::vector<AssignmentEntry> v) { return v; }
}  // namespace

// A suffix counts only when digits follow "#" directly; otherwise the text stays whole and there
// is no number. Blanks before the "#" are dropped from the name.
TEST(SplitPadName, Forms) {
  EXPECT_EQ(split_pad_name("Xbox Controller#2"),
            (std::pair<std::string_view, std::optional<uint64_t>>{"Xbox Controller", 2}));
  EXPECT_EQ(split_pad_name("Pad#x1").second, std::nullopt);
  EXPECT_EQ(split_pad_name("Pad#x1").first, "Pad#x1");
  EXPECT_EQ(split_pad_name("Pad#").second, std::nullopt);
  EXPECT_EQ(split_pad_name("Pad # 3").second, std::nullopt);
  EXPECT_EQ(split_pad_name("Pad #3").first, "Pad");
  // Too large for 64 bits, so the number saturates instead of failing or wrapping round.
  EXPECT_EQ(split_pad_name("Pad#99999999999999999999999").second, UINT64_MAX);
}

TEST(FindPad, Table) {
  const std::vector<std::string_view> names = {"Xbox Controller", "Xbox Wireless Controller", "Xbox Controller"};
  EXPECT_EQ(find_pad("xbox controller", names), 0u);
  // The number counts pads of that same name, starting at 1: the second "Xbox Controller" is at
  // index 2, as index 1 has another name.
  EXPECT_EQ(find_pad("Xbox Controller#2", names), 2u);
  EXPECT_EQ(find_pad("Xbox Controller#3", names), std::nullopt);
  EXPECT_EQ(find_pad("wireless", names), 1u);
  // Part of a name is enough without a number, but a numbered choice needs the whole name.
  EXPECT_EQ(find_pad("wireless#1", names), std::nullopt);
  EXPECT_EQ(find_pad("#3", names), std::nullopt);
  EXPECT_EQ(find_pad("", names), std::nullopt);
  EXPECT_EQ(find_pad("Xbox Controller#0", names), std::nullopt);
  const std::vector<std::string_view> unicode = {"ÉLAN PAD"};
  EXPECT_EQ(find_pad("élan", unicode), 0u);
  // Full lower-casing: İ (U+0130) becomes i and a combining dot above (U+0307).
  const std::vector<std::string_view> dotted = {"İZMIR PAD"};
  EXPECT_EQ(find_pad("i\u0307zmir", dotted), 0u);
  EXPECT_EQ(find_pad("İzmir", dotted), 0u);
  // The lowered pad name has the combining dot between "i" and "z", so plain "izmir" is not
  // contained in it.
  EXPECT_EQ(find_pad("izmir", dotted), std::nullopt);
}

TEST(DefaultFlags, FirstStaysWithPlayerOne) {
  EXPECT_EQ(default_p2_flags(0), std::vector<bool>{});
  EXPECT_EQ(default_p2_flags(3), (std::vector<bool>{false, true, true}));
}

TEST(Assignment, AnyGamepad) {
  const auto any = std::optional(PlayerTwoInput::any_gamepad());
  PadRegistry reg = with_pads({});
  refresh_assignment(reg, any);
  EXPECT_TRUE(reg.assignment.empty());
  EXPECT_TRUE(reg.reassign);
  reg.pads.push_back({"P", 1, {}});
  refresh_assignment(reg, any);
  EXPECT_EQ(reg.assignment, A({{1, true}}));
  EXPECT_FALSE(reg.reassign);

  reg = with_pads({{1, "P"}, {2, "Q"}, {3, "R"}});
  refresh_assignment(reg, any);
  EXPECT_EQ(reg.assignment, A({{1, false}, {2, true}, {3, true}}));
  reg.pads.erase(reg.pads.begin());
  reg.pads.push_back({"S", 4, {}});
  refresh_assignment(reg, any);
  // Pads 2 and 3 stay with player 2 after pad 1 leaves, and the new pad 4 fills player 1's empty
  // place. A full reassignment would have given pad 2 to player 1.
  EXPECT_EQ(reg.assignment, A({{2, true}, {3, true}, {4, false}}));
  reg.pads.push_back({"T", 5, {}});
  refresh_assignment(reg, any);
  EXPECT_EQ(reg.assignment.back(), (AssignmentEntry{5, true}));
}

TEST(Assignment, NamedGamepad) {
  auto named = [](std::string t) { return std::optional(PlayerTwoInput::gamepad(std::move(t))); };
  PadRegistry reg = with_pads({{1, "Xbox Controller"}, {2, "Xbox Controller"}});
  refresh_assignment(reg, named("Xbox Controller#2"));
  EXPECT_EQ(reg.assignment, A({{1, false}, {2, true}}));
  EXPECT_FALSE(reg.reassign);

  reg = with_pads({{1, "Xbox Controller"}});
  // The second pad of that name is absent, so the flag stays raised; refreshing again must change
  // nothing.
  for (int i = 0; i < 2; ++i) {
    refresh_assignment(reg, named("Xbox Controller#2"));
    EXPECT_EQ(reg.assignment, A({{1, false}}));
    EXPECT_TRUE(reg.reassign);
  }

  reg = with_pads({{7, "Xbox Wireless Controller"}});
  refresh_assignment(reg, named("xbox"));
  EXPECT_EQ(reg.assignment, A({{7, true}}));
  reg = with_pads({{7, "Xbox Wireless Controller"}});
  refresh_assignment(reg, named("xbox#1"));
  EXPECT_EQ(reg.assignment, A({{7, false}}));

  // Incremental: once one pad is player 2's, more pads of that name go to player 1.
  reg = with_pads({});
  // Lowered by hand so that the first pad already takes the incremental path.
  reg.reassign = false;
  reg.pads.push_back({"Pad", 1, {}});
  refresh_assignment(reg, named("pad"));
  EXPECT_EQ(reg.assignment, A({{1, true}}));
  reg.pads.push_back({"Pad", 2, {}});
  refresh_assignment(reg, named("pad"));
  EXPECT_EQ(reg.assignment, A({{1, true}, {2, false}}));
}

TEST(Assignment, NonGamepadChoicesPutEveryPadWithPlayerOne) {
  PadRegistry reg = with_pads({{1, "A"}, {2, "B"}});
  refresh_assignment(reg, PlayerTwoInput::keyboard());
  EXPECT_EQ(reg.assignment, A({{1, false}, {2, false}}));
  EXPECT_TRUE(reg.reassign);
  refresh_assignment(reg, std::nullopt);
  EXPECT_EQ(reg.assignment, A({{1, false}, {2, false}}));
}
