// SDL virtual joysticks that the gamepad backend sees as game controllers: a mapping of the tests'
// own puts buttons 0-14 in SDL's button order, the sticks on axes 0-3 and the triggers on the
// positive halves of axes 4 and 5 (buttons 15 and 16 are left for a test's own mapping). Link SDL2
// and fmt to use it.
#pragma once

#include <SDL.h>

#include <string>

namespace kelo_test {

enum VirtualAxis { VAXIS_LX, VAXIS_LY, VAXIS_RX, VAXIS_RY, VAXIS_LT, VAXIS_RT };

// The mapping's name, which the backend shows for mapped pads.
inline constexpr const char* VIRTUAL_PAD_NAME = "Zephlyn Test Pad";

// The mapping's fields after the GUID and the name.
inline constexpr const char* VIRTUAL_PAD_MAPPING =
    "a:b0,b:b1,x:b2,y:b3,back:b4,guide:b5,start:b6,leftstick:b7,rightstick:b8,leftshoulder:b9,"
    "rightshoulder:b10,dpup:b11,dpdown:b12,dpleft:b13,dpright:b14,leftx:a0,lefty:a1,rightx:a2,righty:a3,"
    "lefttrigger:+a4,righttrigger:+a5,";

// Attaches a joystick named `name` (product ids count up from 0x100, vendor 0x1234) and returns its
// device index, or -1 with the test failed. With `mapped` the mapping (`mapping`, the fields after
// the GUID and the name) is added for its GUID.
int attach_virtual_pad(const char* name, bool mapped = true, SDL_JoystickType type = SDL_JOYSTICK_TYPE_UNKNOWN,
                       const char* mapping = VIRTUAL_PAD_MAPPING);

// Opens the joystick at a device index to drive it, or null with the test failed. Opening makes SDL
// decide whether it is a game controller (a device without a mapping that says it is one gets a
// mapping made from its description).
SDL_Joystick* open_virtual_pad(int index);

// Detaches an opened virtual joystick.
void detach_virtual_pad(SDL_Joystick* joystick);

}  // namespace kelo_test
