// The dialog side of an owner window on X11: while a dialog program runs, its top-level windows are
// made transient for the owner (WM_TRANSIENT_FOR), so that the window manager keeps them above the
// owner, raises them with it and, for a modal dialog, gives them the focus when the owner is clicked.
//
// zenity takes the owner's id itself (--attach), but its file chooser does not pass it on to its
// window; so the windows are found here: on the display that DISPLAY names, among the window
// manager's clients (_NET_CLIENT_LIST), by the dialog program's process id (_NET_WM_PID). A window
// that already belongs to another (the file chooser's own "replace?" question) is left as it is.
// Without an X display, libxcb or a window manager that lists its clients, nothing happens and the
// dialog stands on its own.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <thread>

namespace kelo_sys::dialog {

class OwnerWatch {
 public:
  // Watches from now on, on a thread of its own, until destroyed.
  OwnerWatch(pid_t pid, uint32_t owner);
  // Ends the watch without waiting for the display: a request still waiting for the display's answer
  // (a server that takes the connection and never answers, or one that stopped) fails at once.
  ~OwnerWatch();
  OwnerWatch(const OwnerWatch&) = delete;
  OwnerWatch& operator=(const OwnerWatch&) = delete;

  class End;  // how the watch is ended, shared with its thread

 private:
  std::unique_ptr<End> end_;
  std::thread thread_;
};

}  // namespace kelo_sys::dialog
