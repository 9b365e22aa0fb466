// SDL's game controllers through the backend, driven by SDL's virtual joysticks with a mapping of
// the test's own (SDL_VIDEODRIVER=dummy: no display needed).
#include "zephlyn/input/gamepad_sdl.h"
#include "support/virtual_pad.h"
#include "zephlyn/input/publish.h"

#include <SDL.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace zephlyn::input {
namespace {

using kelo_test::VAXIS_LT;
using kelo_test::VAXIS_LX;
using kelo_test::VAXIS_LY;
using kelo_test::VAXIS_RX;
using kelo_test::VAXIS_RY;

class SdlPads : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(init_sdl_gamepads(false));
    set_gamepad_overrides({});
  }
  void TearDown() override {
    for (SDL_Joystick* j : sticks_) SDL_JoystickClose(j);
  }

  // A mapped virtual joystick, opened to drive it.
  SDL_Joystick* attach(const char* name, const char* mapping = kelo_test::VIRTUAL_PAD_MAPPING) {
    SDL_Joystick* j =
        kelo_test::open_virtual_pad(kelo_test::attach_virtual_pad(name, true, SDL_JOYSTICK_TYPE_UNKNOWN, mapping));
    sticks_.push_back(j);
    return j;
  }
  // Every event of one look at the devices.
  std::vector<GamepadEvent> look(GamepadBackend& b) {
    std::vector<GamepadEvent> out;
    while (std::optional<GamepadEvent> e = b.next_event()) out.push_back(*e);
    return out;
  }
  PadState state(GamepadBackend& b) {
    const std::vector<GamepadEntry> e = poll_gamepads(connected_pads(b), *gamepad_map());
    EXPECT_EQ(e.size(), 1u);
    return e.empty() ? PadState{} : e[0].state;
  }

  std::vector<SDL_Joystick*> sticks_;
};

using K = GamepadEvent::Kind;

TEST_F(SdlPads, PressAndStick) {
  SDL_Joystick* j = attach("Virtual Stick");
  std::unique_ptr<GamepadBackend> b = open_sdl_gamepads();
  // Present at the start: in the first slot, without a connect event.
  ASSERT_EQ(b->slot_count(), 1u);
  EXPECT_EQ(b->name(), fmt::format("SDL {}.{}.{}", SDL_MAJOR_VERSION, SDL_MINOR_VERSION, SDL_PATCHLEVEL));
  const GamepadState& pad = b->pad(0);
  EXPECT_TRUE(pad.connected);
  EXPECT_EQ(pad.name, kelo_test::VIRTUAL_PAD_NAME) << "the mapping's name";
  EXPECT_EQ(pad.source, MappingSource::SdlMappings);
  EXPECT_EQ(pad.vendor, std::optional<uint16_t>(0x1234));
  EXPECT_TRUE(look(*b).empty());

  SDL_JoystickSetVirtualButton(j, 0, SDL_PRESSED);  // A
  SDL_JoystickSetVirtualAxis(j, VAXIS_LX, 32767);
  EXPECT_EQ(look(*b), (std::vector<GamepadEvent>{{K::ButtonPressed, 0, PAD_SOUTH}}));
  EXPECT_EQ(state(*b), (PadState{BTN_A, 80, 0}));
  // Held: no second press. SDL's y axes point down; ours point up.
  SDL_JoystickSetVirtualAxis(j, VAXIS_LX, 0);
  SDL_JoystickSetVirtualAxis(j, VAXIS_LY, -32768);
  EXPECT_TRUE(look(*b).empty());
  EXPECT_EQ(state(*b), (PadState{BTN_A, 0, 80}));
  EXPECT_FLOAT_EQ(pad.axes[AXIS_LEFT_Y], 1.0f);
  SDL_JoystickSetVirtualButton(j, 0, SDL_RELEASED);
  SDL_JoystickSetVirtualButton(j, 14, SDL_PRESSED);  // D-pad right, the default stick-right binding
  SDL_JoystickSetVirtualAxis(j, VAXIS_LY, 0);
  EXPECT_EQ(look(*b), (std::vector<GamepadEvent>{{K::ButtonPressed, 0, PAD_DPAD_RIGHT}}));
  EXPECT_EQ(state(*b), (PadState{0, 80, 0}));
}

TEST_F(SdlPads, TriggerThresholds) {
  SDL_Joystick* j = attach("Virtual Stick");
  std::unique_ptr<GamepadBackend> b = open_sdl_gamepads();
  const GamepadState& pad = b->pad(0);
  // Raw trigger values (0..32767) in order: pressed from 0.75 up, released from 0.65 down; Z (the
  // default binding of the left trigger) from its analog value 0.3.
  struct Step {
    Sint16 raw;
    bool pressed;
    bool press_event;
    bool z;
  } steps[] = {
      {9830, false, false, false},  // 0.29999
      {9831, false, false, true},   // 0.30003
      {24575, false, false, true},  // 0.74999
      {24576, true, true, true},    // 0.75002
      {21299, true, false, true},   // 0.65001: still held
      {21298, false, false, true},  // 0.64998: released
      {24000, false, false, true},  // between the thresholds: stays released
      {32767, true, true, true},   {0, false, false, false},
  };
  for (const Step& s : steps) {
    SDL_JoystickSetVirtualAxis(j, VAXIS_LT, s.raw);
    const std::vector<GamepadEvent> events = look(*b);
    EXPECT_EQ(pad.is_pressed(PAD_LEFT_TRIGGER2), s.pressed) << s.raw;
    std::vector<GamepadEvent> want;
    if (s.press_event) want.push_back({K::ButtonPressed, 0, PAD_LEFT_TRIGGER2});
    EXPECT_EQ(events, want) << s.raw;
    ASSERT_TRUE(pad.analog(PAD_LEFT_TRIGGER2)) << "an axis trigger has a value";
    EXPECT_FLOAT_EQ(*pad.analog(PAD_LEFT_TRIGGER2), static_cast<float>(s.raw) / 32767.0f);
    EXPECT_EQ(state(*b).buttons, s.z ? BTN_Z : 0) << s.raw;
  }
}

TEST_F(SdlPads, TriggersMappedToButtonsAreFullyPressedOrReleased) {
  // The triggers on buttons 15 and 16, no axis behind them: each reads 1 or 0, so the default
  // bindings (Z on the left trigger, R also on the right one) work; axis 4 no longer counts.
  std::string mapping = kelo_test::VIRTUAL_PAD_MAPPING;
  const std::string axes = "lefttrigger:+a4,righttrigger:+a5,";
  mapping.replace(mapping.find(axes), axes.size(), "lefttrigger:b15,righttrigger:b16,");
  SDL_Joystick* j = attach("Button Triggers", mapping.c_str());
  std::unique_ptr<GamepadBackend> b = open_sdl_gamepads();
  const GamepadState& pad = b->pad(0);
  struct Step {
    const char* what;
    std::function<void()> act;
    std::vector<GamepadEvent> events;
    float left, right;  // the triggers' values
    uint16_t buttons;
  } steps[] = {
      {"at rest", [] {}, {}, 0, 0, 0},
      {"left pressed",
       [&] { SDL_JoystickSetVirtualButton(j, 15, SDL_PRESSED); },
       {{K::ButtonPressed, 0, PAD_LEFT_TRIGGER2}},
       1,
       0,
       BTN_Z},
      {"right pressed too",
       [&] { SDL_JoystickSetVirtualButton(j, 16, SDL_PRESSED); },
       {{K::ButtonPressed, 0, PAD_RIGHT_TRIGGER2}},
       1,
       1,
       BTN_Z | BTN_R},
      {"left released", [&] { SDL_JoystickSetVirtualButton(j, 15, SDL_RELEASED); }, {}, 0, 1, BTN_R},
      {"the unmapped axis pulled", [&] { SDL_JoystickSetVirtualAxis(j, VAXIS_LT, 32767); }, {}, 0, 1, BTN_R},
      {"right released", [&] { SDL_JoystickSetVirtualButton(j, 16, SDL_RELEASED); }, {}, 0, 0, 0},
  };
  for (const Step& s : steps) {
    s.act();
    EXPECT_EQ(look(*b), s.events) << s.what;
    ASSERT_TRUE(pad.analog(PAD_LEFT_TRIGGER2) && pad.analog(PAD_RIGHT_TRIGGER2)) << s.what;
    EXPECT_EQ(*pad.analog(PAD_LEFT_TRIGGER2), s.left) << s.what;
    EXPECT_EQ(*pad.analog(PAD_RIGHT_TRIGGER2), s.right) << s.what;
    EXPECT_EQ(pad.is_pressed(PAD_LEFT_TRIGGER2), s.left == 1) << s.what;
    EXPECT_EQ(state(*b).buttons, s.buttons) << s.what;
  }
}

TEST_F(SdlPads, RightStickThresholds) {
  SDL_Joystick* j = attach("Virtual Stick");
  std::unique_ptr<GamepadBackend> b = open_sdl_gamepads();
  struct Step {
    int axis;
    Sint16 raw;
    uint16_t c;
  } steps[] = {
      {VAXIS_RX, 16384, BTN_CR},  {VAXIS_RX, 16383, 0},  {VAXIS_RX, -16384, BTN_CL}, {VAXIS_RX, -16383, 0},
      {VAXIS_RY, -16384, BTN_CU}, {VAXIS_RY, -16383, 0}, {VAXIS_RY, 16384, BTN_CD},  {VAXIS_RY, 16383, 0},
  };
  for (const Step& s : steps) {
    SDL_JoystickSetVirtualAxis(j, s.axis, s.raw);
    look(*b);
    EXPECT_EQ(state(*b), (PadState{s.c, 0, 0})) << s.axis << " " << s.raw;
    SDL_JoystickSetVirtualAxis(j, s.axis, 0);
  }
}

TEST_F(SdlPads, HotPlugNeverReusesSlots) {
  SDL_Joystick* first = attach("First");
  std::unique_ptr<GamepadBackend> b = open_sdl_gamepads();
  SDL_Joystick* second = attach("Second");
  EXPECT_EQ(look(*b), (std::vector<GamepadEvent>{{K::Connected, 1, 0}}));
  kelo_test::detach_virtual_pad(first);
  EXPECT_EQ(look(*b), (std::vector<GamepadEvent>{{K::Disconnected, 0, 0}}));
  EXPECT_FALSE(b->pad(0).connected);
  attach("First again");
  EXPECT_EQ(look(*b), (std::vector<GamepadEvent>{{K::Connected, 2, 0}}));
  const std::vector<ConnectedPad> pads = connected_pads(*b);
  ASSERT_EQ(pads.size(), 2u);
  EXPECT_EQ(pads[0].id, 1u);
  EXPECT_EQ(pads[1].id, 2u);
  (void)second;
}

TEST_F(SdlPads, MappingSources) {
  // Without a mapping a plain joystick is no gamepad; one that says it is a game controller gets
  // SDL's mapping from what its driver reports, and keeps the system's name.
  kelo_test::attach_virtual_pad("Plain Stick", false);
  kelo_test::attach_virtual_pad("Driver Pad", false, SDL_JOYSTICK_TYPE_GAMECONTROLLER);
  std::unique_ptr<GamepadBackend> b = open_sdl_gamepads();
  ASSERT_EQ(b->slot_count(), 1u);
  EXPECT_EQ(b->pad(0).name, "Driver Pad");
  EXPECT_EQ(b->pad(0).source, MappingSource::Driver);
}

}  // namespace
}  // namespace zephlyn::input
