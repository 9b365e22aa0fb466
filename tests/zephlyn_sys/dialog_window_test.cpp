// The owner of the file dialogs on real X servers: the owner's watch on a server of the case's own
// that takes only clients with its cookie.
#include "kelo_sys/dialog.h"

#include "kelo_sys/dialog_owner.h"
#include "kelo_sys/process.h"
#include "support/wait.h"
#include "temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace kelo_sys::dialog {
namespace {

namespace fs = std::filesystem;
using kelo_test::wait_until;
using namespace std::chrono_literals;

// A connection of the test's own to the display that DISPLAY names, with what the cases ask of it.
class Client {
 public:
  Client() : d_(XOpenDisplay(nullptr)) {}
  ~Client() {
    if (d_) XCloseDisplay(d_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  bool connected() const { return d_ != nullptr; }

  // A mapped top-level window, with _NET_WM_PID when `pid` is given.
  Window window(unsigned long pid = 0) {
    const Window w = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 64, 64, 0, 0, 0);
    if (pid) set(w, "_NET_WM_PID", XA_CARDINAL, {pid});
    XMapWindow(d_, w);
    XSync(d_, False);
    return w;
  }
  Window root() { return DefaultRootWindow(d_); }
  void set(Window w, const char* property, Atom type, const std::vector<unsigned long>& v) {
    XChangeProperty(d_, w, atom(property), type, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(v.data()),
                    int(v.size()));
    XSync(d_, False);
  }
  // The 32-bit values of a window's property; none when it is not there.
  std::vector<unsigned long> values(Window w, const char* property, Atom type) {
    Atom got_type = None;
    int format = 0;
    unsigned long n = 0, left = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(d_, w, atom(property), 0, 4096, False, type, &got_type, &format, &n, &left, &data) ==
            Success &&
        got_type == type && format == 32)
      out.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + n);
    if (data) XFree(data);
    return out;
  }
  std::vector<unsigned long> owner_of(Window w) { return values(w, "WM_TRANSIENT_FOR", XA_WINDOW); }
  // The window manager's clients whose _NET_WM_PID is pid, in the order it lists them.
  std::vector<Window> clients_of(unsigned long pid) {
    std::vector<Window> out;
    for (unsigned long w : values(root(), "_NET_CLIENT_LIST", XA_WINDOW))
      if (values(w, "_NET_WM_PID", XA_CARDINAL) == std::vector{pid}) out.push_back(w);
    return out;
  }
  // The listed client whose name is `name`; 0 while there is none.
  Window named(const std::string& name) {
    for (unsigned long w : values(root(), "_NET_CLIENT_LIST", XA_WINDOW)) {
      char* text = nullptr;
      const bool same = XFetchName(d_, w, &text) && text && name == text;
      if (text) XFree(text);
      if (same) return w;
    }
    return 0;
  }

 private:
  Atom atom(const char* name) { return XInternAtom(d_, name, False); }
  Display* d_;
};

// An X server of the case's own with an authority file: it takes only clients that bring its cookie,
// which XAUTHORITY holds for its display. The watch finds the cookie there as the client library does,
// and makes a window of the watched process the owner's (the case lists the window itself, as a
// window manager would).
TEST(OwnerWatch, ReachesADisplayThatTakesOnlyClientsWithItsCookie) {
  zephlyn_test::TempDir dir;
  const fs::path authority = dir / "authority";
  const std::string cookie = "00112233445566778899aabbccddeeff";
  const auto xauth = [&](const std::string& display) {
    return std::system(
               ("xauth -q -f '" + authority.string() + "' add " + display + " MIT-MAGIC-COOKIE-1 " + cookie).c_str()) ==
           0;
  };
  std::ofstream{authority};
  ASSERT_TRUE(xauth(":0")) << "xauth is not installed: run scripts/setup";  // the server's cookie
  int told[2];
  ASSERT_EQ(pipe2(told, O_CLOEXEC), 0);
  ASSERT_EQ(fcntl(told[1], F_SETFD, 0), 0);  // for the server to write its number to
  const std::vector<std::string> argv{
      "Xvfb", "-displayfd", std::to_string(told[1]), "-auth", authority.string(), "-nolisten", "tcp", "-screen",
      "0",    "320x200x24"};
  const IoResult<pid_t> server = process::spawn("Xvfb", argv, {}, true);
  close(told[1]);
  ASSERT_TRUE(server) << server.error().message;
  const auto end_server = [&] {
    ::kill(*server, SIGTERM);
    int status = 0;
    if (!wait_until([&] { return waitpid(*server, &status, WNOHANG) == *server; }, 10s)) {
      ::kill(*server, SIGKILL);
      waitpid(*server, &status, 0);
    }
  };
  std::string number;
  pollfd p{told[0], POLLIN, 0};
  for (char c = 0; poll(&p, 1, 60'000) == 1 && read(told[0], &c, 1) == 1 && c != '\n';) number += c;
  close(told[0]);
  if (number.empty()) {
    end_server();
    FAIL() << "the case's X server gave no display number";
  }
  setenv("DISPLAY", (":" + number).c_str(), 1);
  setenv("XAUTHORITY", (dir / "none").c_str(), 1);
  EXPECT_FALSE(Client().connected()) << "the server takes clients without its cookie";
  setenv("XAUTHORITY", authority.c_str(), 1);
  if (!xauth(":" + number) || !Client().connected()) {
    end_server();
    FAIL() << "the server does not take the cookie";
  }
  {
    Client x;
    const Window owner = x.window();
    const Window dialog = x.window(unsigned(::getpid()));
    x.set(x.root(), "_NET_CLIENT_LIST", XA_WINDOW, {dialog});
    OwnerWatch watch(::getpid(), uint32_t(owner));
    EXPECT_TRUE(wait_until([&] { return x.owner_of(dialog) == std::vector{owner}; }, 30s))
        << "the watch did not reach the display";
  }
  end_server();
}

}  // namespace
}  // namespace kelo_sys::dialog
