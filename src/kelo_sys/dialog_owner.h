// The dialog side of an owner window on X11: while a dialog program runs, its top-level windows are
// made transient for the owner (WM_TRANSIENT_FOR), so that the window manager keeps them above the
// owner, raises them with it and, for a modal dialog, gives them the focus when the owner is clicked.
//
// zenity takes the owner's id itself (--attach), but its file chooser does not pass it on to its
// window; so the windows are found here: on the display that DISPLAY names, among the window
// manager's clients (_NET_CLIENT_LIST), by the process id they say (_NET_WM_PID): the dialog
// program's, or one of its process group (a program that shows its window from a child). A window
// that already belongs to another (the file chooser's own "replace?" question) is left as it is.
// Without an X display, libxcb or a window manager that lists its clients, nothing happens and the
// dialog stands on its own.
//
// Where it can see the manager's clients, the watch also tells a dialog that will not answer: one
// that shows no window, or whose windows are gone while it lives on (WindowLimits).
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace kelo_sys::dialog {

// One address that a display's host name stands for, as a socket is made and connected to it.
struct HostAddress {
  int family = 0, socktype = 0, protocol = 0;
  sockaddr_storage address{};
  socklen_t length = 0;
};
// The name lookup of a display over TCP ("somehost" of DISPLAY=somehost:0): the addresses of host at
// port, in the order to try them; none when the name is unknown. It runs on a thread of its own that
// the watch's end does not wait for (a resolver can take long to give up), so it may outlive the
// watch. The system's lookup unless one is set here (for tests); an empty function sets it back.
using NameLookup = std::function<std::vector<HostAddress>(const std::string& host, const std::string& port)>;
void set_name_lookup(NameLookup lookup);

// A display's cookie: the protocol's name and its data.
struct Cookie {
  std::string name, data;
};
// The cookie for display `number` at the other end of a connected socket, found in XAUTHORITY
// (~/.Xauthority) as the X client library finds it: by the address (this machine's name for a local
// socket or a loopback address), the display's number and the protocol MIT-MAGIC-COOKIE-1. None when
// there is none (a server may take a client without one) or libXau is missing.
std::optional<Cookie> display_cookie(int socket, int number);

// How long a dialog may be without a window before the watch gives up on it, counted only while the
// dialog's process uses no processor time (one that is busy, as a start on a loaded machine is, is
// not taken for one that hangs). 0: no limit.
struct WindowLimits {
  uint64_t none_ns = 0;  // from the watch's first look at the manager's clients to the dialog's first window
  uint64_t gone_ns = 0;  // from the moment its last window went to its end
};

// Why the watch gave up on a dialog.
enum class GaveUp { NoWindow, WindowGone };

// The processor time a process has used so far, in the system's ticks (user and system, every thread
// of it), as the watch reads it to tell a dialog that is busy from one that idles; NO_TICKS once the
// process is gone.
inline constexpr uint64_t NO_TICKS = UINT64_MAX;
uint64_t processor_ticks(pid_t pid);

// The watch's rule for giving up on a dialog, apart from the display, the clock and the process: each
// look tells it whether a window of the dialog is listed, the time (monotonic, in ns) and the dialog's
// processor time (processor_ticks). Time without a window counts from the later of the first look (or
// the moment the last window went) and the last look that found the processor time grown.
class WindowVerdict {
 public:
  explicit WindowVerdict(WindowLimits limits) : limits_(limits) {}

  // One look; the verdict once a limit has passed, none before.
  std::optional<GaveUp> look(bool window_listed, uint64_t now_ns, uint64_t ticks);
  // Whether a verdict may come with time alone (so the watch looks again soon).
  bool counting() const;

 private:
  WindowLimits limits_;
  bool started_ = false, seen_ = false, gone_ = false;
  uint64_t ticks_ = NO_TICKS;
  uint64_t idle_since_ = 0, gone_since_ = 0;
};

class OwnerWatch {
 public:
  // Watches from now on, on a thread of its own, until destroyed. When it gives up on the dialog under
  // `limits`, it requests a stop of `give_up` (the dialog's run ends with it) and says why in gave_up().
  OwnerWatch(pid_t pid, uint32_t owner, WindowLimits limits = {}, std::stop_source give_up = {});
  // Ends the watch without waiting for the display: a request still waiting for the display's answer
  // (a server that takes the connection and never answers, or one that stopped) fails at once.
  ~OwnerWatch();
  OwnerWatch(const OwnerWatch&) = delete;
  OwnerWatch& operator=(const OwnerWatch&) = delete;

  // Why the watch gave up on the dialog; none while it has not.
  std::optional<GaveUp> gave_up() const;

  class End;  // how the watch is ended, shared with its thread

 private:
  std::unique_ptr<End> end_;
  std::thread thread_;
};

}  // namespace kelo_sys::dialog
