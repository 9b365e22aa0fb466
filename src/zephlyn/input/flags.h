// Process-wide flags that decide where input goes.
#pragma once

#include <atomic>

namespace zephlyn {

// The pause menu is open: the game's controller ports are held at zero.
inline std::atomic<bool> MENU_OPEN{false};
// The Move HUD editor runs: likewise.
inline std::atomic<bool> HUD_EDITING{false};

}  // namespace zephlyn

namespace zephlyn::input {

// The game window has keyboard focus; gamepads and Switch 2 pads count only while it is set.
inline std::atomic<bool> WINDOW_FOCUSED{true};

}  // namespace zephlyn::input
