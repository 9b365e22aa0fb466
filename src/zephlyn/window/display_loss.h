// The window's end from outside: another program destroys it, or the display server goes away. The
// window system reports the first as an event of its own, which SDL passes on only as a raw
// window-system message, and the second through the client library's handler (kelo_sys/display.h).
#pragma once

#include "kelo_sys/display.h"

#include <SDL.h>

namespace zephlyn::window {

// Watches `window` on X11: its destruction comes as an SDL_SYSWMEVENT that destroyed_from_outside
// recognises (the window system's other messages come as such events too), a request that
// fails for want of it calls `window_lost`, and the loss of the display calls `connection_lost`
// (kelo_sys/display.h says how both are called). False elsewhere (another video driver, no client
// library), where nothing is watched.
bool watch_display_loss(SDL_Window* window, kelo_sys::display::WindowLost window_lost,
                        kelo_sys::display::ConnectionLost connection_lost);

// Whether the event reports the watched window destroyed.
bool destroyed_from_outside(const SDL_Event& e);

}  // namespace zephlyn::window
