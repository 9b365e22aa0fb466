#include "zephlyn/window/display_loss.h"

#include <SDL_syswm.h>

namespace zephlyn::window {

bool watch_display_loss(SDL_Window* window, kelo_sys::display::WindowLost window_lost,
                        kelo_sys::display::ConnectionLost connection_lost) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  if (!kelo_sys::display::watch(info.info.x11.window, window_lost, connection_lost)) return false;
  // Every raw message is queued then (an event filter would drop them before the queue, but setting
  // one discards the events already queued); the loop passes over those that are not this one.
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  return true;
}

bool destroyed_from_outside(const SDL_Event& e) {
  if (e.type != SDL_SYSWMEVENT || !e.syswm.msg || e.syswm.msg->subsystem != SDL_SYSWM_X11) return false;
  const XEvent& x = e.syswm.msg->msg.x11.event;
  return x.type == DestroyNotify && kelo_sys::display::note_destroyed(x.xdestroywindow.window);
}

}  // namespace zephlyn::window
