// The window library's physical keys as the program's key codes (positions in input::KEY_NAMES).
#pragma once

#include <SDL_scancode.h>

#include <cstdint>
#include <optional>

namespace zephlyn::window {

// The key code of a physical key; none for keys the program has no name for.
std::optional<uint8_t> key_code(SDL_Scancode scancode);

// The key that opens the settings: input.settings_key, F10 when absent or naming no key (resolved once).
uint8_t settings_key_code();

}  // namespace zephlyn::window
