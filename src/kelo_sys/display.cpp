/*
 * Two handlers placed in the X client library turn errors that would end the process into
 * callbacks. watch() installs them once, then stores the window and the callbacks in atomics,
 * which the handlers read on whichever thread the library runs them. An error naming the watched
 * window, or note_destroyed(), sets g_gone; from then on on_error drops what it gets, and before
 * that it passes other errors to the previous handler.
 */
#include "kelo_sys/display.h"

#include "kelo_sys/module.h"

#include <atomic>

// Last: the client library's header defines macros (Status, Bool, None) that our own names would meet.
#include <X11/Xlib.h>

namespace kelo_sys::display {

namespace {

using SetErrorHandler = XErrorHandler (*)(XErrorHandler);
using SetIoErrorHandler = XIOErrorHandler (*)(XIOErrorHandler);

std::atomic<uint64_t> g_window{0};
std::atomic<bool> g_gone{false};
std::atomic<WindowLost> g_window_lost{nullptr};
std::atomic<ConnectionLost> g_connection_lost{nullptr};
std::atomic<XErrorHandler> g_previous{nullptr};
std::atomic<bool> g_installed{false};

int on_error(Display* display, XErrorEvent* event) {
  const uint64_t window = g_window.load();
  // Window 0 stands for none watched, so an error with resource id 0 is not taken for a loss.
  if (window != 0 && event->resourceid == window &&
      (event->error_code == BadWindow || event->error_code == BadDrawable)) {
    if (WindowLost lost = g_window_lost.load()) lost();
    g_gone.store(true);
  }
  if (g_gone.load()) return 0;
  if (XErrorHandler previous = g_previous.load()) return previous(display, event);
  return 0;
}

int on_io_error(Display*) {
  if (ConnectionLost lost = g_connection_lost.load()) lost();
  // Not reached: the callback never returns. Should it, the library ends the process as before.
  return 0;
}

bool install() {
  // Installing twice would store on_error as its own previous handler, and it would then call
  // itself without end.
  if (g_installed.load()) return true;
  const kelo::Result<const module::Library*> lib = module::on_demand("libX11.so.6");
  if (!lib) return false;
  SetErrorHandler set_error = nullptr;
  SetIoErrorHandler set_io_error = nullptr;
  // Both names are bound before either handler is set, so a failure leaves the library's handlers
  // untouched.
  if (!(*lib)->bind("XSetErrorHandler", set_error) || !(*lib)->bind("XSetIOErrorHandler", set_io_error)) return false;
  g_previous.store(set_error(&on_error));
  (void)set_io_error(&on_io_error);
  g_installed.store(true);
  return true;
}

}  // namespace

bool watch(uint64_t window, WindowLost window_lost, ConnectionLost connection_lost) {
  if (!install()) return false;
  g_window_lost.store(window_lost);
  g_connection_lost.store(connection_lost);
  g_window.store(window);
  g_gone.store(false);
  return true;
}

bool note_destroyed(uint64_t window) {
  if (window == 0 || window != g_window.load()) return false;
  g_gone.store(true);
  return true;
}

}  // namespace kelo_sys::display
