/*
 * Checks how binding tables from the settings become binding maps and how those maps are turned
 * back into text. The parsers start from the defaults, apply the table's overrides and send a line
 * to the sink for an entry they refuse. The tests then look slots up by name and compare the names
 * of the codes bound there. The last tests cover the order of slots, the default tables and what
 * is saved of a changed table.
 */
#include "zephlyn/input/bindings.h"
#include "zephlyn/input/names.h"

#include <gtest/gtest.h>

using namespace zephlyn::input;
using zephlyn::settings::parse_gamepad_bindings;
using zephlyn::settings::parse_keyboard_bindings;

namespace {
// Collects the reported lines. The sink holds a pointer to this object, so the object must stay in
// place for as long as the sink is used.
struct Lines {
  std::vector<std::string> lines;
  zephlyn::settings::LineSink sink() {
    return [this](const std::string& l) { lines.push_back(l); };
  }
};
// The code names bound to a slot, joined by " / ". "?" means the map has no such slot, unlike
// "(unbound)", which is a slot without codes.
std::string names_of(const BindingMap& m, std::string_view slot, bool keyboard = true) {
  for (const auto& [s, n] : keyboard ? key_binding_names(m) : gamepad_binding_names(m))
    if (s == slot) return n;
  return "?";
}
}  // namespace

TEST(Bindings, EmptyTablesGiveDefaults) {
  Lines out;
  const BindingMap k = parse_keyboard_bindings({}, out.sink());
  const BindingMap g = parse_gamepad_bindings({}, PAD_SELECT, out.sink());
  EXPECT_TRUE(out.lines.empty());
  ASSERT_EQ(k.size(), 18u);
  ASSERT_EQ(g.size(), 15u);
  const std::vector<std::pair<std::string, std::string>> kn = key_binding_names(k);
  EXPECT_EQ(kn[2], (std::pair<std::string, std::string>{"Z", "KeyZ / ControlLeft"}));
  EXPECT_EQ(kn[14], (std::pair<std::string, std::string>{"STICK_UP", "KeyW / ArrowUp"}));
  EXPECT_EQ(k[17].mask, STICK_RIGHT);
  EXPECT_EQ(names_of(g, "B", false), "West / East");
  // The slot is present though it has no code; by default the D-pad drives the stick directions
  // instead.
  EXPECT_EQ(names_of(g, "UP", false), "(unbound)");
  EXPECT_EQ(names_of(g, "STICK_LEFT", false), "DPadLeft");
}

TEST(Bindings, OverridesMoveCodes) {
  Lines out;
  // Slot names in a table match in any case.
  BindingMap k = parse_keyboard_bindings({{"a", "Space"}}, out.sink());
  EXPECT_EQ(names_of(k, "A"), "Space");
  k = parse_keyboard_bindings({{"Z", "KeyQ"}}, out.sink());
  EXPECT_EQ(names_of(k, "Z"), "KeyQ");
  // A code belongs to one slot at a time: giving KeyQ to Z takes it from L, which had nothing
  // else. Z's own defaults, KeyZ and ControlLeft, are replaced rather than added to.
  EXPECT_EQ(names_of(k, "L"), "(unbound)");
  k = parse_keyboard_bindings({{"A", "KeyZ"}}, out.sink());
  EXPECT_EQ(names_of(k, "Z"), "ControlLeft");
  // Two spellings of one slot both apply, so it collects both keys. Short names work too: "w" is
  // KeyW. R loses its only key and STICK_UP keeps its other one.
  k = parse_keyboard_bindings({{"c_up", "w"}, {"C_UP", "e"}}, out.sink());
  {
    const std::string both = names_of(k, "C_UP");  // table order is not fixed
    EXPECT_TRUE(both == "KeyW / KeyE" || both == "KeyE / KeyW") << both;
  }
  EXPECT_EQ(names_of(k, "R"), "(unbound)");
  EXPECT_EQ(names_of(k, "STICK_UP"), "ArrowUp");
  EXPECT_TRUE(out.lines.empty());
}

TEST(Bindings, KeyBindingTextShowsDisplayNames) {
  Lines out;
  const BindingMap defaults = parse_keyboard_bindings({}, out.sink());
  // Besides the display names this covers taken keys: A takes KeyZ, leaving Z with Left Ctrl, and
  // R takes KeyQ, leaving L empty.
  const BindingMap moved =
      parse_keyboard_bindings({{"B", "RShift"}, {"C_UP", "Numpad7"}, {"A", "KeyZ"}, {"R", "KeyQ"}}, out.sink());
  struct Case {
    const BindingMap& map;
    std::string_view slot, text;
  };
  const Case cases[] = {
      {defaults, "A", "Space"},
      {defaults, "B", "Left Shift"},
      {defaults, "Z", "Z / Left Ctrl"},
      {defaults, "START", "Enter"},
      {defaults, "STICK_UP", "W / Arrow Up"},
      {defaults, "L", "Q"},
      {defaults, "NOPE", "?"},
      {moved, "B", "Right Shift"},
      {moved, "C_UP", "Num 7"},
      {moved, "Z", "Left Ctrl"},
      {moved, "L", "(unbound)"},
  };
  for (const Case& c : cases) EXPECT_EQ(key_binding_text(c.map, c.slot), c.text) << c.slot;
  EXPECT_TRUE(out.lines.empty());
}

TEST(Bindings, Warnings) {
  Lines out;
  BindingMap g = parse_gamepad_bindings({{"A", "Select"}}, PAD_SELECT, out.sink());
  EXPECT_EQ(names_of(g, "A", false), "South");
  // With South as the settings-screen trigger, A loses its default code. No line is reported,
  // since the table asked for nothing.
  g = parse_gamepad_bindings({}, PAD_SOUTH, out.sink());
  EXPECT_EQ(names_of(g, "A", false), "(unbound)");
  g = parse_gamepad_bindings({{"JUMP", "A"}}, PAD_SELECT, out.sink());
  BindingMap k = parse_keyboard_bindings({{"C_UP", "Nope"}}, out.sink());
  EXPECT_EQ(names_of(k, "C_UP"), "KeyI");
  const std::vector<std::string> want = {
      "[config] [input.gamepad] A = \"Select\" is the settings-screen trigger; slot keeps its defaults",
      "[config] [input.gamepad] unknown slot \"JUMP\" (one of A B Z L R START C_UP UP DOWN LEFT RIGHT STICK_UP "
      "STICK_DOWN STICK_LEFT STICK_RIGHT); ignored",
      "[config] [input.keyboard] C_UP = \"Nope\": unknown name; slot keeps its defaults",
  };
  // The sink served all four parses, so this fixes the order of the lines as well as their text.
  EXPECT_EQ(out.lines, want);
}

// Rank 10 is shared by names without a place of their own, such as "L" and "UP". Case counts here,
// unlike in the tables: "a" ranks 10 and "A" 0.
TEST(Bindings, SlotOrder) {
  const std::pair<std::string_view, int> cases[] = {
      {"A", 0}, {"Z", 2}, {"R", 3}, {"START", 4}, {"C_RIGHT", 8}, {"STICK_LEFT", 9}, {"L", 10}, {"UP", 10}, {"a", 10}};
  for (const auto& [slot, rank] : cases) EXPECT_EQ(slot_order(slot), rank) << slot;
}

// These tables hold one code per slot, so Z has only KeyZ, while an empty table parsed above also
// gives it ControlLeft.
TEST(Bindings, Defaults) {
  const auto kb = default_keyboard_bindings();
  ASSERT_EQ(kb.size(), 18u);
  EXPECT_EQ(kb[0], (std::pair<std::string, std::string>("A", "Space")));
  EXPECT_EQ(kb[2], (std::pair<std::string, std::string>("Z", "KeyZ")));
  EXPECT_EQ(kb[14], (std::pair<std::string, std::string>("STICK_UP", "KeyW")));
  const auto pad = default_gamepad_bindings();
  // Of the 15 gamepad slots, four are left out: 15 - 4 = 11.
  ASSERT_EQ(pad.size(), 11u);  // UP, DOWN, LEFT and RIGHT have no default
  EXPECT_EQ(pad[1], (std::pair<std::string, std::string>("B", "West")));
  EXPECT_EQ(default_gamepad_map().count("UP"), 0u);
  // A table that holds the defaults is saved as none; one changed slot keeps the whole map.
  EXPECT_TRUE(saved_bindings(default_keyboard_map(), default_keyboard_map()).empty());
  zephlyn::settings::BindingMap changed = default_keyboard_map();
  changed["A"] = "KeyX";
  EXPECT_EQ(saved_bindings(changed, default_keyboard_map()), changed);
}
