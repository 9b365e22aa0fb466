// The meeting point of every input source: the `PadRegistry` record (guarded by the registry lock
// in zephlyn/input/publish.h), the choice of player 2's input, the pad-to-player assignment and the
// merge of all sources into one state per player.
//
// A source plugs in by writing its own field of the registry (a gamepad entry, the Bluetooth
// state, the held keys, a script state) under the registry lock and then publishing.
#pragma once

#include "zephlyn/input/bindings.h"
#include "zephlyn/input/pad_state.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zephlyn::input {

// Player 2's input while split-screen runs.
struct PlayerTwoInput {
  enum class Kind : uint8_t { Keyboard, Gamepad, NamedGamepad, Ble };
  Kind kind = Kind::Keyboard;
  std::string name;  // NamedGamepad: the pad text, name or name#N

  static PlayerTwoInput keyboard() { return {Kind::Keyboard, {}}; }
  static PlayerTwoInput any_gamepad() { return {Kind::Gamepad, {}}; }
  static PlayerTwoInput gamepad(std::string text) { return {Kind::NamedGamepad, std::move(text)}; }
  static PlayerTwoInput ble() { return {Kind::Ble, {}}; }
  bool is_gamepad() const { return kind == Kind::Gamepad || kind == Kind::NamedGamepad; }
  bool operator==(const PlayerTwoInput&) const = default;
};

struct GamepadEntry {
  std::string name;
  uint64_t id = 0;
  PadState state;  // the pad's own mapped state
};

struct AssignmentEntry {
  uint64_t id = 0;
  bool player2 = false;
  bool operator==(const AssignmentEntry&) const = default;
};

struct PadRegistry {
  std::vector<GamepadEntry> pads;           // in the gamepad thread's order
  std::vector<AssignmentEntry> assignment;  // in pad-list order; a pad without entry is player 1's
  std::vector<uint8_t> held_keys;           // bound keys held now, oldest first, no duplicates
  PadState script1;
  PadState script2;
  PadState ble;             // all Switch 2 pads combined
  uint16_t held_mask1 = 0;  // buttons withheld until released
  uint16_t held_mask2 = 0;
  PadState gamepad_ui;   // the gamepads' state for menu navigation
  bool reassign = true;  // a fresh assignment is due
};

// The effect of one key: N64 buttons and a stick direction (-1, 0, +1 each, y positive up).
struct KeyEffect {
  uint16_t buttons = 0;
  int8_t x = 0;
  int8_t y = 0;
  bool operator==(const KeyEffect&) const = default;
};

// The effect of a key code under a keyboard binding map; none when it does nothing.
std::optional<KeyEffect> key_binding(uint8_t key, const BindingMap& keymap);

// All sources merged into (player 1, player 2). Reads only.
std::pair<PadState, PadState> merge_players(const PadRegistry& reg, const std::optional<PlayerTwoInput>& p2,
                                            bool focused, const BindingMap& keymap);

// Pad-to-player assignment.
void refresh_assignment(PadRegistry& reg, const std::optional<PlayerTwoInput>& p2);
std::optional<size_t> find_pad(std::string_view text, const std::vector<std::string_view>& names);
std::pair<std::string_view, std::optional<uint64_t>> split_pad_name(std::string_view text);
std::vector<bool> default_p2_flags(size_t n);

}  // namespace zephlyn::input
