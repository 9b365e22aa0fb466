/*
 * Checks how key bindings turn into effects, and how the input held in a registry becomes one pad
 * state for each player. A test fills a PadRegistry by hand with pads, held keys, the Switch 2
 * state and script states, then passes it to merge_players with the player 2 choice, the focus
 * flag and the default key map. The result is a pair, player 1 first, so nothing here needs a
 * device or a running thread.
 */
#include "zephlyn/input/names.h"
#include "zephlyn/input/registry.h"

#include <gtest/gtest.h>

using namespace zephlyn::input;

namespace {
// The name must be one parse_key accepts, because the result is dereferenced unchecked.
uint8_t key(std::string_view n) { return *parse_key(n); }
// With no bindings given, the parser yields the defaults. They are parsed on the first call and
// then shared by reference.
const BindingMap& keys() {
  static const BindingMap m = zephlyn::settings::parse_keyboard_bindings({}, [](const std::string&) {});
  return m;
}
GamepadEntry pad(uint64_t id, PadState s, std::string name = "Pad") { return {std::move(name), id, s}; }
}  // namespace

TEST(KeyBinding, Effects) {
  EXPECT_EQ(key_binding(key("Space"), keys()), (KeyEffect{BTN_A, 0, 0}));
  EXPECT_EQ(key_binding(key("KeyW"), keys()), (KeyEffect{0, 0, 1}));
  EXPECT_EQ(key_binding(key("ArrowLeft"), keys()), (KeyEffect{0, -1, 0}));
  // KeyX has no default binding, which leaves it free for the map below.
  EXPECT_EQ(key_binding(key("KeyX"), keys()), std::nullopt);
  // A key bound only to two opposite directions has no effect.
  const BindingMap both = zephlyn::settings::parse_keyboard_bindings({{"STICK_LEFT", "KeyX"}, {"STICK_RIGHT", "KeyX"}},
                                                                     [](const std::string&) {});
  EXPECT_EQ(key_binding(key("KeyX"), both), std::nullopt);
}

TEST(MergePlayers, KeyboardStick) {
  PadRegistry reg;
  reg.held_keys = {key("KeyA"), key("KeyD")};
  // A and D pull opposite ways and cancel to 0.
  EXPECT_EQ(merge_players(reg, std::nullopt, true, keys()).first, (PadState{}));
  reg.held_keys = {key("KeyW"), key("KeyD"), key("Space")};
  // A diagonal gives 71 on each axis instead of 80.
  EXPECT_EQ(merge_players(reg, std::nullopt, true, keys()).first, (PadState{BTN_A, 71, 71}));
  reg.held_keys = {key("KeyS"), key("ArrowDown")};
  // Two keys for the same direction don't add up: the stick stays at -80, not -160.
  EXPECT_EQ(merge_players(reg, std::nullopt, true, keys()).first, (PadState{0, 0, -80}));
}

TEST(MergePlayers, SourcesInOrder) {
  struct Case {
    const char* what;
    std::vector<GamepadEntry> pads;
    std::vector<uint8_t> keys;
    PadState want;
  };
  const Case cases[] = {
      {"first pad keeps a tie", {pad(1, {0, 40, 0}), pad(2, {0, 0, -40})}, {}, {0, 40, 0}},
      {"larger second pad wins", {pad(1, {0, 40, 0}), pad(2, {0, 0, -41})}, {}, {0, 0, -41}},
      {"buttons add up",
       {pad(1, {BTN_A, 0, 0}), pad(2, {BTN_B, 0, 0})},
       {key("Enter")},
       {BTN_A | BTN_B | BTN_START, 0, 0}},
      {"pad beats an equal key", {pad(1, {0, 0, 80})}, {key("KeyD")}, {0, 0, 80}},
  };
  for (const Case& c : cases) {
    PadRegistry reg;
    reg.pads = c.pads;
    reg.held_keys = c.keys;
    EXPECT_EQ(merge_players(reg, std::nullopt, true, keys()).first, c.want) << c.what;
  }
}

TEST(MergePlayers, UnfocusedIgnoresPads) {
  PadRegistry reg;
  reg.pads = {pad(1, {BTN_A, 0, 0})};
  reg.ble = {BTN_B, 0, 0};
  reg.held_keys = {key("KeyE")};
  reg.script1 = {BTN_Z, 0, 0};
  // Without focus the pad's A and the Switch 2 B are dropped, while the held key and the script
  // still count.
  EXPECT_EQ(merge_players(reg, std::nullopt, false, keys()).first, (PadState{BTN_R | BTN_Z, 0, 0}));
  const auto [s1, s2] = merge_players(reg, PlayerTwoInput::keyboard(), false, keys());
  EXPECT_EQ(s1, (PadState{BTN_Z, 0, 0}));
  EXPECT_EQ(s2, (PadState{BTN_R, 0, 0}));
}

TEST(MergePlayers, PlayerTwoRoutes) {
  PadRegistry reg;
  reg.pads = {pad(1, {BTN_A, 0, 0}), pad(2, {BTN_B, 0, 0})};
  reg.ble = {BTN_L, 0, 0};
  reg.held_keys = {key("KeyE")};
  reg.script2 = {BTN_CU, 0, 0};
  // Keyboard player 2: keys only to player 2; player 1 gets every pad and the Switch 2 pads.
  auto [a1, a2] = merge_players(reg, PlayerTwoInput::keyboard(), true, keys());
  EXPECT_EQ(a1.buttons, BTN_A | BTN_B | BTN_L);
  EXPECT_EQ(a2.buttons, BTN_R | BTN_CU);
  // Bluetooth player 2.
  auto [b1, b2] = merge_players(reg, PlayerTwoInput::ble(), true, keys());
  EXPECT_EQ(b1.buttons, BTN_A | BTN_B | BTN_R);
  EXPECT_EQ(b2.buttons, BTN_L | BTN_CU);
  // Gamepad player 2: the assignment decides; a pad without entry is player 1's.
  reg.assignment = {{2, true}};
  auto [c1, c2] = merge_players(reg, PlayerTwoInput::any_gamepad(), true, keys());
  EXPECT_EQ(c1.buttons, BTN_A | BTN_L | BTN_R);
  EXPECT_EQ(c2.buttons, BTN_B | BTN_CU);
  // No player 2: its script state still merges into its state.
  auto [d1, d2] = merge_players(reg, std::nullopt, true, keys());
  // The assignment set above has no effect without a player 2, so pad 2's B goes to player 1.
  EXPECT_EQ(d1.buttons, BTN_A | BTN_B | BTN_L | BTN_R);
  EXPECT_EQ(d2.buttons, BTN_CU);
}
