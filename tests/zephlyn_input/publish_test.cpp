// Publication against the console library's own controller read, poll by poll.
#include "zephlyn/input/publish.h"
#include "kelo_platform/cont.h"
#include "kelo_platform/pad_port.h"
#include "zephlyn/input/flags.h"

#include <gtest/gtest.h>

using namespace zephlyn::input;
using kelo_platform::PAD_PORT_COUNT;
using kelo_platform::PAD_PORTS;
using kelo_platform::cont::OSContPad;

namespace {

// Dereferences the result unchecked, so pass only names that parse_key accepts.
uint8_t key(std::string_view n) { return *parse_key(n); }

struct Poll {
  uint16_t p0, p1;
  bool operator==(const Poll&) const = default;
};

// Performs one real controller read for all ports. A read uses up latched presses and pending
// releases, so two calls in a row can differ, and the number and order of calls are part of what
// each test checks.
Poll poll() {
  OSContPad pads[4] = {};
  osContGetReadData(pads);
  return {pads[0].button, pads[1].button};
}

uint16_t poll0() { return poll().p0; }

// Changes the registry and publishes it under a single hold of the lock, so no other holder of the
// lock can see or publish a half-made change. The callback runs with the lock held and must not
// take it again.
void with_registry(const std::function<void(PadRegistry&)>& f) {
  std::lock_guard lock(registry_lock());
  f(registry());
  publish(registry());
}

class Publish : public ::testing::Test {
 protected:
  // The flags and the key map are process-wide, so each test sets them to a known state before it
  // starts.
  void SetUp() override {
    set_key_overrides({});  // the default keyboard map, without reading kelo.toml
    zephlyn::MENU_OPEN = false;
    zephlyn::HUD_EDITING = false;
    WINDOW_FOCUSED = true;
  }
  // Undoes the split-screen settings, which would otherwise leave a second player or a second port
  // to the next test.
  void TearDown() override {
    set_p2_input(std::nullopt);
    PAD_PORT_COUNT = 1;
  }
};

}  // namespace

TEST_F(Publish, PressShorterThanOnePollIsDelivered) {
  // One port: held for exactly one poll.
  key_event(key("Space"), true);
  // The release comes before any read, so the held word is already 0 and the press survives only
  // in the latch, which the next poll delivers once.
  key_event(key("Space"), false);
  EXPECT_EQ(PAD_PORTS[0].held.load(), 0u);
  EXPECT_EQ(poll0(), BTN_A);
  EXPECT_EQ(poll0(), 0);
  // Two ports in split-screen: the latch survives two polls.
  set_p2_input(PlayerTwoInput::keyboard());
  // With two ports counted, the latch has to last for two reads, so the short press of B shows up
  // in both polls before it goes away.
  PAD_PORT_COUNT = 2;
  with_registry([](PadRegistry& r) { r.pads = {{"Pad", 1, {BTN_B, 0, 0}}}; });
  with_registry([](PadRegistry& r) { r.pads[0].state = {}; });
  EXPECT_EQ(poll0(), BTN_B);
  EXPECT_EQ(poll0(), BTN_B);
  EXPECT_EQ(poll0(), 0);
}

// Traces the order A, A, 0, A, A. A release followed by a new press between two reads must first
// show one empty poll; otherwise the game would see one long hold and miss the second press.
TEST_F(Publish, ReleaseFirstOrdering) {
  key_event(key("Space"), true);
  EXPECT_EQ(poll0(), BTN_A);
  EXPECT_EQ(poll0(), BTN_A);  // held across polls: from the held word
  key_event(key("Space"), false);
  key_event(key("Space"), true);  // re-pressed before the game looked again
  EXPECT_EQ(poll0(), 0);
  EXPECT_EQ(poll0(), BTN_A);
  EXPECT_EQ(poll0(), BTN_A);
}

TEST_F(Publish, MergeOfTwoSources) {
  with_registry([](PadRegistry& r) { r.pads = {{"Pad", 1, {BTN_B, 0, 40}}}; });
  key_event(key("KeyD"), true);  // (80, 0) beats the pad's (0, 40)
  key_event(key("Space"), true);
  // Looks at the published word first, then at what the console library reads from it, so a
  // failure shows which side went wrong.
  EXPECT_EQ(PadState::from_word(PAD_PORTS[0].held.load()), (PadState{BTN_A | BTN_B, 80, 0}));
  OSContPad pads[4] = {};
  osContGetReadData(pads);
  EXPECT_EQ(pads[0].button, BTN_A | BTN_B);
  EXPECT_EQ(pads[0].stick_x, 80);
  EXPECT_EQ(pads[0].stick_y, 0);
  EXPECT_EQ(pads[0].errno_, 0);
  EXPECT_EQ(pads[1].errno_, 8);  // no second controller without split-screen
}

TEST_F(Publish, ZeroedWhileMenuOrHudEditorIsOpen) {
  for (std::atomic<bool>* flag : {&zephlyn::MENU_OPEN, &zephlyn::HUD_EDITING}) {
    set_p2_input(PlayerTwoInput::any_gamepad());
    with_registry([](PadRegistry& r) {
      // With any gamepad allowed for player two, the first pad feeds port 0 and the second feeds
      // port 1, so both ports have something to lose when the flag goes up.
      r.pads = {{"One", 1, {BTN_A, 10, 0}}, {"Two", 2, {BTN_Z, 0, 0}}};
      r.gamepad_ui = {BTN_A, 0, 0};
    });
    EXPECT_NE(PAD_PORTS[0].held.load(), 0u);
    EXPECT_NE(PAD_PORTS[1].held.load(), 0u);
    *flag = true;
    // Setting the flag does not touch the ports by itself; this empty change is there to publish
    // again with the flag set.
    with_registry([](PadRegistry&) {});
    EXPECT_EQ(PAD_PORTS[0].held.load(), 0u);
    EXPECT_EQ(PAD_PORTS[1].held.load(), 0u);
    EXPECT_EQ(ui_pad_state().buttons, BTN_A);  // the menu still sees the pad
    *flag = false;
    // Drops both pads so that the second flag starts from the same point as the first.
    with_registry([](PadRegistry& r) { r.pads.clear(); });
  }
}

TEST_F(Publish, ResumeWithheldButtonsUntilReleased) {
  with_registry([](PadRegistry& r) { r.pads = {{"Pad", 1, {BTN_START, 0, 0}}}; });
  zephlyn::MENU_OPEN = true;
  with_registry([](PadRegistry& r) { r.pads[0].state = {BTN_START, 30, 0}; });
  zephlyn::MENU_OPEN = false;
  // START is still down from closing the menu. Passing false withholds the buttons held at this
  // moment, so the game does not take the same press as a new one.
  resume_game_input(false);
  EXPECT_EQ(PadState::from_word(PAD_PORTS[0].held.load()), (PadState{0, 30, 0}));  // stick passes
  EXPECT_EQ(poll0(), 0);
  // Only the buttons held at the resume are withheld: A goes down afterwards and gets through
  // while START stays hidden.
  with_registry([](PadRegistry& r) { r.pads[0].state = {BTN_START | BTN_A, 30, 0}; });
  EXPECT_EQ(poll0(), BTN_A);
  // Letting go of START once ends its withholding, so the next press on the line below reaches the
  // game.
  with_registry([](PadRegistry& r) { r.pads[0].state = {BTN_A, 30, 0}; });
  with_registry([](PadRegistry& r) { r.pads[0].state = {BTN_A | BTN_START, 30, 0}; });
  EXPECT_EQ(poll0(), BTN_A | BTN_START);
  // With keep-held the buttons pass straight on.
  zephlyn::MENU_OPEN = true;
  with_registry([](PadRegistry&) {});
  zephlyn::MENU_OPEN = false;
  resume_game_input(true);
  EXPECT_EQ(PAD_PORTS[0].held.load() & 0xFFFF, BTN_A | BTN_START);
}

TEST_F(Publish, KeysAndFocus) {
  key_event(key("KeyX"), true);  // unbound: never held
  key_event(key("KeyW"), true);
  // A repeated key event must not add a second entry, or one release could leave the key held.
  key_event(key("KeyW"), true);  // key repeat
  {
    // The braces give the lock back before with_registry takes it again further down.
    std::lock_guard lock(registry_lock());
    EXPECT_EQ(registry().held_keys, std::vector<uint8_t>{key("KeyW")});
  }
  EXPECT_EQ(PadState::from_word(PAD_PORTS[0].held.load()), (PadState{0, 0, 80}));
  with_registry([](PadRegistry& r) { r.pads = {{"Pad", 1, {BTN_A, 0, 0}}}; });
  // Losing focus forgets the held keys, since their release may go to another window, and the pad
  // is ignored meanwhile.
  set_focus(false);
  {
    std::lock_guard lock(registry_lock());
    EXPECT_TRUE(registry().held_keys.empty());
  }
  EXPECT_EQ(PAD_PORTS[0].held.load(), 0u);  // stick centred, the pad ignored
  set_focus(true);
  // The pad's state stayed in the registry, so A returns with the focus; W was forgotten, so the
  // stick stays at 0.
  EXPECT_EQ(PAD_PORTS[0].held.load(), BTN_A);
}

TEST_F(Publish, PortOneOnlyWithAPlayerTwo) {
  with_registry([](PadRegistry& r) { r.script2 = {BTN_B, 0, 0}; });
  EXPECT_EQ(PAD_PORTS[1].held.load(), 0u);
  // Setting a player two publishes at once, so the input already waiting in script2 shows up
  // without another change.
  set_p2_input(PlayerTwoInput::keyboard());
  EXPECT_EQ(PAD_PORTS[1].held.load(), BTN_B);
  // Empties script2 again, as the registry outlives the test.
  with_registry([](PadRegistry& r) { r.script2 = {}; });
}

TEST(LastPad, Family) {
  // Needs a process in which no pad has connected or been used yet.
  EXPECT_EQ(last_pad_family(), std::nullopt);
  family_on_connect(1, {"Wireless Controller", std::nullopt});
  // The latest connection wins, and the vendor id outweighs the name here, which gives Switch.
  family_on_connect(2, {"Xbox Controller", 0x057E});
  EXPECT_EQ(last_pad_family(), (std::pair<std::string, PadFamily>{"Xbox Controller", PadFamily::Switch}));
  family_on_button(1, {"Wireless Controller", std::nullopt});
  EXPECT_EQ(last_pad_family()->second, PadFamily::PlayStation);
  family_on_disconnect(2, std::nullopt);  // not the last pad: nothing
  EXPECT_EQ(last_pad_family()->second, PadFamily::PlayStation);
  // When the last pad leaves, the given replacement takes its place with its own details: id
  // 0x045E now makes pad 2 an Xbox pad. Pad 2 is then the last one, so its own disconnect without
  // a replacement leaves none.
  family_on_disconnect(1, std::pair<uint64_t, PadInfo>{2, {"Xbox Controller", 0x045E}});
  EXPECT_EQ(last_pad_family()->second, PadFamily::Xbox);
  family_on_disconnect(2, std::nullopt);
  EXPECT_EQ(last_pad_family(), std::nullopt);
}
