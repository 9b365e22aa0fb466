// The window as the owner of the program's file dialogs.
#pragma once

#include <SDL.h>

namespace zephlyn::window {

// Hands the window's X11 id (from SDL's window-manager information) to the platform's dialogs, which
// are then owned by the window; on a window system without X ids the dialogs stay on their own.
void own_dialogs(SDL_Window* window);

}  // namespace zephlyn::window
