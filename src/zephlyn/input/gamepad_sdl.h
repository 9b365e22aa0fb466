// Gamepads through SDL's game-controller layer and its mapping database (built in, plus the mappings
// of SDL_GAMECONTROLLERCONFIG). What the layer lacks is added here: connect, disconnect and press
// events built from the difference between two looks at the devices, trigger presses from the
// trigger axis (pressed from 0.75, released from 0.65; a trigger the mapping puts on a button reads
// 1 or 0), Y axes turned to point upwards, and slot ids that are never reused.
//
// SDL is set up once, on the main thread, before the input thread starts; from then on only the
// input thread updates and reads the controllers. SDL's own controller events are switched off; the
// window ignores them.
#pragma once

#include "kelo_base/expected.h"
#include "zephlyn/input/gamepad.h"
#include "zephlyn/input/gamepad_thread.h"

#include <memory>

namespace zephlyn::input {

// Sets SDL's game controllers up: joystick input also while no window has focus, no updates from the
// window's event pump, SDL's controller events off. Without an event loop to follow (headless runs)
// SDL is told to leave SIGINT and SIGTERM alone, which it would otherwise turn into quit events that
// nobody reads. The error is SDL's text.
kelo::Status init_sdl_gamepads(bool event_loop_follows);

// The backend over SDL's controllers, with the pads connected now in its first slots (they report
// no connect event). SDL must have been set up.
std::unique_ptr<GamepadBackend> open_sdl_gamepads();

// The input thread's start over SDL: SDL set up on the calling (main) thread, the thread opening the
// backend (or reporting the set-up's error). With an event loop to follow, the thread's toasts,
// auto-pause and menu toggles go to the window's loop (link::send_event: dropped until the loop
// exists); without one they are dropped. The caller adds the Switch 2 pads.
InputThreadStart sdl_input_start(bool event_loop_follows);

}  // namespace zephlyn::input
