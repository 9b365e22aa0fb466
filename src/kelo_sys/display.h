// The connection to the display server as it ends under the program: its window destroyed by another
// program, or the server itself gone. On X11 the client library reports both through process-wide
// handlers whose defaults end the process at once (exit(1) after a message), while the program's
// other threads still run; these handlers take their place, so that the program can end in order.
// Nothing is installed where the process has no X11 library.
#pragma once

#include <cstdint>

namespace kelo_sys::display {

// Called when an X error names the watched window as a window or drawable that does not exist: the
// window was destroyed from outside. From inside the client library, on the thread that read the
// error, which is in the middle of a request (a GL driver's, say, that cannot go on sensibly without
// the window): the callback should end the program without returning. It must make no call on the
// display. When it returns, the error is dropped, and so is every error after it.
using WindowLost = void (*)();
// Called when the connection to the display is lost, from inside the client library, on the thread
// that found out (any thread that uses the display; the next ones to find out come here as well). It
// must not return (the library would end the process) and must make no call on the display.
using ConnectionLost = void (*)();

// Installs the program's X error and I/O error handlers in the client library (libX11.so.6, the one
// instance that the window library and the GL driver use) and watches `window`. Errors that do not
// name it go to the handler installed before (the window library's, then the client library's
// default), until the window is known to be gone. False when the library cannot be opened, and
// nothing is watched then. Main thread, after the window exists; a second call changes the window and
// the callbacks, and the new window is not known to be gone.
bool watch(uint64_t window, WindowLost window_lost, ConnectionLost connection_lost);

// A window's destruction, reported as an event (DestroyNotify): true when it is the watched window,
// which is then known to be gone, so that from now on every X error is dropped. Any thread.
bool note_destroyed(uint64_t window);

}  // namespace kelo_sys::display
