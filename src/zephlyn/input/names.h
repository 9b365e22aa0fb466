// Key codes and their names, gamepad button codes (`PadButton`) and their names, the parsers of
// what a player writes in kelo.toml, the family of a gamepad and the button labels per family.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zephlyn::input {

// A key code is the key's position in KEY_NAMES (0-193).
inline constexpr size_t KEY_COUNT = 194;
extern const std::array<std::string_view, KEY_COUNT> KEY_NAMES;
std::string_view key_name(uint8_t code);  // "" for a code past the list

// Gamepad button codes.
enum PadButton : uint16_t {
  PAD_UNKNOWN = 0,
  PAD_SOUTH = 1,
  PAD_EAST = 2,
  PAD_C = 3,
  PAD_NORTH = 4,
  PAD_WEST = 5,
  PAD_Z = 6,
  PAD_LEFT_TRIGGER = 7,
  PAD_RIGHT_TRIGGER = 8,
  PAD_LEFT_TRIGGER2 = 9,
  PAD_RIGHT_TRIGGER2 = 10,
  PAD_SELECT = 11,
  PAD_START = 12,
  PAD_MODE = 13,
  PAD_LEFT_THUMB = 14,
  PAD_RIGHT_THUMB = 15,
  PAD_DPAD_UP = 16,
  PAD_DPAD_DOWN = 17,
  PAD_DPAD_LEFT = 18,
  PAD_DPAD_RIGHT = 19,
};
inline constexpr uint16_t PAD_BUTTON_COUNT = 20;
// "No button" where a code is optional.
inline constexpr uint16_t PAD_NONE = 0xFFFF;
std::string_view pad_button_name(uint16_t code);  // "" for a code past the table

enum class PadFamily : uint8_t { Xbox = 0, PlayStation = 1, Switch = 2, Other = 3 };

// Key names with aliases (UP, ESC, LSHIFT, ...), KEY<x> and DIGIT<x> prefixes, any ASCII case,
// single digits and letters.
std::optional<uint8_t> parse_key(std::string_view text);
// Button names and their aliases (A, LB, ZL, BACK, DPAD_UP, ...), any ASCII case.
std::optional<uint16_t> parse_pad_button(std::string_view text);
// The label of a button on a pad of the family.
std::string_view button_label(uint16_t code, PadFamily family);
// The family from the pad's USB vendor id when it is a known one, else from its name.
PadFamily pad_family(std::optional<uint16_t> vendor, std::string_view name);

// The short text a key name is shown as: "Left Ctrl", "Right Shift", "Num 7", "A" for KeyA, "5" for
// Digit5, the name with its words spaced otherwise ("Arrow Left"; "F10" and "Escape" unchanged).
std::string key_display_name(std::string_view key);
// One space after every ASCII lower-case letter that is followed by an upper-case one.
std::string split_camel_case(std::string_view text);
// Maps each piece of a " / "-joined text and joins the results again; "(unbound)" passes unchanged.
template <class Map>
std::string split_binding_list(std::string_view names, Map map) {
  if (names == "(unbound)") return std::string(names);
  std::string out;
  constexpr std::string_view SEP = " / ";
  for (;;) {
    const size_t at = names.find(SEP);
    out += map(names.substr(0, at));
    if (at == std::string_view::npos) break;
    out += SEP;
    names.remove_prefix(at + SEP.size());
  }
  return out;
}

}  // namespace zephlyn::input
