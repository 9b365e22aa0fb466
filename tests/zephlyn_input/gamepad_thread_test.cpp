// The input thread's loop over the fake gamepad library, on a clock of the test's own: every turn
// sleeps 4 ms of that clock.
#include "zephlyn/input/gamepad_thread.h"
#include "kelo_platform/os/os.h"
#include "kelo_platform/pad_port.h"
#include "zephlyn/input/capture.h"
#include "zephlyn/input/flags.h"
#include "zephlyn/input/gamepad_fake.h"
#include "zephlyn/input/publish.h"

#include <gtest/gtest.h>

namespace zephlyn::input {
namespace {

using kelo_platform::PAD_PORTS;
using link::AppEvent;

constexpr uint64_t MS = 1'000'000;
constexpr uint64_t S = 1'000 * MS;

class InputThread : public testing::Test {
 protected:
  void SetUp() override {
    set_gamepad_overrides({});  // the default gamepad map, whatever kelo.toml says
    WINDOW_FOCUSED = true;
    owned_ = std::make_unique<FakeGamepads>("fake");
    lib_ = owned_.get();
  }

  // Starts the loop at 100 s on the test's clock; `open` replaces the fake library.
  void start(GamepadOpener open = {}) {
    now_ = 100 * S;
    InputThreadStart s;
    s.open = open ? std::move(open) : [this]() -> kelo::Expected<std::unique_ptr<GamepadBackend>, GamepadInitError> {
      return std::unique_ptr<GamepadBackend>(std::move(owned_));
    };
    s.events = [this](AppEvent e) { sent_.push_back(std::move(e)); };
    s.clock = {[this] { return now_; }, [this](uint64_t ns) { now_ += ns; }};
    s.switch_pads = {[this] { return switch_state_; }, [this] { return switch_menu_; },
                     [this] { return switch_connected_; }};
    s.out = [this](const std::string& l) { lines_.push_back(l); };
    thread_ = GamepadThread::start(std::move(s));
  }
  // Turns the loop until `ns` of the clock have passed since the start.
  void run_until(uint64_t ns) {
    while (now_ < 100 * S + ns) thread_->turn();
  }
  size_t count(const AppEvent& e) const { return static_cast<size_t>(std::count(sent_.begin(), sent_.end(), e)); }
  std::vector<AppEvent> take_sent() { return std::exchange(sent_, {}); }

  std::unique_ptr<FakeGamepads> owned_;
  FakeGamepads* lib_ = nullptr;
  std::unique_ptr<GamepadThread> thread_;
  uint64_t now_ = 0;
  std::vector<AppEvent> sent_;
  std::vector<std::string> lines_;
  PadState switch_state_;
  bool switch_menu_ = false;
  bool switch_connected_ = false;
};

const AppEvent AUTO_PAUSE = AppEvent::AutoPause{};
const AppEvent TOGGLE = AppEvent::ToggleMenu{};
AppEvent toast(std::string t) { return AppEvent::Toast{std::move(t)}; }

TEST_F(InputThread, StartLines) {
  lib_->connect("Pad One", 0x045E);
  lib_->connect("Stick", std::nullopt, MappingSource::Driver);
  // A device's own name is shown escaped: it can neither move the terminal's cursor nor start a line.
  lib_->connect("Odd\x1b[2J\n\xe2\x80\xae\\", std::nullopt, MappingSource::Driver);
  lib_->forget_events();
  start();
  ASSERT_TRUE(thread_);
  EXPECT_EQ(lines_,
            (std::vector<std::string>{"[input] fake ready: 3 gamepad(s)", "[input] gamepad: Pad One (SdlMappings)",
                                      "[input] gamepad: Stick (Driver)",
                                      "[input] gamepad: Odd\\x1b[2J\\x0a\\xe2\\x80\\xae\\\\ (Driver)"}));
  // The labels follow the first pad present at the start.
  EXPECT_EQ(last_pad_family(), (std::pair<std::string, PadFamily>{"Pad One", PadFamily::Xbox}));
}

TEST_F(InputThread, LibraryFailures) {
  start([]() -> kelo::Expected<std::unique_ptr<GamepadBackend>, GamepadInitError> {
    return kelo::unexpected(GamepadInitError{true, "no gamepads here", "SDL 9.9.9"});
  });
  ASSERT_TRUE(thread_) << "an unsupported library leaves an inert one";
  EXPECT_EQ(lines_, (std::vector<std::string>{"[input] gamepads not supported on this platform",
                                              "[input] SDL 9.9.9 ready: 0 gamepad(s)"}));
  // It still polls the Switch 2 pads.
  switch_state_ = {BTN_B, 0, 0};
  thread_->turn();
  EXPECT_EQ(PAD_PORTS[0].held.load(), BTN_B);

  lines_.clear();
  start([]() -> kelo::Expected<std::unique_ptr<GamepadBackend>, GamepadInitError> {
    return kelo::unexpected(GamepadInitError{false, "no joystick driver", "SDL"});
  });
  EXPECT_FALSE(thread_);
  EXPECT_EQ(lines_, (std::vector<std::string>{"[input] gamepad init failed: no joystick driver; keyboard only"}));
}

TEST_F(InputThread, ConnectToastsOnlyAfterTheQuietStart) {
  start();
  struct Case {
    uint64_t at;
    bool toast;
  } cases[] = {{1 * S, false}, {2 * S, false}, {2 * S + 1, true}, {2500 * MS, true}};
  for (const Case& c : cases) {
    now_ = 100 * S + c.at;
    // The device's own name, shown escaped.
    lib_->connect("Pad\x1b[2J\n at " + std::to_string(c.at));
    const std::string shown = "Pad\\x1b[2J\\x0a at " + std::to_string(c.at);
    thread_->turn();
    EXPECT_EQ(lines_.back(), "[input] connected: " + shown + " (SdlMappings)");
    EXPECT_EQ(take_sent(),
              c.toast ? std::vector<AppEvent>{toast("Controller connected: " + shown)} : std::vector<AppEvent>{})
        << c.at;
  }
}

TEST_F(InputThread, UnpluggingTheLastPadPauses) {
  enum What { NOTHING_BACK, PAD_BACK, SWITCH_PAD, OTHER_STAYS };
  struct Case {
    What what;
    size_t pauses;
  } cases[] = {{NOTHING_BACK, 1}, {PAD_BACK, 0}, {SWITCH_PAD, 0}, {OTHER_STAYS, 0}};
  for (const Case& c : cases) {
    SetUp();
    switch_connected_ = false;
    const uint64_t pad = lib_->connect("Pad");
    if (c.what == OTHER_STAYS) lib_->connect("Other");
    start();
    run_until(3 * S);
    take_sent();
    lib_->disconnect(pad);
    thread_->turn();
    EXPECT_EQ(lines_.back(), "[input] disconnected: gamepad 0") << c.what;
    EXPECT_EQ(count(toast("Controller disconnected")), 1u) << c.what;
    // One second later a pad comes back, or a Switch 2 pad connects.
    run_until(4 * S);
    if (c.what == PAD_BACK) lib_->connect("Pad");
    if (c.what == SWITCH_PAD) switch_connected_ = true;
    run_until(4500 * MS - 4 * MS);
    EXPECT_EQ(count(AUTO_PAUSE), 0u) << c.what << ": before the deadline";
    run_until(6 * S);
    EXPECT_EQ(count(AUTO_PAUSE), c.pauses) << c.what;
  }
}

TEST_F(InputThread, UnpluggingDuringTheQuietStartSaysNothing) {
  const uint64_t pad = lib_->connect("Pad");
  start();
  run_until(1 * S);
  lib_->disconnect(pad);
  run_until(5 * S);
  EXPECT_EQ(lines_.back(), "[input] disconnected: gamepad 0");
  EXPECT_TRUE(sent_.empty());
}

TEST_F(InputThread, PlayerTwosPadIsNamedWhenItGoes) {
  const uint64_t p1 = lib_->connect("Pad");
  const uint64_t p2 = lib_->connect("Pad");
  set_p2_input(PlayerTwoInput::any_gamepad());
  start();
  run_until(3 * S);
  lib_->disconnect(p2);
  thread_->turn();
  lib_->disconnect(p1);
  thread_->turn();
  EXPECT_EQ(take_sent(),
            (std::vector<AppEvent>{toast("Player 2's controller disconnected"), toast("Controller disconnected")}));
  set_p2_input(std::nullopt);
}

// Split-screen that starts with player 2 on the keyboard and no controller for player 1 (no gamepad,
// no Switch 2 controller) is said once as it starts: one the program's start asked for once the
// game's frames are on the screen (not while a first run builds the game), and again when the game
// turns it on; a controller for player 1, or player 2 on another one, says nothing.
TEST_F(InputThread, SplitScreenStartingWithoutAControllerForPlayerOneIsSaid) {
  const AppEvent said = toast(
      "Split-screen started. Player 1 has no controller: player 2 uses the keyboard and no gamepad is connected. "
      "Connect a gamepad for player 1, or choose another controller for player 2.");
  struct Case {
    const char* name;
    PlayerTwoInput p2;
    bool pad, switch_pad;
    size_t toasts;
  };
  for (const Case& c : {Case{"nothing connected", PlayerTwoInput::keyboard(), false, false, 1},
                        Case{"a gamepad", PlayerTwoInput::keyboard(), true, false, 0},
                        Case{"a Switch 2 controller", PlayerTwoInput::keyboard(), false, true, 0},
                        Case{"player 2 on the gamepads", PlayerTwoInput::any_gamepad(), false, false, 0}}) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.pad) lib_->connect("Pad");
    switch_connected_ = c.switch_pad;
    // On from the start, then off and on again while the loop runs.
    kelo_platform::os::PRESENTED = 0;
    set_p2_input(c.p2);
    start();
    run_until(100 * MS);
    EXPECT_EQ(count(said), 0u) << "before the game's frames";
    kelo_platform::os::PRESENTED = 1;
    run_until(150 * MS);
    EXPECT_EQ(count(said), c.toasts) << "as the game's frames come";
    set_p2_input(std::nullopt);
    run_until(200 * MS);
    set_p2_input(c.p2);
    run_until(3 * S);
    EXPECT_EQ(count(said), 2 * c.toasts) << "when it starts again";
    set_p2_input(std::nullopt);
    take_sent();
  }
  kelo_platform::os::PRESENTED = 0;
}

TEST_F(InputThread, IdlePadsDoNotRepublish) {
  const uint64_t pad = lib_->connect("Pad");
  start();
  lib_->press(pad, PAD_SOUTH);
  thread_->turn();
  EXPECT_EQ(PAD_PORTS[0].held.load(), BTN_A);
  // Mark the port; idle turns leave the mark, a moved stick replaces it.
  PAD_PORTS[0].held = 0xDEAD;
  const uint64_t looks = lib_->looks();
  for (int i = 0; i < 50; ++i) thread_->turn();
  EXPECT_EQ(lib_->looks() - looks, 50u) << "every turn looks at the pads";
  EXPECT_EQ(PAD_PORTS[0].held.load(), 0xDEADu);
  lib_->set_axis(pad, AXIS_LEFT_X, 1.0f);
  thread_->turn();
  EXPECT_EQ(PAD_PORTS[0].held.load(), (PadState{BTN_A, 80, 0}.word()));
  // A change of the Switch 2 state alone also republishes.
  PAD_PORTS[0].held = 0xDEAD;
  switch_state_ = {BTN_Z, 0, 0};
  thread_->turn();
  EXPECT_EQ(PAD_PORTS[0].held.load(), (PadState{BTN_A | BTN_Z, 80, 0}.word()));
}

TEST_F(InputThread, SettingsButtonTogglesTheMenuOncePerPress) {
  const uint64_t pad = lib_->connect("Pad");
  start();
  lib_->press(pad, PAD_SELECT);
  for (int i = 0; i < 10; ++i) thread_->turn();
  EXPECT_EQ(take_sent(), std::vector<AppEvent>{TOGGLE});
  lib_->release(pad, PAD_SELECT);
  thread_->turn();
  lib_->press(pad, PAD_SELECT);
  thread_->turn();
  EXPECT_EQ(take_sent(), std::vector<AppEvent>{TOGGLE});
  // Without focus nothing is sent; a button still held when focus returns toggles once.
  WINDOW_FOCUSED = false;
  lib_->release(pad, PAD_SELECT);
  thread_->turn();
  lib_->press(pad, PAD_SELECT);
  thread_->turn();
  EXPECT_TRUE(take_sent().empty());
  WINDOW_FOCUSED = true;
  thread_->turn();
  thread_->turn();
  EXPECT_EQ(take_sent(), std::vector<AppEvent>{TOGGLE});
  // A Switch 2 menu button does the same.
  lib_->release(pad, PAD_SELECT);
  thread_->turn();
  switch_menu_ = true;
  thread_->turn();
  thread_->turn();
  EXPECT_EQ(take_sent(), std::vector<AppEvent>{TOGGLE});
}

TEST_F(InputThread, KeyCaptureTakesTheFirstOrdinaryButton) {
  const uint64_t pad = lib_->connect("Pad");
  const uint64_t other = lib_->connect("Wireless Controller", 0x054C);
  start();
  KEY_CAPTURE.begin();  // the menu arms the capture
  // Reserved buttons do not capture but still pick the labels.
  for (uint16_t code : {uint16_t{PAD_SELECT}, uint16_t{PAD_MODE}, uint16_t{PAD_UNKNOWN}}) lib_->press(other, code);
  thread_->turn();
  EXPECT_TRUE(KEY_CAPTURE.waiting());
  EXPECT_EQ(last_pad_family()->second, PadFamily::PlayStation);
  lib_->press(pad, PAD_EAST);
  thread_->turn();
  EXPECT_FALSE(KEY_CAPTURE.waiting());
  EXPECT_EQ(KEY_CAPTURE.take(), PAD_EAST);
  EXPECT_EQ(KEY_CAPTURE.take(), PAD_NONE);
  // The captured press did not go to the labels; the next one does.
  EXPECT_EQ(last_pad_family()->first, "Wireless Controller");
  lib_->press(pad, PAD_NORTH);
  thread_->turn();
  EXPECT_EQ(last_pad_family()->first, "Pad");
  EXPECT_EQ(KEY_CAPTURE.take(), PAD_NONE);
  // A capture the menu ends unanswered takes nothing.
  KEY_CAPTURE.begin();
  KEY_CAPTURE.end();
  lib_->press(pad, PAD_WEST);
  thread_->turn();
  EXPECT_EQ(KEY_CAPTURE.take(), PAD_NONE);
  // Nor does an answer the input thread found a wait for just before the menu ended it.
  KEY_CAPTURE.begin();
  KEY_CAPTURE.end();
  KEY_CAPTURE.answer(PAD_WEST);
  EXPECT_EQ(KEY_CAPTURE.take(), PAD_NONE);
}

TEST_F(InputThread, PlayerTwoCaptureNamesThePad) {
  const uint64_t first = lib_->connect("Pad");
  lib_->connect("Other");
  const uint64_t second = lib_->connect("Pad");
  start();
  struct Case {
    uint64_t pad;
    std::string label;
  } cases[] = {{second, "Pad#2"}, {first, "Pad"}};
  for (const Case& c : cases) {
    KEY_CAPTURE.begin();  // the player-2 capture wins
    PAD_CAPTURE.begin();
    lib_->press(c.pad, PAD_SOUTH);
    thread_->turn();
    EXPECT_FALSE(PAD_CAPTURE.waiting());
    EXPECT_EQ(PAD_CAPTURE.take(), PlayerTwoInput::gamepad(c.label));
    EXPECT_TRUE(KEY_CAPTURE.waiting());
    KEY_CAPTURE.end();
  }
}

TEST_F(InputThread, PlayerTwoCaptureTakesANewSwitchButton) {
  start();
  switch_state_ = {BTN_A, 0, 0};
  thread_->turn();
  PAD_CAPTURE.begin();
  thread_->turn();
  EXPECT_TRUE(PAD_CAPTURE.waiting()) << "a button held before the capture";
  switch_state_ = {BTN_A | BTN_B, 0, 0};
  PAD_PORTS[0].held = 0xDEAD;
  thread_->turn();
  EXPECT_FALSE(PAD_CAPTURE.waiting());
  EXPECT_EQ(PAD_CAPTURE.take(), PlayerTwoInput::ble());
  EXPECT_EQ(PAD_PORTS[0].held.load(), 0xDEADu) << "the capturing cycle leaves the registry alone";
  thread_->turn();
  EXPECT_EQ(PAD_PORTS[0].held.load(), uint32_t{BTN_A | BTN_B});
}

}  // namespace
}  // namespace zephlyn::input
