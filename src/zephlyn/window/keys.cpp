/*
 * Translates SDL scancodes into the program's key codes by way of key names, so neither side needs
 * to know the other's numbering. A fixed list pairs scancodes with names; the first lookup joins
 * that list with input::KEY_NAMES into an array indexed by scancode, and later lookups are a
 * bounds check and one array read. The settings key takes a separate path: it is resolved from the
 * settings through input::parse_key and does not touch the array. Both results are kept in
 * function-local statics, so they are computed on first use and stay fixed for the life of the
 * process.
 */
#include "zephlyn/window/keys.h"

#include "zephlyn/input/names.h"
#include "zephlyn/settings/settings.h"
#include "zephlyn/settings/store.h"

#include <array>
#include <string_view>

namespace zephlyn::window {

namespace {

// One pairing of a physical key with its name. The name is the join key against input::KEY_NAMES
// and must match an entry there exactly, including case.
struct Row {
  SDL_Scancode scancode;
  // A view, not a copy: the rows point at string literals, which live as long as the program.
  std::string_view name;
};

// Scancodes denote positions on the keyboard, not the characters typed: "KeyQ" is the key right of
// Tab even on a French layout, where it types A. Left and right modifiers, and the main and numpad
// digits, have rows of their own so that they can be told apart. Row order carries no meaning
// while each scancode appears once; with a repeated scancode, the later row whose name matches
// would win. A key without a row has no key code.
constexpr Row ROWS[] = {
    {SDL_SCANCODE_A, "KeyA"},
    {SDL_SCANCODE_B, "KeyB"},
    {SDL_SCANCODE_C, "KeyC"},
    {SDL_SCANCODE_D, "KeyD"},
    {SDL_SCANCODE_E, "KeyE"},
    {SDL_SCANCODE_F, "KeyF"},
    {SDL_SCANCODE_G, "KeyG"},
    {SDL_SCANCODE_H, "KeyH"},
    {SDL_SCANCODE_I, "KeyI"},
    {SDL_SCANCODE_J, "KeyJ"},
    {SDL_SCANCODE_K, "KeyK"},
    {SDL_SCANCODE_L, "KeyL"},
    {SDL_SCANCODE_M, "KeyM"},
    {SDL_SCANCODE_N, "KeyN"},
    {SDL_SCANCODE_O, "KeyO"},
    {SDL_SCANCODE_P, "KeyP"},
    {SDL_SCANCODE_Q, "KeyQ"},
    {SDL_SCANCODE_R, "KeyR"},
    {SDL_SCANCODE_S, "KeyS"},
    {SDL_SCANCODE_T, "KeyT"},
    {SDL_SCANCODE_U, "KeyU"},
    {SDL_SCANCODE_V, "KeyV"},
    {SDL_SCANCODE_W, "KeyW"},
    {SDL_SCANCODE_X, "KeyX"},
    {SDL_SCANCODE_Y, "KeyY"},
    {SDL_SCANCODE_Z, "KeyZ"},
    {SDL_SCANCODE_1, "Digit1"},
    {SDL_SCANCODE_2, "Digit2"},
    {SDL_SCANCODE_3, "Digit3"},
    {SDL_SCANCODE_4, "Digit4"},
    {SDL_SCANCODE_5, "Digit5"},
    {SDL_SCANCODE_6, "Digit6"},
    {SDL_SCANCODE_7, "Digit7"},
    {SDL_SCANCODE_8, "Digit8"},
    {SDL_SCANCODE_9, "Digit9"},
    {SDL_SCANCODE_0, "Digit0"},
    {SDL_SCANCODE_GRAVE, "Backquote"},
    {SDL_SCANCODE_BACKSLASH, "Backslash"},
    {SDL_SCANCODE_LEFTBRACKET, "BracketLeft"},
    {SDL_SCANCODE_RIGHTBRACKET, "BracketRight"},
    {SDL_SCANCODE_COMMA, "Comma"},
    {SDL_SCANCODE_EQUALS, "Equal"},
    {SDL_SCANCODE_NONUSBACKSLASH, "IntlBackslash"},
    {SDL_SCANCODE_INTERNATIONAL1, "IntlRo"},
    {SDL_SCANCODE_INTERNATIONAL3, "IntlYen"},
    {SDL_SCANCODE_MINUS, "Minus"},
    {SDL_SCANCODE_PERIOD, "Period"},
    {SDL_SCANCODE_APOSTROPHE, "Quote"},
    {SDL_SCANCODE_SEMICOLON, "Semicolon"},
    {SDL_SCANCODE_SLASH, "Slash"},
    {SDL_SCANCODE_LALT, "AltLeft"},
    {SDL_SCANCODE_RALT, "AltRight"},
    {SDL_SCANCODE_BACKSPACE, "Backspace"},
    {SDL_SCANCODE_CAPSLOCK, "CapsLock"},
    {SDL_SCANCODE_APPLICATION, "ContextMenu"},
    {SDL_SCANCODE_LCTRL, "ControlLeft"},
    {SDL_SCANCODE_RCTRL, "ControlRight"},
    {SDL_SCANCODE_RETURN, "Enter"},
    {SDL_SCANCODE_LGUI, "SuperLeft"},
    {SDL_SCANCODE_RGUI, "SuperRight"},
    {SDL_SCANCODE_LSHIFT, "ShiftLeft"},
    {SDL_SCANCODE_RSHIFT, "ShiftRight"},
    {SDL_SCANCODE_SPACE, "Space"},
    {SDL_SCANCODE_TAB, "Tab"},
    {SDL_SCANCODE_INTERNATIONAL4, "Convert"},
    {SDL_SCANCODE_INTERNATIONAL2, "KanaMode"},
    {SDL_SCANCODE_LANG1, "Lang1"},
    {SDL_SCANCODE_LANG2, "Lang2"},
    {SDL_SCANCODE_LANG3, "Lang3"},
    {SDL_SCANCODE_LANG4, "Lang4"},
    {SDL_SCANCODE_LANG5, "Lang5"},
    {SDL_SCANCODE_INTERNATIONAL5, "NonConvert"},
    {SDL_SCANCODE_DELETE, "Delete"},
    {SDL_SCANCODE_END, "End"},
    {SDL_SCANCODE_HELP, "Help"},
    {SDL_SCANCODE_HOME, "Home"},
    {SDL_SCANCODE_INSERT, "Insert"},
    {SDL_SCANCODE_PAGEDOWN, "PageDown"},
    {SDL_SCANCODE_PAGEUP, "PageUp"},
    {SDL_SCANCODE_DOWN, "ArrowDown"},
    {SDL_SCANCODE_LEFT, "ArrowLeft"},
    {SDL_SCANCODE_RIGHT, "ArrowRight"},
    {SDL_SCANCODE_UP, "ArrowUp"},
    {SDL_SCANCODE_NUMLOCKCLEAR, "NumLock"},
    {SDL_SCANCODE_KP_0, "Numpad0"},
    {SDL_SCANCODE_KP_1, "Numpad1"},
    {SDL_SCANCODE_KP_2, "Numpad2"},
    {SDL_SCANCODE_KP_3, "Numpad3"},
    {SDL_SCANCODE_KP_4, "Numpad4"},
    {SDL_SCANCODE_KP_5, "Numpad5"},
    {SDL_SCANCODE_KP_6, "Numpad6"},
    {SDL_SCANCODE_KP_7, "Numpad7"},
    {SDL_SCANCODE_KP_8, "Numpad8"},
    {SDL_SCANCODE_KP_9, "Numpad9"},
    {SDL_SCANCODE_KP_PLUS, "NumpadAdd"},
    {SDL_SCANCODE_KP_BACKSPACE, "NumpadBackspace"},
    {SDL_SCANCODE_KP_CLEAR, "NumpadClear"},
    {SDL_SCANCODE_KP_CLEARENTRY, "NumpadClearEntry"},
    {SDL_SCANCODE_KP_COMMA, "NumpadComma"},
    {SDL_SCANCODE_KP_PERIOD, "NumpadDecimal"},
    {SDL_SCANCODE_KP_DIVIDE, "NumpadDivide"},
    {SDL_SCANCODE_KP_ENTER, "NumpadEnter"},
    {SDL_SCANCODE_KP_EQUALS, "NumpadEqual"},
    {SDL_SCANCODE_KP_HASH, "NumpadHash"},
    {SDL_SCANCODE_KP_MEMADD, "NumpadMemoryAdd"},
    {SDL_SCANCODE_KP_MEMCLEAR, "NumpadMemoryClear"},
    {SDL_SCANCODE_KP_MEMRECALL, "NumpadMemoryRecall"},
    {SDL_SCANCODE_KP_MEMSTORE, "NumpadMemoryStore"},
    {SDL_SCANCODE_KP_MEMSUBTRACT, "NumpadMemorySubtract"},
    {SDL_SCANCODE_KP_MULTIPLY, "NumpadMultiply"},
    {SDL_SCANCODE_KP_LEFTPAREN, "NumpadParenLeft"},
    {SDL_SCANCODE_KP_RIGHTPAREN, "NumpadParenRight"},
    {SDL_SCANCODE_KP_MINUS, "NumpadSubtract"},
    {SDL_SCANCODE_ESCAPE, "Escape"},
    {SDL_SCANCODE_PRINTSCREEN, "PrintScreen"},
    {SDL_SCANCODE_SCROLLLOCK, "ScrollLock"},
    {SDL_SCANCODE_PAUSE, "Pause"},
    {SDL_SCANCODE_AC_BACK, "BrowserBack"},
    {SDL_SCANCODE_AC_BOOKMARKS, "BrowserFavorites"},
    {SDL_SCANCODE_AC_FORWARD, "BrowserForward"},
    {SDL_SCANCODE_AC_HOME, "BrowserHome"},
    {SDL_SCANCODE_AC_REFRESH, "BrowserRefresh"},
    {SDL_SCANCODE_AC_SEARCH, "BrowserSearch"},
    {SDL_SCANCODE_AC_STOP, "BrowserStop"},
    {SDL_SCANCODE_EJECT, "Eject"},
    {SDL_SCANCODE_COMPUTER, "LaunchApp1"},
    {SDL_SCANCODE_CALCULATOR, "LaunchApp2"},
    {SDL_SCANCODE_MAIL, "LaunchMail"},
    {SDL_SCANCODE_AUDIOPLAY, "MediaPlayPause"},
    {SDL_SCANCODE_MEDIASELECT, "MediaSelect"},
    {SDL_SCANCODE_AUDIOSTOP, "MediaStop"},
    {SDL_SCANCODE_AUDIONEXT, "MediaTrackNext"},
    {SDL_SCANCODE_AUDIOPREV, "MediaTrackPrevious"},
    {SDL_SCANCODE_POWER, "Power"},
    {SDL_SCANCODE_SLEEP, "Sleep"},
    {SDL_SCANCODE_VOLUMEDOWN, "AudioVolumeDown"},
    {SDL_SCANCODE_MUTE, "AudioVolumeMute"},
    {SDL_SCANCODE_VOLUMEUP, "AudioVolumeUp"},
    {SDL_SCANCODE_AGAIN, "Again"},
    {SDL_SCANCODE_COPY, "Copy"},
    {SDL_SCANCODE_CUT, "Cut"},
    {SDL_SCANCODE_FIND, "Find"},
    {SDL_SCANCODE_PASTE, "Paste"},
    {SDL_SCANCODE_SELECT, "Select"},
    {SDL_SCANCODE_UNDO, "Undo"},
    {SDL_SCANCODE_STOP, "Abort"},
    {SDL_SCANCODE_F1, "F1"},
    {SDL_SCANCODE_F2, "F2"},
    {SDL_SCANCODE_F3, "F3"},
    {SDL_SCANCODE_F4, "F4"},
    {SDL_SCANCODE_F5, "F5"},
    {SDL_SCANCODE_F6, "F6"},
    {SDL_SCANCODE_F7, "F7"},
    {SDL_SCANCODE_F8, "F8"},
    {SDL_SCANCODE_F9, "F9"},
    {SDL_SCANCODE_F10, "F10"},
    {SDL_SCANCODE_F11, "F11"},
    {SDL_SCANCODE_F12, "F12"},
    {SDL_SCANCODE_F13, "F13"},
    {SDL_SCANCODE_F14, "F14"},
    {SDL_SCANCODE_F15, "F15"},
    {SDL_SCANCODE_F16, "F16"},
    {SDL_SCANCODE_F17, "F17"},
    {SDL_SCANCODE_F18, "F18"},
    {SDL_SCANCODE_F19, "F19"},
    {SDL_SCANCODE_F20, "F20"},
    {SDL_SCANCODE_F21, "F21"},
    {SDL_SCANCODE_F22, "F22"},
    {SDL_SCANCODE_F23, "F23"},
    {SDL_SCANCODE_F24, "F24"},
};

// Scancode to key code, built once from the rows and the key-name list.
const std::array<int16_t, SDL_NUM_SCANCODES>& table() {
  // The static's initialiser runs on the first call only, and C++ makes concurrent first calls
  // wait for it, so callers need no lock.
  static const std::array<int16_t, SDL_NUM_SCANCODES> t = [] {
    std::array<int16_t, SDL_NUM_SCANCODES> out;
    // The array starts with indeterminate values, so this fill must come before the loops. It uses
    // -1 because 0 is a real code, the first position in KEY_NAMES; a zero fill would turn every
    // unlisted key into that one.
    out.fill(-1);
    // Compares each row with every key name, which is affordable because it happens once. For
    // example, if "Enter" stood at position 40, out[SDL_SCANCODE_RETURN] would become 40. A row
    // whose name is not in KEY_NAMES matches nothing and leaves its slot at -1.
    for (const Row& r : ROWS)
      for (size_t i = 0; i < input::KEY_COUNT; ++i)
        if (input::KEY_NAMES[i] == r.name) out[r.scancode] = static_cast<int16_t>(i);
    return out;
  }();
  return t;
}

}  // namespace

// Both ways of having no code, a scancode outside the array and a slot left at -1, give nullopt,
// so callers handle a single case.
std::optional<uint8_t> key_code(SDL_Scancode scancode) {
  // Must precede the lookup, since the array's operator[] does not check its index.
  // SDL_NUM_SCANCODES is the array's size, so the last valid index is one below it.
  if (scancode < 0 || scancode >= SDL_NUM_SCANCODES) return std::nullopt;
  // Kept as int16_t until the sign is tested: narrowed to uint8_t first, -1 would become 255 and
  // pass for a key code.
  const int16_t code = table()[scancode];
  if (code < 0) return std::nullopt;
  // Keeps the value only for positions 0 to 255, so KEY_NAMES must not grow beyond 256 entries.
  return static_cast<uint8_t>(code);
}

uint8_t settings_key_code() {
  // Reads the setting on the first call, so settings::SETTINGS must be usable by then, and a later
  // change to it does not alter the result in this run. The fallback argument is evaluated whether
  // or not it is needed, and is dereferenced without a test, so "F10" must remain a name that
  // parse_key accepts.
  static const uint8_t key = settings::resolve_settings_key<uint8_t>(
      settings::SETTINGS->settings_key, [](std::string_view n) { return input::parse_key(n); },
      *input::parse_key("F10"));
  return key;
}

}  // namespace zephlyn::window
