// Gamepad polling: pads as the library reports them, turned into player states through a binding
// map and into the menu's navigation state.
#include "zephlyn/input/gamepad.h"
#include "zephlyn/input/gamepad_fake.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zephlyn::input {
namespace {

GamepadState pad_with(std::initializer_list<uint16_t> pressed = {}) {
  GamepadState p;
  p.name = "Pad";
  p.connected = true;
  for (uint16_t c : pressed) p.pressed |= 1u << c;
  return p;
}

void set_analog(GamepadState& p, uint16_t code, float v) {
  p.has_value |= 1u << code;
  p.value[code] = v;
}

PadState poll_one(const GamepadState& p, const BindingMap& map) {
  const std::vector<GamepadEntry> e = poll_gamepads({{7, &p}}, map);
  EXPECT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].id, 7u);
  EXPECT_EQ(e[0].name, p.name);
  return e[0].state;
}

PadState stick(int8_t x, int8_t y, uint16_t buttons = 0) { return PadState{buttons, x, y}; }

// Z on the left trigger, D-right on the D-pad's right, the stick directions on the D-pad's up and right.
const BindingMap MAP = {
    {{PAD_LEFT_TRIGGER2}, "Z", BTN_Z},
    {{PAD_SOUTH}, "A", BTN_A},
    {{PAD_DPAD_RIGHT}, "RIGHT", BTN_DR},
    {{PAD_DPAD_UP}, "STICK_UP", STICK_UP},
    {{PAD_DPAD_RIGHT}, "STICK_RIGHT", STICK_RIGHT},
    {{PAD_DPAD_LEFT}, "STICK_LEFT", STICK_LEFT},
    {{PAD_WEST}, "STICK_DOWN", STICK_DOWN},
};

TEST(GamepadPoll, PlayerStateRules) {
  const auto [fx, fy] = map_stick(1.0f / std::sqrt(2.0f), 1.0f / std::sqrt(2.0f));  // a full diagonal
  struct Case {
    const char* what;
    std::function<void(GamepadState&)> set;
    PadState want;
  } cases[] = {
      {"idle", [](GamepadState&) {}, {}},
      {"south", [](GamepadState& p) { p.pressed |= 1u << PAD_SOUTH; }, stick(0, 0, BTN_A)},
      // Triggers count from their analog value 0.3, never from the pressed state alone.
      {"trigger 0.29", [](GamepadState& p) { set_analog(p, PAD_LEFT_TRIGGER2, 0.29f); }, {}},
      {"trigger 0.3", [](GamepadState& p) { set_analog(p, PAD_LEFT_TRIGGER2, 0.3f); }, stick(0, 0, BTN_Z)},
      {"digital trigger", [](GamepadState& p) { p.pressed |= 1u << PAD_LEFT_TRIGGER2; }, {}},
      // The D-pad also from its axes, from half way; NaN gives nothing.
      {"dpad axis 1.0", [](GamepadState& p) { p.axes[AXIS_DPAD_X] = 1.0f; }, {BTN_DR, 80, 0}},
      {"dpad axis 0.49", [](GamepadState& p) { p.axes[AXIS_DPAD_X] = 0.49f; }, {}},
      {"dpad axis NaN", [](GamepadState& p) { p.axes[AXIS_DPAD_X] = std::numeric_limits<float>::quiet_NaN(); }, {}},
      // Bound stick directions: up and right give the real stick's full diagonal.
      {"digital diagonal",
       [](GamepadState& p) { p.pressed |= 1u << PAD_DPAD_UP | 1u << PAD_DPAD_RIGHT; },
       {BTN_DR, fx, fy}},
      // Tie with the real stick at the same diagonal: the digital one is used (same bytes).
      {"tie goes digital",
       [](GamepadState& p) {
         p.pressed |= 1u << PAD_DPAD_UP | 1u << PAD_DPAD_RIGHT;
         p.axes[AXIS_LEFT_X] = -1.0f / std::sqrt(2.0f);
         p.axes[AXIS_LEFT_Y] = -1.0f / std::sqrt(2.0f);
       },
       {BTN_DR, fx, fy}},
      // One bound direction loses against the real stick at a full diagonal.
      {"real diagonal wins",
       [](GamepadState& p) {
         p.pressed |= 1u << PAD_DPAD_UP;
         p.axes[AXIS_LEFT_X] = -1.0f / std::sqrt(2.0f);
         p.axes[AXIS_LEFT_Y] = -1.0f / std::sqrt(2.0f);
       },
       stick(static_cast<int8_t>(-fx), static_cast<int8_t>(-fy))},
      {"left and right cancel", [](GamepadState& p) { p.pressed |= 1u << PAD_DPAD_LEFT | 1u << PAD_DPAD_RIGHT; },
       stick(0, 0, BTN_DR)},
      {"left stick",
       [](GamepadState& p) {
         p.axes[AXIS_LEFT_X] = 0.5f;
         p.axes[AXIS_LEFT_Y] = -1.0f;
       },
       stick(map_stick(0.5f, -1.0f).first, map_stick(0.5f, -1.0f).second)},
      // C buttons from the right stick, whatever the bindings say.
      {"right stick up 0.5", [](GamepadState& p) { p.axes[AXIS_RIGHT_Y] = 0.5f; }, stick(0, 0, BTN_CU)},
      {"right stick up 0.49", [](GamepadState& p) { p.axes[AXIS_RIGHT_Y] = 0.49f; }, {}},
      {"right stick down-left",
       [](GamepadState& p) {
         p.axes[AXIS_RIGHT_X] = -0.5f;
         p.axes[AXIS_RIGHT_Y] = -0.7f;
       },
       stick(0, 0, BTN_CL | BTN_CD)},
      {"right stick right", [](GamepadState& p) { p.axes[AXIS_RIGHT_X] = 0.9f; }, stick(0, 0, BTN_CR)},
  };
  for (const Case& c : cases) {
    GamepadState p = pad_with();
    c.set(p);
    EXPECT_EQ(poll_one(p, MAP), c.want) << c.what;
  }
}

TEST(GamepadPoll, StickDirectionsMoveOnlyTheStick) {
  // A stick direction's bit (above bit 15) never reaches the buttons.
  GamepadState p = pad_with({PAD_WEST});
  const PadState s = poll_one(p, MAP);
  EXPECT_EQ(s.buttons, 0);
  EXPECT_EQ(s.stick_x, 0);
  EXPECT_EQ(s.stick_y, -80);
}

TEST(GamepadPoll, UiStateUsesFixedButtons) {
  // Fixed codes whatever the bindings: south A, east B, start START, the D-pad (buttons and axes).
  GamepadState a = pad_with({PAD_SOUTH, PAD_START, PAD_WEST});
  a.axes[AXIS_LEFT_X] = 0.6f;
  GamepadState b = pad_with({PAD_EAST, PAD_DPAD_DOWN});
  b.axes[AXIS_DPAD_X] = -1.0f;
  b.axes[AXIS_LEFT_Y] = 1.0f;
  const PadState ui = ui_state_from_gamepads({{0, &a}, {1, &b}});
  EXPECT_EQ(ui.buttons, BTN_A | BTN_B | BTN_START | BTN_DD | BTN_DL);
  // The stick of the pad pushed further.
  EXPECT_EQ(std::pair(ui.stick_x, ui.stick_y), map_stick(0.0f, 1.0f));
  // Pushed equally: the lower slot's stick.
  b.axes[AXIS_LEFT_Y] = 0.0f;
  b.axes[AXIS_LEFT_X] = -0.6f;
  EXPECT_EQ(ui_state_from_gamepads({{0, &a}, {1, &b}}).stick_x, map_stick(0.6f, 0.0f).first);
  EXPECT_EQ(ui_state_from_gamepads({}), PadState{});
}

TEST(GamepadPoll, ConnectedPadsAndNamesakes) {
  FakeGamepads lib;
  const uint64_t p0 = lib.connect("Pad");
  const uint64_t q = lib.connect("Other");
  const uint64_t p1 = lib.connect("Pad");
  const uint64_t p2 = lib.connect("pad");  // another name: case counts
  lib.disconnect(q);
  const std::vector<ConnectedPad> pads = connected_pads(lib);
  ASSERT_EQ(pads.size(), 3u);
  EXPECT_EQ(pads[0].id, p0);
  EXPECT_EQ(pads[1].id, p1);
  EXPECT_EQ(pads[2].id, p2);
  const std::vector<ConnectedPad> same = pads_named_like(lib, lib.pad(p1));
  ASSERT_EQ(same.size(), 2u);
  EXPECT_EQ(same[0].id, p0);
  EXPECT_EQ(same[1].id, p1);
  EXPECT_TRUE(poll_gamepads({}, MAP).empty());
}

TEST(GamepadPoll, SamePads) {
  const std::vector<GamepadEntry> base = {{"Pad", 1, {BTN_A, 10, -10}}, {"Pad", 2, {}}};
  struct Case {
    const char* what;
    std::function<void(std::vector<GamepadEntry>&)> change;
    bool same;
  } cases[] = {
      {"equal", [](std::vector<GamepadEntry>&) {}, true},
      {"id", [](std::vector<GamepadEntry>& v) { v[1].id = 3; }, false},
      {"name", [](std::vector<GamepadEntry>& v) { v[0].name = "pad"; }, false},
      {"button", [](std::vector<GamepadEntry>& v) { v[1].state.buttons = BTN_CR; }, false},
      {"stick x", [](std::vector<GamepadEntry>& v) { v[0].state.stick_x = 11; }, false},
      {"stick y", [](std::vector<GamepadEntry>& v) { v[0].state.stick_y = 0; }, false},
      {"length", [](std::vector<GamepadEntry>& v) { v.pop_back(); }, false},
  };
  for (const Case& c : cases) {
    std::vector<GamepadEntry> other = base;
    c.change(other);
    EXPECT_EQ(same_pads(base, other), c.same) << c.what;
  }
}

TEST(GamepadPoll, MappingSourceTexts) {
  EXPECT_EQ(mapping_source_text(MappingSource::SdlMappings), "SdlMappings");
  EXPECT_EQ(mapping_source_text(MappingSource::Driver), "Driver");
  EXPECT_EQ(mapping_source_text(MappingSource::None), "None");
}

}  // namespace
}  // namespace zephlyn::input
