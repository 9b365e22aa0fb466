// The GPU probe's context: a second context in the window's share group, made on the main thread and
// made current on the probe's own thread, so the probe can poll the fences the redraw inserts.
#include "zephlyn/window/gfx.h"

namespace zephlyn::window {

std::function<bool()> probe_context_binder(Gfx& g) {
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
  SDL_GLContext shared = SDL_GL_CreateContext(g.window);  // current here until the next line
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
  SDL_GL_MakeCurrent(g.window, g.context);
  if (!shared) return {};
  SDL_Window* window = g.window;
  return [window, shared] { return SDL_GL_MakeCurrent(window, shared) == 0; };
}

}  // namespace zephlyn::window
