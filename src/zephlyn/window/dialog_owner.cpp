// A translation unit of its own: SDL's window-manager header brings in Xlib's macros.
#include "zephlyn/window/dialog_owner.h"

#include "kelo_sys/dialog.h"

#include <SDL_syswm.h>

namespace zephlyn::window {

void own_dialogs(SDL_Window* window) {
  // An owned dialog takes the focus from the window. In exclusive fullscreen SDL would minimise the
  // window at every focus loss, and the window manager would hide its dialogs with it; the window's
  // own focus rule (which leaves exclusive fullscreen once the mode has settled, and never for a
  // dialog of its own) decides instead.
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  uint64_t id = 0;
#if defined(SDL_VIDEO_DRIVER_X11)
  if (window && SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11)
    id = static_cast<uint64_t>(info.info.x11.window);
#endif
  kelo_sys::dialog::set_owner_window(id);
}

}  // namespace zephlyn::window
