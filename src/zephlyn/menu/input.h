// The menu's keyboard and pad: menu keys and the keyboard side of the captures, the pad navigation
// with its repeat, the window's capture step over the input thread's results, and the binding edit
// that a capture ends with.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "zephlyn/input/pad_state.h"
#include "zephlyn/input/registry.h"
#include "zephlyn/menu/model.h"

namespace zephlyn::menu {

inline constexpr std::uint8_t KEY_ENTER = 57, KEY_SPACE = 62, KEY_NUMPAD_ENTER = 101, KEY_ESCAPE = 114;
inline constexpr std::uint8_t KEY_UP = 82, KEY_DOWN = 79, KEY_LEFT = 80, KEY_RIGHT = 81;

// Stick values beyond this (strictly) count as a direction.
inline constexpr int STICK_THRESHOLD = 40;
inline constexpr auto FIRST_REPEAT = std::chrono::milliseconds(350);
inline constexpr auto NEXT_REPEAT = std::chrono::milliseconds(120);
inline constexpr auto CAPTURE_TIMEOUT = std::chrono::seconds(5);
inline constexpr std::string_view NO_BUTTON = "No button pressed. Select the row to try again.";

// One keyboard event while the menu is open. `settings_key` is the key that opens the settings. While
// a save transfer's file dialog is open (host.transfer_running()) the menu takes no keys.
void handle_key(Menu& menu, MenuHost& host, std::uint8_t key, bool repeat, bool pressed, std::uint8_t settings_key);

// Escape and the pad's B: revert a pending resolution prompt, else back to the Paused page, else close.
void back_or_close(Menu& menu);

// The horizontal (-1, 0, +1) and vertical (Up, Down, None) directions of a pad state.
int horizontal_direction(const input::PadState& s);
HeldDirection vertical_direction(const input::PadState& s);

// The pad navigation of one frame over the UI pad state `s` at `now` (not while a capture runs); while
// a save transfer's file dialog is open the pad only has its state noted.
void pad_navigation(Menu& menu, MenuHost& host, const input::PadState& s, Instant now);

// The results the input thread leaves for the window: each take empties its slot.
class CaptureResults {
 public:
  virtual ~CaptureResults() = default;
  virtual std::optional<std::uint16_t> take_button() = 0;
  virtual std::optional<input::PlayerTwoInput> take_player_two() = 0;
};

// The window's capture step: a captured button is bound, a captured player-2 source assigned; a
// capture with no result for 5 whole seconds ends with NO_BUTTON.
void capture_step(Menu& menu, MenuHost& host, CaptureResults& results, Instant now);

// The binding edit: `code` (a key code or a PadButton) becomes the only binding of `slot` on the
// device, and leaves every other slot it was on.
void bind_captured(std::uint8_t device, std::string_view slot, std::uint16_t code);

}  // namespace zephlyn::menu
