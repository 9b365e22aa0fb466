// The owner of the file dialogs on real X servers: the real zenity's save dialog owned by a window
// of the test's own, on the X server and window manager that tests/support/x-session gives the case
// (the file chooser is made the owner's, and its own question whether to replace a file that is
// there stays the chooser's), and the owner's watch on a server of the case's own that takes only
// clients with its cookie.
#include "kelo_sys/dialog.h"

#include "kelo_sys/dialog_owner.h"
#include "kelo_sys/process.h"
#include "script_file.h"
#include "support/scoped_env.h"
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
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace kelo_sys::dialog {
namespace {

namespace fs = std::filesystem;
using kelo_test::ScopedEnv;
using kelo_test::wait_until;
using zephlyn_test::read_all;
using zephlyn_test::write_script;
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
  void destroy(Window w) {
    XDestroyWindow(d_, w);
    XSync(d_, False);
  }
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

TEST(OwnedDialog, TheChoosersOwnQuestionWhetherToReplaceAFileStaysTheChoosers) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs under tests/support/x-session";
  ASSERT_TRUE(process::find_program("zenity")) << "zenity is not installed: run scripts/setup";
  const ScopedEnv no_bridge("NO_AT_BRIDGE", "1");
  Client x;
  ASSERT_TRUE(x.connected());
  zephlyn_test::TempDir folder;
  const fs::path there = folder / "kelo.eep";
  std::ofstream(there) << "a save";
  const Window owner = x.window();
  set_owner_window(owner);
  // The dialog on a thread of its own; the case ends it below.
  auto promise = std::make_shared<std::promise<Answer>>();
  std::future<Answer> answer = promise->get_future();
  std::thread dialog([promise, request = Request{"Export save", {{"Helvane 64 save", {"eep"}}}, there.string()}] {
    promise->set_value(system_dialogs().save_file(request));
  });
  unsigned long zenity = 0;
  const auto end_dialog = [&] {
    if (zenity) ::kill(pid_t(zenity), SIGTERM);
    if (answer.wait_for(60s) == std::future_status::ready) dialog.join();
    else dialog.detach();
    set_owner_window(0);
  };

  Window chooser = 0;
  EXPECT_TRUE(wait_until([&] { return (chooser = x.named("Export save")) != 0; }, 120s)) << "no file chooser came up";
  const std::vector<unsigned long> pid =
      chooser ? x.values(chooser, "_NET_WM_PID", XA_CARDINAL) : std::vector<unsigned long>{};
  if (pid.size() == 1) zenity = pid[0];
  if (!zenity) {
    end_dialog();
    FAIL() << "the chooser says no process id";
  }
  EXPECT_TRUE(wait_until([&] { return x.owner_of(chooser) == std::vector{owner}; }, 10s))
      << "the chooser was not made the owner's";

  // Enter on the name of the file that is there: the chooser asks whether to replace it, in a window
  // of its own that it owns itself.
  (void)!std::system(("xdotool windowactivate --sync " + std::to_string(chooser) + " key Return").c_str());
  Window question = 0;
  EXPECT_TRUE(wait_until(
      [&] {
        for (Window w : x.clients_of(zenity))
          if (w != chooser) question = w;
        return question != 0 && !x.owner_of(question).empty();
      },
      60s))
      << "no question came up";
  // A window said to be the dialog's, listed after the question: once the watch has made it the
  // owner's, it has looked at the question before it.
  const Window probe = x.window(zenity);
  EXPECT_TRUE(wait_until([&] { return x.owner_of(probe) == std::vector{owner}; }, 30s))
      << "the watch did not get there";
  const std::vector<Window> listed = x.clients_of(zenity);
  EXPECT_LT(std::find(listed.begin(), listed.end(), question), std::find(listed.begin(), listed.end(), probe));
  if (question) {
    EXPECT_EQ(x.owner_of(question), std::vector{chooser}) << "the question was given to the owner";
  }
  end_dialog();
}

// The system's dialog owned by a window on the session's display, through a stand-in zenity that
// shows no window itself: the case puts one up in its name (a window of its own that says the
// stand-in's process id), as a real dialog would. A dialog that shows no window is ended and said to
// show none, also one that ignores SIGTERM; one whose window goes while it lives on is ended too; one
// whose window stays up is waited for well past the limits and answers as it chooses. The limits are
// cut short here (each case gets the long one where the case itself must act first).
TEST(OwnedDialog, ADialogWithoutAWindowIsEndedAndOneWithItsWindowUpIsWaitedFor) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs under tests/support/x-session";
  Client x;
  ASSERT_TRUE(x.connected());
  const Window owner = x.window();
  enum class Shown { Never, ThenGone, Stays };
  constexpr uint64_t SHORT = 200'000'000, LONG = 60'000'000'000;
  const struct {
    const char* what;
    const char* body;  // after the stand-in said its process id
    Shown window;
    WindowLimits limits;
    Answer::Kind kind;
    const char* detail;
  } cases[] = {
      {"no window", "sleep 60", Shown::Never, {SHORT, SHORT}, Answer::Kind::Unavailable, "zenity showed no window"},
      {"no window, SIGTERM ignored",
       "trap '' TERM; sleep 60",
       Shown::Never,
       {SHORT, SHORT},
       Answer::Kind::Unavailable,
       "zenity showed no window"},
      {"its window goes",
       "sleep 60",
       Shown::ThenGone,
       {LONG, SHORT},
       Answer::Kind::Unavailable,
       "zenity's window closed, but zenity did not end"},
      {"its window stays up", "", Shown::Stays, {LONG, SHORT}, Answer::Kind::Chosen, "/picked/kelo.eep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zephlyn_test::TempDir bin;
    const fs::path pid_file = bin / "pid", go = bin / "go";
    // Without a body: the answer once the case lets it (or after a minute).
    const std::string wait_for_go =
        "i=0; while [ ! -e '" + go.string() + "' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n";
    write_script(bin / "zenity", "echo $$ > '" + pid_file.string() + ".part'; mv '" + pid_file.string() + ".part' '" +
                                     pid_file.string() + "'\n" + (*c.body ? std::string(c.body) + "\n" : wait_for_go) +
                                     "printf '%s\\n' /picked/kelo.eep");
    const ScopedEnv path("PATH", bin.path().string() + ":" + std::getenv("PATH"));
    set_window_limits(c.limits);
    set_owner_window(owner);
    auto promise = std::make_shared<std::promise<Answer>>();
    std::future<Answer> answer = promise->get_future();
    std::thread dialog([promise] {
      promise->set_value(system_dialogs().open_file({"Import save", {{"Helvane 64 save", {"eep"}}}, ""}));
    });
    pid_t stand_in = 0;
    EXPECT_TRUE(wait_until(
        [&] {
          const std::string p = read_all(pid_file);
          stand_in = p.empty() ? 0 : std::stoi(p);
          return stand_in != 0;
        },
        30s))
        << "the stand-in did not start";
    Window shown = 0;
    if (stand_in && c.window != Shown::Never) {
      shown = x.window(unsigned(stand_in));
      EXPECT_TRUE(wait_until([&] { return x.owner_of(shown) == std::vector{owner}; }, 30s))
          << "the watch did not find the dialog's window";
      if (c.window == Shown::ThenGone) {
        x.destroy(shown);
      } else {
        EXPECT_EQ(answer.wait_for(1s), std::future_status::timeout) << "a dialog with its window up was ended";
        std::ofstream{go};
      }
    }
    const bool answered = answer.wait_for(30s) == std::future_status::ready;
    if (!answered && stand_in) ::kill(stand_in, SIGKILL);
    if (answer.wait_for(30s) == std::future_status::ready) dialog.join();
    else dialog.detach();
    if (shown && c.window == Shown::Stays) x.destroy(shown);
    set_owner_window(0);
    set_window_limits(DIALOG_WINDOW_LIMITS);
    ASSERT_TRUE(answered) << "the dialog's answer did not come within 30 s";
    const Answer a = answer.get();
    EXPECT_EQ(int(a.kind), int(c.kind)) << a.why;
    EXPECT_EQ(a.kind == Answer::Kind::Chosen ? a.path.string() : a.why, c.detail);
    EXPECT_TRUE(wait_until([&] { return !process::is_running(stand_in); }, 10s)) << "the stand-in was left";
  }
}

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
  // (-noreset: a server resets once its last client has gone, and refuses clients while it does; each
  // look below is a client that comes and goes. The parent-death signal ends the server with the case,
  // however the case ends.)
  const std::vector<std::string> argv{
      "setpriv", "--pdeathsig",      "KILL",     "Xvfb",      "-displayfd", std::to_string(told[1]),
      "-auth",   authority.string(), "-noreset", "-nolisten", "tcp",        "-screen",
      "0",       "320x200x24"};
  const IoResult<pid_t> server = process::spawn("setpriv", argv, {}, true);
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
  const ScopedEnv display("DISPLAY", ":" + number), authority_file("XAUTHORITY", (dir / "none").string());
  EXPECT_FALSE(Client().connected()) << "the server takes clients without its cookie";
  authority_file.set(authority.string());
  if (!xauth(":" + number) || !Client().connected()) {
    end_server();
    FAIL() << "the server does not take the cookie";
  }
  {
    Client x;
    if (!x.connected()) {
      end_server();
      FAIL() << "the server took the cookie once, then no more";
    }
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
