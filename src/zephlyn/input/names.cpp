/*
 * Translates between key or button codes, the text a player writes and the text shown on screen.
 * Codes are table positions, so the order of the name and label tables must match the codes in the
 * header. Both parsers first trim and upper-case their input through fold_upper() and then search
 * a table; the display functions work from the names and change only the wording. Everything here
 * works on constant tables and its arguments, with no shared state to protect.
 */
#include "zephlyn/input/names.h"
#include "kelo_base/ascii.h"

#include "zephlyn/settings/settings.h"

#include <fmt/format.h>

#include <string>

namespace zephlyn::input {

// clang-format off
const std::array<std::string_view, KEY_COUNT> KEY_NAMES = {
    "Backquote", "Backslash", "BracketLeft", "BracketRight", "Comma", "Digit0", "Digit1", "Digit2",
    "Digit3", "Digit4", "Digit5", "Digit6", "Digit7", "Digit8", "Digit9", "Equal", "IntlBackslash",
    "IntlRo", "IntlYen", "KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI", "KeyJ",
    "KeyK", "KeyL", "KeyM", "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR", "KeyS", "KeyT", "KeyU", "KeyV",
    "KeyW", "KeyX", "KeyY", "KeyZ", "Minus", "Period", "Quote", "Semicolon", "Slash", "AltLeft",
    "AltRight", "Backspace", "CapsLock", "ContextMenu", "ControlLeft", "ControlRight", "Enter",
    "SuperLeft", "SuperRight", "ShiftLeft", "ShiftRight", "Space", "Tab", "Convert", "KanaMode",
    "Lang1", "Lang2", "Lang3", "Lang4", "Lang5", "NonConvert", "Delete", "End", "Help", "Home",
    "Insert", "PageDown", "PageUp", "ArrowDown", "ArrowLeft", "ArrowRight", "ArrowUp", "NumLock",
    "Numpad0", "Numpad1", "Numpad2", "Numpad3", "Numpad4", "Numpad5", "Numpad6", "Numpad7", "Numpad8",
    "Numpad9", "NumpadAdd", "NumpadBackspace", "NumpadClear", "NumpadClearEntry", "NumpadComma",
    "NumpadDecimal", "NumpadDivide", "NumpadEnter", "NumpadEqual", "NumpadHash", "NumpadMemoryAdd",
    "NumpadMemoryClear", "NumpadMemoryRecall", "NumpadMemoryStore", "NumpadMemorySubtract",
    "NumpadMultiply", "NumpadParenLeft", "NumpadParenRight", "NumpadStar", "NumpadSubtract", "Escape",
    "Fn", "FnLock", "PrintScreen", "ScrollLock", "Pause", "BrowserBack", "BrowserFavorites",
    "BrowserForward", "BrowserHome", "BrowserRefresh", "BrowserSearch", "BrowserStop", "Eject",
    "LaunchApp1", "LaunchApp2", "LaunchMail", "MediaPlayPause", "MediaSelect", "MediaStop",
    "MediaTrackNext", "MediaTrackPrevious", "Power", "Sleep", "AudioVolumeDown", "AudioVolumeMute",
    "AudioVolumeUp", "WakeUp", "Meta", "Hyper", "Turbo", "Abort", "Resume", "Suspend", "Again", "Copy",
    "Cut", "Find", "Open", "Paste", "Props", "Select", "Undo", "Hiragana", "Katakana", "F1", "F2", "F3",
    "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12", "F13", "F14", "F15", "F16", "F17", "F18",
    "F19", "F20", "F21", "F22", "F23", "F24", "F25", "F26", "F27", "F28", "F29", "F30", "F31", "F32",
    "F33", "F34", "F35",
};
// clang-format on

namespace {

// Indexed by PadButton value, so a new button needs its name at the position of its code, here and
// in the rows of button_label().
constexpr std::array<std::string_view, PAD_BUTTON_COUNT> PAD_NAMES = {
    "Unknown",      "South",        "East",          "C",         "North", "West", "Z",         "LeftTrigger",
    "RightTrigger", "LeftTrigger2", "RightTrigger2", "Select",    "Start", "Mode", "LeftThumb", "RightThumb",
    "DPadUp",       "DPadDown",     "DPadLeft",      "DPadRight",
};

// Compares exactly, including case, so callers must pass the spelling used in KEY_NAMES.
std::optional<uint8_t> key_by_name(std::string_view name) {
  for (size_t i = 0; i < KEY_COUNT; ++i)
    if (KEY_NAMES[i] == name) return static_cast<uint8_t>(i);
  return std::nullopt;
}

// `folded` is trimmed and upper-cased.
std::optional<uint8_t> parse_folded_key(std::string_view folded) {
  struct Alias {
    std::string_view alias, key;
  };
  // The left column must be upper case to match folded text, and the right column must be spelled
  // as in KEY_NAMES, or the alias finds no key.
  static constexpr Alias ALIASES[] = {
      {"UP", "ArrowUp"},         {"DOWN", "ArrowDown"},       {"LEFT", "ArrowLeft"},     {"RIGHT", "ArrowRight"},
      {"ESC", "Escape"},         {"RETURN", "Enter"},         {"LALT", "AltLeft"},       {"RALT", "AltRight"},
      {"LCTRL", "ControlLeft"},  {"RCTRL", "ControlRight"},   {"LSHIFT", "ShiftLeft"},   {"RSHIFT", "ShiftRight"},
      {"METALEFT", "SuperLeft"}, {"METARIGHT", "SuperRight"}, {"BACKTICK", "Backquote"},
  };
  // Aliases go before the name search. A matching alias decides the result, with no further
  // attempts.
  for (const Alias& a : ALIASES)
    if (folded == a.alias) return key_by_name(a.key);
  // The rest is parsed as a key of its own, so "KEYUP" becomes "UP" and gives ArrowUp, and "KEYA"
  // ends at the single-letter case as KeyA. If the rest is no key, the whole text goes on to the
  // checks below.
  if (folded.starts_with("KEY")) {
    if (auto k = parse_folded_key(folded.substr(3))) return k;
  }
  // Works like the KEY prefix: "DIGIT5" leaves "5", which the single-character case turns into
  // Digit5.
  if (folded.size() >= 5 && folded.starts_with("DIGIT")) {
    if (auto k = parse_folded_key(folded.substr(5))) return k;
  }
  // The text is upper case by now while the names are mixed case, so the comparison has to ignore
  // case: "PAGEUP" finds PageUp.
  for (size_t i = 0; i < KEY_COUNT; ++i)
    if (kelo::ascii_iequals(KEY_NAMES[i], folded)) return static_cast<uint8_t>(i);
  // One character is completed to a full name, "7" to Digit7 and "Q" to KeyQ. Letters need no
  // lower-case check because the text is already folded.
  if (folded.size() == 1) {
    const char c = folded[0];
    if (c >= '0' && c <= '9') return key_by_name(std::string("Digit") + c);
    if (c >= 'A' && c <= 'Z') return key_by_name(std::string("Key") + c);
  }
  return std::nullopt;
}

// Both parsers go through this one function, so spaces around a name and its case matter to
// neither.
std::string fold_upper(std::string_view text) { return kelo::ascii_upper(settings::trim(text)); }

}  // namespace

std::string_view key_name(uint8_t code) { return code < KEY_COUNT ? KEY_NAMES[code] : std::string_view(); }

std::string_view pad_button_name(uint16_t code) {
  return code < PAD_BUTTON_COUNT ? PAD_NAMES[code] : std::string_view();
}

std::optional<uint8_t> parse_key(std::string_view text) { return parse_folded_key(fold_upper(text)); }

// The letters A, B, X and Y stand for fixed positions whatever pad is in use: "A" is the south
// button, although button_label() shows that button as "B" on a Switch pad. A label shown to the
// player is therefore not always text that parses back to the same button.
std::optional<uint16_t> parse_pad_button(std::string_view text) {
  struct Row {
    std::string_view text;
    uint16_t code;
  };
  // clang-format off
  static constexpr Row ROWS[] = {
      {"A", PAD_SOUTH},          {"SOUTH", PAD_SOUTH},
      {"B", PAD_EAST},           {"EAST", PAD_EAST},
      {"C", PAD_C},              {"Y", PAD_NORTH},
      {"NORTH", PAD_NORTH},      {"X", PAD_WEST},
      {"WEST", PAD_WEST},        {"Z", PAD_Z},
      {"LB", PAD_LEFT_TRIGGER},  {"LT", PAD_LEFT_TRIGGER},
      {"LEFTTRIGGER", PAD_LEFT_TRIGGER}, {"RB", PAD_RIGHT_TRIGGER},
      {"RT", PAD_RIGHT_TRIGGER}, {"RIGHTTRIGGER", PAD_RIGHT_TRIGGER},
      {"ZL", PAD_LEFT_TRIGGER2}, {"LEFTTRIGGER2", PAD_LEFT_TRIGGER2},
      {"ZR", PAD_RIGHT_TRIGGER2}, {"RIGHTTRIGGER2", PAD_RIGHT_TRIGGER2},
      {"SELECT", PAD_SELECT},    {"BACK", PAD_SELECT},
      {"VIEW", PAD_SELECT},      {"START", PAD_START},
      {"MENU", PAD_START},       {"MODE", PAD_MODE},
      {"GUIDE", PAD_MODE},       {"HOME", PAD_MODE},
      {"LS", PAD_LEFT_THUMB},    {"LEFTTHUMB", PAD_LEFT_THUMB},
      {"RS", PAD_RIGHT_THUMB},   {"RIGHTTHUMB", PAD_RIGHT_THUMB},
      {"DPADUP", PAD_DPAD_UP},   {"DPAD_UP", PAD_DPAD_UP},
      {"DPADDOWN", PAD_DPAD_DOWN}, {"DPAD_DOWN", PAD_DPAD_DOWN},
      {"DPADLEFT", PAD_DPAD_LEFT}, {"DPAD_LEFT", PAD_DPAD_LEFT},
      {"DPADRIGHT", PAD_DPAD_RIGHT}, {"DPAD_RIGHT", PAD_DPAD_RIGHT},
  };
  // clang-format on
  const std::string folded = fold_upper(text);
  // Only whole names match; an unlisted spelling, or empty text, gives no button.
  for (const Row& r : ROWS)
    if (folded == r.text) return r.code;
  return std::nullopt;
}

// The row is the button code and the column the PadFamily value, so code 7 on a Switch pad reads
// row 7, column 2: "L". Reordering either enum means reordering this table.
std::string_view button_label(uint16_t code, PadFamily family) {
  // Columns: Xbox, PlayStation, Switch, Other.
  static constexpr std::string_view LABELS[PAD_BUTTON_COUNT][4] = {
      {"Unknown", "Unknown", "Unknown", "Unknown"},
      {"A", "Cross", "B", "A"},
      {"B", "Circle", "A", "B"},
      {"C", "C", "C", "C"},
      {"Y", "Triangle", "X", "Y"},
      {"X", "Square", "Y", "X"},
      {"Z", "Z", "Z", "Z"},
      {"LB", "L1", "L", "LB"},
      {"RB", "R1", "R", "RB"},
      {"LT", "L2", "ZL", "LT"},
      {"RT", "R2", "ZR", "RT"},
      {"View", "Create", "\u2212", "View"},
      {"Menu", "Options", "+", "Menu"},
      {"Guide", "Guide", "Guide", "Guide"},
      {"LS", "L3", "L stick press", "LS"},
      {"RS", "R3", "R stick press", "RS"},
      {"D-pad up", "D-pad up", "D-pad up", "D-pad up"},
      {"D-pad down", "D-pad down", "D-pad down", "D-pad down"},
      {"D-pad left", "D-pad left", "D-pad left", "D-pad left"},
      {"D-pad right", "D-pad right", "D-pad right", "D-pad right"},
  };
  // A code past the table gets the "Unknown" row instead of reading outside it, and the mask keeps
  // the column within 0 to 3.
  if (code >= PAD_BUTTON_COUNT) return LABELS[0][static_cast<size_t>(family) & 3];
  return LABELS[code][static_cast<size_t>(family) & 3];
}

PadFamily pad_family(std::optional<uint16_t> vendor, std::string_view name) {
  // A known vendor id settles the family whatever the name says. An id not listed here falls
  // through to the name, just as a missing one does.
  if (vendor) {
    if (*vendor == 0x045E) return PadFamily::Xbox;
    if (*vendor == 0x054C) return PadFamily::PlayStation;
    if (*vendor == 0x057E) return PadFamily::Switch;
  }
  const std::string lower = kelo::ascii_lower(name);
  auto has = [&](std::string_view s) { return lower.find(s) != std::string::npos; };
  // Must come before the PlayStation test: "Xbox Wireless Controller" also contains "wireless
  // controller" and would otherwise be taken for a PlayStation pad.
  if (has("xbox") || has("xinput")) return PadFamily::Xbox;
  if (has("dualsense") || has("dualshock") || has("playstation") || has("ps4") || has("ps5") ||
      has("wireless controller"))
    return PadFamily::PlayStation;
  // Tested last, so a name that also holds one of the earlier words has already been given to the
  // other family.
  if (has("pro controller") || has("joy-con") || has("switch")) return PadFamily::Switch;
  return PadFamily::Other;
}

std::string split_camel_case(std::string_view text) {
  const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  const auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    // The test on i + 1 keeps the last character from reading past the end. Digits cause no break,
    // so "LaunchApp1" becomes "Launch App1".
    if (i + 1 < text.size() && lower(text[i]) && upper(text[i + 1])) out += ' ';
  }
  return out;
}

std::string key_display_name(std::string_view key) {
  // Moves the side to the front for modifiers only: "ShiftLeft" becomes "Left Shift".
  // "BracketLeft" also ends in a side, but "Bracket" is no modifier, so it drops through to the
  // word splitting and becomes "Bracket Left".
  for (std::string_view side : {"Left", "Right"}) {
    // A name that is nothing but the side is skipped, so the modifier is never empty.
    if (key.size() <= side.size() || !key.ends_with(side)) continue;
    const std::string_view modifier = key.substr(0, key.size() - side.size());
    if (modifier == "Shift" || modifier == "Super" || modifier == "Control" || modifier == "Alt")
      return fmt::format("{} {}", side, modifier == "Control" ? "Ctrl" : modifier);
  }
  // The exact length and the digit check limit this to the number keys; "NumpadAdd" goes on to the
  // word splitting and becomes "Numpad Add".
  if (key.size() == 7 && key.starts_with("Numpad") && key[6] >= '0' && key[6] <= '9')
    return fmt::format("Num {}", key[6]);
  // This and the next test drop the prefix without looking at what follows, which suits the names
  // in KEY_NAMES, where only letters and digits carry these prefixes.
  if (key.starts_with("Key")) return std::string(key.substr(3));
  if (key.starts_with("Digit")) return std::string(key.substr(5));
  return split_camel_case(key);
}

}  // namespace zephlyn::input
