#include "kelo_sys/display.h"

#include "kelo_sys/module.h"

#include <atomic>

namespace kelo_sys::display {

namespace {

// The client library's types as far as the handlers use them (Xlib.h: XErrorEvent, XErrorHandler,
// XIOErrorHandler); the display is opaque here.
struct Display;
struct ErrorEvent {
  int type;
  Display* display;
  unsigned long resourceid;
  unsigned long serial;
  unsigned char error_code;
  unsigned char request_code;
  unsigned char minor_code;
};
using ErrorHandler = int (*)(Display*, ErrorEvent*);
using IoErrorHandler = int (*)(Display*);
using SetErrorHandler = ErrorHandler (*)(ErrorHandler);
using SetIoErrorHandler = IoErrorHandler (*)(IoErrorHandler);

// The protocol's error codes for a window and a drawable that do not exist.
constexpr unsigned char BAD_WINDOW = 3;
constexpr unsigned char BAD_DRAWABLE = 9;

std::atomic<unsigned long> g_window{0};
std::atomic<bool> g_gone{false};
std::atomic<WindowLost> g_window_lost{nullptr};
std::atomic<ConnectionLost> g_connection_lost{nullptr};
std::atomic<ErrorHandler> g_previous{nullptr};
std::atomic<bool> g_installed{false};

int on_error(Display* display, ErrorEvent* event) {
  const unsigned long window = g_window.load();
  if (window != 0 && event->resourceid == window &&
      (event->error_code == BAD_WINDOW || event->error_code == BAD_DRAWABLE)) {
    if (WindowLost lost = g_window_lost.load()) lost();
    g_gone.store(true);
  }
  if (g_gone.load()) return 0;
  if (ErrorHandler previous = g_previous.load()) return previous(display, event);
  return 0;
}

int on_io_error(Display*) {
  if (ConnectionLost lost = g_connection_lost.load()) lost();
  // Not reached: the callback never returns. Should it, the library ends the process as before.
  return 0;
}

}  // namespace

bool watch(uint64_t window, WindowLost window_lost, ConnectionLost connection_lost) {
  g_window.store(static_cast<unsigned long>(window));
  g_window_lost.store(window_lost);
  g_connection_lost.store(connection_lost);
  if (g_installed.load()) return true;
  const kelo::Result<const module::Library*> lib = module::on_demand("libX11.so.6");
  if (!lib) return false;
  SetErrorHandler set_error = nullptr;
  SetIoErrorHandler set_io_error = nullptr;
  if (!(*lib)->bind("XSetErrorHandler", set_error) || !(*lib)->bind("XSetIOErrorHandler", set_io_error)) return false;
  g_previous.store(set_error(&on_error));
  (void)set_io_error(&on_io_error);
  g_installed.store(true);
  return true;
}

void note_window_gone() { g_gone.store(true); }

}  // namespace kelo_sys::display
