// SDL virtual joysticks that the gamepad backend sees as game controllers: a mapping of the tests'
// own puts buttons 0-14 in SDL's button order, the sticks on axes 0-3 and the triggers on the
// positive halves of axes 4 and 5. Link SDL2 and fmt to use it.
#pragma once

#include <SDL.h>

#include <string>

namespace kelo_test {

enum VirtualAxis { VAXIS_LX, VAXIS_LY, VAXIS_RX, VAXIS_RY, VAXIS_LT, VAXIS_RT };

// The mapping's name, which the backend shows for mapped pads.
inline constexpr const char* VIRTUAL_PAD_NAME = "Zephlyn Test Pad";

// Attaches a joystick named `name` (product ids count up from 0x100, vendor 0x1234) and returns its
// device index, or -1 with the test failed. With `mapped` the mapping is added for its GUID.
int attach_virtual_pad(const char* name, bool mapped = true, SDL_JoystickType type = SDL_JOYSTICK_TYPE_UNKNOWN);

// Opens the joystick at a device index to drive it, or null with the test failed. Opening makes SDL
// decide whether it is a game controller (a device without a mapping that says it is one gets a
// mapping made from its description).
SDL_Joystick* open_virtual_pad(int index);

// Detaches an opened virtual joystick.
void detach_virtual_pad(SDL_Joystick* joystick);

}  // namespace kelo_test
