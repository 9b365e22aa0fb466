// The menu's keys, the pad navigation with its repeat and thresholds, the captures and their
// binding edits (also through the program's capture cells and the input thread), with the fixture's
// injected clock.
#include "zephlyn/menu/input.h"

#include "zephlyn/input/capture.h"
#include "zephlyn/input/gamepad_fake.h"
#include "zephlyn/input/gamepad_thread.h"
#include "zephlyn/input/names.h"
#include "zephlyn/input/publish.h"
#include "zephlyn/menu/pass.h"
#include "zephlyn/save_transfer.h"
#include "zephlyn_menu/menu_fixture.h"

#include <toml++/toml.h>

#include <sstream>

namespace zephlyn::menu::test {
namespace {

using namespace std::chrono_literals;
using Kind = MenuRow::Kind;
using input::PadState;

std::uint8_t key(std::string_view name) { return *input::parse_key(name); }
const std::uint8_t F10 = key("F10");

std::string bound(const std::vector<std::pair<std::string, std::string>>& names, std::string_view slot) {
  for (const auto& [s, n] : names)
    if (s == slot) return n;
  return "?";
}

class FakeResults : public CaptureResults {
 public:
  std::optional<std::uint16_t> button;
  std::optional<input::PlayerTwoInput> source;
  std::optional<std::uint16_t> take_button() override { return std::exchange(button, std::nullopt); }
  std::optional<input::PlayerTwoInput> take_player_two() override { return std::exchange(source, std::nullopt); }
};

class MenuInput : public MenuTest {
 protected:
  void press(std::string_view name, bool repeat = false) { handle_key(*menu, host, key(name), repeat, true, F10); }
  // Selects the binding row of `slot` on the Controls page and starts its capture.
  void capture(std::uint8_t device, std::string_view slot) {
    go(MenuPage::Controls);
    const auto names = device == DEVICE_KEYBOARD ? input::key_binding_names() : input::gamepad_binding_names();
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i].first == slot) activate(MenuRow::binding(device, i));
    ASSERT_TRUE(menu->binding_capture.started);
    ASSERT_EQ(menu->binding_capture.slot, slot);
  }
  FakeResults results;
};

TEST_F(MenuInput, MenuKeys) {
  Menu& m = open();
  press("ArrowDown");
  press("ArrowDown", true);  // auto-repeat repeats moves
  EXPECT_EQ(m.selected, 2u);
  press("ArrowUp");
  EXPECT_EQ(m.selected, 1u);
  press("Enter", true);  // a held Enter activates once
  EXPECT_EQ(m.page, MenuPage::Paused);
  press("Space");
  EXPECT_EQ(m.page, MenuPage::Controls);
  handle_key(m, host, key("Escape"), false, false, F10);  // releases do nothing
  EXPECT_EQ(m.page, MenuPage::Controls);
  // Escape: back with the link row selected, then (auto-repeated) close.
  press("Escape");
  EXPECT_EQ(m.page, MenuPage::Paused);
  EXPECT_EQ(m.selected, 1u);
  EXPECT_TRUE(m.open);
  press("Escape", true);
  EXPECT_FALSE(m.open);
}

TEST_F(MenuInput, ArrowsStepTheSettingWithoutWrapping) {
  Menu& m = open();
  select(SettingId::Volume);
  m.volume = 1000;
  press("ArrowRight");
  EXPECT_EQ(m.volume, 1000u);
  press("ArrowLeft");
  EXPECT_LT(m.volume, 1000u);
}

TEST_F(MenuInput, EscapeWithAPendingPromptAsksForTheRevertAndStays) {
  Menu& m = open();
  go(MenuPage::Display);
  m.start_resolution_prompt(host.t, opts::DisplayMode::Windowed, ResolutionChoice::desktop());
  press("Escape");
  EXPECT_TRUE(m.revert);
  EXPECT_EQ(m.page, MenuPage::Display);
  EXPECT_TRUE(m.open);
}

TEST_F(MenuInput, KeyboardCaptureOfQForZLeavesLUnboundAndIsSaved) {
  Menu& m = open();
  ASSERT_EQ(bound(input::key_binding_names(), "L"), "KeyQ");
  capture(DEVICE_KEYBOARD, "Z");
  press("KeyQ", true);  // auto-repeat is ignored
  EXPECT_TRUE(m.binding_capture.started);
  press("F11");
  EXPECT_EQ(m.capture_message, "F11 switches fullscreen and can't be used. Press another key, or Esc to cancel.");
  press("F10");
  EXPECT_EQ(m.capture_message, "F10 opens settings and can't be used. Press another key, or Esc to cancel.");
  EXPECT_TRUE(m.binding_capture.started);
  press("KeyQ");
  EXPECT_FALSE(m.binding_capture.started);
  EXPECT_FALSE(m.capture_message);
  EXPECT_EQ(bound(input::key_binding_names(), "Z"), "KeyQ");
  EXPECT_EQ(bound(input::key_binding_names(), "L"), "(unbound)");
  m.close(host);
  const std::string text = bytes_of(host.toml());
  EXPECT_NE(text.find("[input.keyboard]\nZ = \"KeyQ\"\n"), std::string::npos) << text;
}

TEST_F(MenuInput, EscapeCancelsACaptureAndAGamepadCaptureTakesNoKeys) {
  Menu& m = open();
  capture(DEVICE_KEYBOARD, "A");
  press("Escape");
  EXPECT_FALSE(m.binding_capture.started);
  EXPECT_EQ(m.page, MenuPage::Controls);  // the Escape only cancelled
  EXPECT_EQ(bound(input::key_binding_names(), "A"), "Space");
  capture(DEVICE_GAMEPAD, "A");
  const std::string before = bound(input::gamepad_binding_names(), "A");
  press("KeyK");
  EXPECT_TRUE(m.binding_capture.started);
  EXPECT_EQ(bound(input::gamepad_binding_names(), "A"), before);
  press("Escape");
  EXPECT_FALSE(m.binding_capture.started);
}

TEST_F(MenuInput, PadCaptureWithNoButtonEndsAfterFiveSeconds) {
  Menu& m = open();
  capture(DEVICE_GAMEPAD, "A");
  const Instant started = host.t;
  capture_step(m, host, results, started + 4900ms);
  EXPECT_TRUE(m.binding_capture.started);
  EXPECT_FALSE(m.capture_message);
  capture_step(m, host, results, started + 5s);
  EXPECT_FALSE(m.binding_capture.started);
  EXPECT_EQ(m.capture_message, "No button pressed. Select the row to try again.");
  EXPECT_EQ(host.calls.back(), "disarm key");
}

TEST_F(MenuInput, ACapturedButtonLeavesEveryOtherSlotAndReplacesTheSlotsEntry) {
  Menu& m = open();
  const std::uint16_t north = *input::parse_pad_button("North");
  input::set_gamepad_overrides({{"a", "West"}, {"B", "North"}, {"C_UP", "North"}, {"START", "NoSuchButton"}});
  capture(DEVICE_GAMEPAD, "A");
  results.button = input::PAD_NONE;  // nothing yet
  capture_step(m, host, results, host.t + 1s);
  EXPECT_TRUE(m.binding_capture.started);
  results.button = north;
  capture_step(m, host, results, host.t + 2s);
  EXPECT_FALSE(m.binding_capture.started);
  const input::BindingTable table = input::gamepad_overrides();
  EXPECT_EQ(table, (input::BindingTable{{"A", "North"}, {"START", "NoSuchButton"}}));
}

TEST_F(MenuInput, PlayerTwoCaptureTakesAKeyOrAPadAndTimesOut) {
  Menu& m = open();
  m.split_screen = true;
  go(MenuPage::SplitScreen);
  activate(MenuRow::of(Kind::AssignPlayerTwo));
  ASSERT_TRUE(m.p2_capture);
  press("F10");
  press("KeyA", true);
  EXPECT_TRUE(m.p2_capture);
  press("KeyA");
  EXPECT_FALSE(m.p2_capture);
  EXPECT_EQ(m.p2_sources.at(m.p2_index).input, input::PlayerTwoInput::keyboard());

  activate(MenuRow::of(Kind::AssignPlayerTwo));
  results.source = input::PlayerTwoInput::gamepad("Pad");
  capture_step(m, host, results, host.t);
  EXPECT_FALSE(m.p2_capture);
  EXPECT_EQ(m.p2_sources.at(m.p2_index).input, input::PlayerTwoInput::gamepad("Pad"));

  activate(MenuRow::of(Kind::AssignPlayerTwo));
  capture_step(m, host, results, host.t + 5s);
  EXPECT_FALSE(m.p2_capture);
  EXPECT_EQ(m.capture_message, "No button pressed. Select the row to try again.");
}

// The program's capture cells, armed by the menu and answered by the input thread over a fake gamepad
// library: a pad button binds the slot, a pad press names player 2's controller.
TEST_F(MenuInput, TheProgramsCellsCarryTheInputThreadsAnswers) {
  const std::unique_ptr<MenuParts> parts = program_menu_parts();
  host.cells = parts.get();
  auto library = std::make_unique<input::FakeGamepads>("fake");
  input::FakeGamepads& pads = *library;
  const std::uint64_t pad = pads.connect("Pad");
  pads.forget_events();
  std::uint64_t ns = 0;
  input::InputThreadStart start;
  start.open = [&]() -> kelo::Expected<std::unique_ptr<input::GamepadBackend>, input::GamepadInitError> {
    return std::unique_ptr<input::GamepadBackend>(std::move(library));
  };
  start.clock = {[&] { return ns; }, [&](std::uint64_t d) { ns += d; }};
  start.out = [](const std::string&) {};
  const std::unique_ptr<input::GamepadThread> thread = input::GamepadThread::start(std::move(start));
  ASSERT_TRUE(thread);

  Menu& m = open();
  capture(DEVICE_GAMEPAD, "Z");
  EXPECT_TRUE(input::KEY_CAPTURE.waiting());
  capture_step(m, host, *parts, host.t + 1s);  // nothing pressed yet
  EXPECT_TRUE(m.binding_capture.started);
  pads.press(pad, input::PAD_NORTH);
  thread->turn();
  capture_step(m, host, *parts, host.t + 2s);
  EXPECT_FALSE(m.binding_capture.started);
  EXPECT_FALSE(m.capture_message);
  EXPECT_EQ(bound(input::gamepad_binding_names(), "Z"), "North");
  EXPECT_EQ(input::KEY_CAPTURE.take(), input::PAD_NONE);

  m.split_screen = true;
  go(MenuPage::SplitScreen);
  activate(MenuRow::of(Kind::AssignPlayerTwo));
  EXPECT_TRUE(input::PAD_CAPTURE.waiting());
  pads.press(pad, input::PAD_SOUTH);
  thread->turn();
  capture_step(m, host, *parts, host.t + 3s);
  EXPECT_FALSE(m.p2_capture);
  EXPECT_EQ(m.p2_sources.at(m.p2_index).input, input::PlayerTwoInput::gamepad("Pad"));
  // Closing the menu ends a capture it armed: the next press answers nothing.
  activate(MenuRow::of(Kind::AssignPlayerTwo));
  m.close(host);
  EXPECT_FALSE(input::PAD_CAPTURE.waiting());
  pads.press(pad, input::PAD_WEST);
  thread->turn();
  EXPECT_EQ(input::PAD_CAPTURE.take(), std::nullopt);
}

TEST(MenuPadDirections, StrictThresholdsAndPrecedence) {
  struct Case {
    PadState s;
    int h;
    HeldDirection v;
  };
  const Case cases[] = {
      {{0, 0, 40}, 0, HeldDirection::None},
      {{0, 0, 41}, 0, HeldDirection::Up},
      {{0, 0, -40}, 0, HeldDirection::None},
      {{0, 0, -41}, 0, HeldDirection::Down},
      {{0, -40, 0}, 0, HeldDirection::None},
      {{0, -41, 0}, -1, HeldDirection::None},
      {{0, 40, 0}, 0, HeldDirection::None},
      {{0, 41, 0}, +1, HeldDirection::None},
      {{input::BTN_DL | input::BTN_DR, 0, 0}, -1, HeldDirection::None},
      {{input::BTN_DU | input::BTN_DD, 0, 0}, 0, HeldDirection::Up},
      {{input::BTN_DR, -100, 0}, -1, HeldDirection::None},
      {{input::BTN_DD, 0, 0}, 0, HeldDirection::Down},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.s.buttons << " " << int(c.s.stick_x) << " " << int(c.s.stick_y));
    EXPECT_EQ(horizontal_direction(c.s), c.h);
    EXPECT_EQ(vertical_direction(c.s), c.v);
  }
}

TEST_F(MenuInput, AHeldDirectionRepeatsAtFirstFrameAfterEachDeadline) {
  Menu& m = open();
  go(MenuPage::Overlay);  // 8 rows
  const PadState down{0, 0, -100};
  const Instant t0 = host.t;
  // (frame instant in ms, the selected row after it)
  const std::pair<int, std::uint64_t> frames[] = {{0, 1},   {16, 1},  {349, 1}, {352, 2}, {471, 2}, {472, 3},
                                                  {590, 3}, {600, 4}, {720, 5}, {840, 6}, {960, 7}, {1080, 0}};
  for (const auto& [ms, row] : frames) {
    pad_navigation(m, host, down, t0 + std::chrono::milliseconds(ms));
    EXPECT_EQ(m.selected, row) << ms << " ms";
  }
  // Released and pushed again: a move at once.
  pad_navigation(m, host, PadState{}, t0 + 1100ms);
  pad_navigation(m, host, down, t0 + 1101ms);
  EXPECT_EQ(m.selected, 1u);
  // Reversed: at once too.
  pad_navigation(m, host, PadState{input::BTN_DU, 0, 0}, t0 + 1102ms);
  EXPECT_EQ(m.selected, 0u);
}

TEST_F(MenuInput, ADirectionHeldAtOpeningActsOnlyAfterRelease) {
  Menu& m = open();
  m.held_direction = HeldDirection::Down;  // as the opening notes a held stick
  const PadState down{0, 0, -100};
  for (int ms : {0, 400, 2000}) pad_navigation(m, host, down, host.t + std::chrono::milliseconds(ms));
  EXPECT_EQ(m.selected, 0u);
  pad_navigation(m, host, PadState{}, host.t + 2100ms);
  pad_navigation(m, host, down, host.t + 2200ms);
  EXPECT_EQ(m.selected, 1u);
}

TEST_F(MenuInput, StickRightChangesOncePerPush) {
  Menu& m = open();
  select(SettingId::Volume);
  m.volume = 500;
  const PadState right{0, 90, 0}, centre{0, 40, 0};
  for (int i = 0; i < 4; ++i) pad_navigation(m, host, right, host.t + std::chrono::milliseconds(100 * i));
  EXPECT_GT(m.volume, 500u);
  const std::uint32_t once = m.volume;
  pad_navigation(m, host, centre, host.t + 1s);
  pad_navigation(m, host, right, host.t + 2s);
  EXPECT_GT(m.volume, once);
}

TEST_F(MenuInput, PadButtons) {
  Menu& m = open();
  select(MenuRow::of(Kind::DisplayPage));
  pad_navigation(m, host, PadState{input::BTN_A, 0, 0}, host.t);
  EXPECT_EQ(m.page, MenuPage::Display);
  pad_navigation(m, host, PadState{input::BTN_A, 0, 0}, host.t);  // still held: no second press
  EXPECT_EQ(m.page, MenuPage::Display);
  pad_navigation(m, host, PadState{input::BTN_B, 0, 0}, host.t);
  EXPECT_EQ(m.page, MenuPage::Paused);
  EXPECT_EQ(m.rows().at(m.selected), MenuRow::of(Kind::DisplayPage));
  EXPECT_TRUE(m.open);
  pad_navigation(m, host, PadState{}, host.t);
  pad_navigation(m, host, PadState{input::BTN_B, 0, 0}, host.t);
  EXPECT_FALSE(m.open);
  m.open = true;
  go(MenuPage::Overlay);
  pad_navigation(m, host, PadState{input::BTN_START, 0, 0}, host.t);
  EXPECT_FALSE(m.open);
}

// The Export row's file dialog is open (the transfer runs until the window takes its outcome): as the
// owner of a modal dialog the menu acts on no key and no pad button; Escape does not resume the game
// under the dialog, and Down Down Enter from Export does not arm the quit. Once the dialog has ended
// the menu takes input again, and what was held through it acts only once let go.
TEST_F(MenuInput, WhileItsFileDialogIsOpenTheMenuActsOnNoKeyAndNoPadButton) {
  Menu& m = open();
  m.volume = 500;
  activate(MenuRow::of(Kind::ExportSave));
  ASSERT_TRUE(host.running);
  ASSERT_EQ(host.calls, std::vector<std::string>{"export"});
  const std::uint64_t at = m.selected;
  const auto unchanged = [&](const std::string& what) {
    EXPECT_TRUE(m.open) << what;
    EXPECT_EQ(m.page, MenuPage::Paused) << what;
    EXPECT_EQ(m.selected, at) << what;
    EXPECT_FALSE(m.quit_press) << what;
    EXPECT_EQ(m.volume, 500u) << what;
    EXPECT_EQ(host.calls, std::vector<std::string>{"export"}) << what;
  };
  for (const char* keys :
       {"ArrowDown ArrowDown Enter", "Escape", "ArrowUp Space", "NumpadEnter", "ArrowLeft", "ArrowRight"}) {
    std::istringstream names(keys);
    for (std::string name; names >> name;) {
      press(name);
      press(name, true);
    }
    unchanged(keys);
  }
  const struct {
    const char* what;
    PadState s;
  } pads[] = {{"A", {input::BTN_A, 0, 0}},           {"B", {input::BTN_B, 0, 0}}, {"Start", {input::BTN_START, 0, 0}},
              {"D-pad down", {input::BTN_DD, 0, 0}}, {"stick up", {0, 0, 100}},   {"stick left", {0, -100, 0}}};
  Instant t = host.t;
  for (const auto& p : pads) {
    for (int frame = 0; frame < 3; ++frame) pad_navigation(m, host, p.s, t += 400ms);  // held past the repeats
    pad_navigation(m, host, PadState{}, t += 16ms);
    unchanged(p.what);
  }

  // Down held as the dialog ends: it moves only when pushed again.
  const PadState down{input::BTN_DD, 0, 0};
  pad_navigation(m, host, down, t += 16ms);
  host.running = false;
  for (int frame = 0; frame < 3; ++frame) pad_navigation(m, host, down, t += 400ms);
  EXPECT_EQ(m.selected, at);
  pad_navigation(m, host, PadState{}, t += 16ms);
  pad_navigation(m, host, down, t += 16ms);
  EXPECT_EQ(m.selected, at + 1);
  press("ArrowDown");
  press("Enter");
  EXPECT_TRUE(m.quit_press) << "Down Down Enter from Export arms the quit again";
  press("Escape");
  EXPECT_FALSE(m.open);
}

// The pointer over the menu: while the file dialog is open a move (which selects the row under it)
// and a press are dropped; a release still goes to the GUI, so no button stays held from before.
TEST_F(MenuInput, WhileItsFileDialogIsOpenThePointerNeitherSelectsNorPresses) {
  MenuScreen screen(program_menu_parts());
  screen.open_over(window);
  ASSERT_TRUE(save_transfer::try_start(save_transfer::Direction::Export));
  ASSERT_TRUE(screen.waiting_for_dialog());
  screen.pointer_moved(400, 300);
  screen.pointer_button(400, 300, true);
  screen.pointer_button(400, 300, false);
  ASSERT_EQ(screen.pending_pointer_events().size(), 1u);
  EXPECT_EQ(screen.pending_pointer_events()[0].kind, PointerEvent::Kind::Button);
  EXPECT_FALSE(screen.pending_pointer_events()[0].pressed);
  save_transfer::set_idle();
  EXPECT_FALSE(screen.waiting_for_dialog());
  screen.pointer_moved(400, 300);
  screen.pointer_button(400, 300, true);
  EXPECT_EQ(screen.pending_pointer_events().size(), 3u);
}

// The window says where the pointer is again, at the same place, after it moved or changed its size
// (entering or leaving fullscreen): that is queued as a placement, which selects nothing; a position
// that differs from the last one is a movement. A position said while the file dialog is open counts
// as the last one too.
TEST_F(MenuInput, APositionSaidAgainAfterTheWindowChangedIsNoMovement) {
  MenuScreen screen(program_menu_parts());
  screen.open_over(window);
  using K = PointerEvent::Kind;
  screen.pointer_moved(400, 300);
  screen.pointer_moved(400, 300);
  screen.pointer_moved(401, 300);
  screen.pointer_moved(401, 300);
  ASSERT_TRUE(save_transfer::try_start(save_transfer::Direction::Export));
  screen.pointer_moved(500, 200);
  save_transfer::set_idle();
  screen.pointer_moved(500, 200);
  screen.pointer_moved(500, 201);
  std::vector<K> kinds;
  for (const PointerEvent& e : screen.pending_pointer_events()) kinds.push_back(e.kind);
  EXPECT_EQ(kinds, (std::vector<K>{K::Moved, K::Placed, K::Moved, K::Placed, K::Placed, K::Moved}));
}

}  // namespace
}  // namespace zephlyn::menu::test
