// The system's file dialogs through stand-in zenity scripts on PATH: a pick, the user's cancel, and
// every way of not showing a window (zenity missing, no display, an error, a signal), which must
// never read as a cancel; a dialog that stops, and a display that never answers the owner's watch,
// hold the caller for a bounded time only, as does a watch that ends before or while it connects.
// The watch's rule for giving up on a dialog, with the times and the processor times given, and the
// answer of a run that it or a stop ended. Also the real zenity without a display.
#include "kelo_sys/dialog.h"

#include "kelo_sys/dialog_owner.h"
#include "kelo_sys/process.h"
#include "script_file.h"
#include "support/scoped_env.h"
#include "support/wait.h"
#include "temp_dir.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kelo_sys::dialog {
namespace {

using kelo_test::ScopedEnv;
using zephlyn_test::read_all;
using zephlyn_test::TempDir;
using zephlyn_test::write_script;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The cases leave the display's variables and PATH as they found them (each sets them for its own scope
// only): a case run after another in the same process, as when the binary is run on its own, would
// otherwise reach for a display that the other named, or run the other's stand-in zenity.
class DialogVariablesKept : public testing::Environment {
 public:
  void SetUp() override { before_ = now(); }
  void TearDown() override { EXPECT_EQ(now(), before_) << "a case left the dialogs' variables changed"; }

 private:
  static std::vector<std::string> now() {
    std::vector<std::string> out;
    for (const char* name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "GDK_BACKEND", "PATH"}) {
      const char* v = std::getenv(name);
      out.push_back(std::string(name) + (v ? "=" + std::string(v) : " unset"));
    }
    return out;
  }
  std::vector<std::string> before_;
};
[[maybe_unused]] testing::Environment* const DIALOG_VARIABLES_KEPT =
    testing::AddGlobalTestEnvironment(new DialogVariablesKept);

const Request REQUEST{"Import save", {{"Helvane 64 save", {"eep"}}, {"All files", {"*"}}}, ""};

std::string kind_name(Answer::Kind k) {
  switch (k) {
    case Answer::Kind::Chosen: return "chosen";
    case Answer::Kind::Cancelled: return "cancelled";
    case Answer::Kind::Unavailable: break;
  }
  return "unavailable";
}

// zenity's complaint is shown through the one escape: a display's name or a line it wrote can hold
// controls that would clear the terminal or turn the text around.
TEST(ZenityDialog, ExitCodesAndComplaintsTellAPickACancelAndNoWindowApart) {
  struct Case {
    const char* what;
    std::string body;
    Answer::Kind kind;
    std::string detail;  // the path when chosen, the reason when unavailable
    bool ended = false;  // ended without an answer (its window may have been up), rather than none shown
  } cases[] = {
      {"a pick", "printf '%s\\n' /picked/kelo.eep", Answer::Kind::Chosen, "/picked/kelo.eep"},
      {"the user's cancel", "exit 1", Answer::Kind::Cancelled, ""},
      {"a cancel with the toolkit's chatter",
       "echo 'Gtk-Message: 10:00:00.000: GtkDialog mapped without a transient parent.' >&2; exit 1",
       Answer::Kind::Cancelled, ""},
      {"no display", "echo >&2; echo '(zenity:42): Gtk-WARNING **: 17:10:28.844: cannot open display: :7' >&2; exit 1",
       Answer::Kind::Unavailable, "there is no display for zenity's window: cannot open display: :7"},
      {"no display named", "echo '(zenity:42): Gtk-WARNING **: 17:10:28.844: cannot open display: ' >&2; exit 1",
       Answer::Kind::Unavailable, "there is no display for zenity's window: cannot open display"},
      {"no display, its name with controls", "printf 'cannot open display: :7\\033[2J\\\\x\\n' >&2; exit 1",
       Answer::Kind::Unavailable, "there is no display for zenity's window: cannot open display: :7\\x1b[2J\\\\x"},
      {"an error", "echo 'This option is not available.' >&2; exit 255", Answer::Kind::Unavailable,
       "zenity exited with 255: This option is not available.", true},
      {"an error with a bidirectional control", "printf 'bad \\342\\200\\256option\\033]0;x\\007\\n' >&2; exit 255",
       Answer::Kind::Unavailable, "zenity exited with 255: bad \\xe2\\x80\\xaeoption\\x1b]0;x\\x07", true},
      {"a silent error", "exit 5", Answer::Kind::Unavailable, "zenity exited with 5", true},
      {"a signal", "kill -9 $$", Answer::Kind::Unavailable, "zenity ended by signal 9", true},
  };
  for (const Case& c : cases) {
    TempDir bin;
    write_script(bin / "zenity", c.body);
    const ScopedEnv path("PATH", bin.path().string());
    const Answer a = system_dialogs().open_file(REQUEST);
    EXPECT_EQ(kind_name(a.kind), kind_name(c.kind)) << c.what;
    EXPECT_EQ(a.kind == Answer::Kind::Chosen ? a.path.string() : a.why, c.detail) << c.what;
    EXPECT_EQ(a.ended_unanswered, c.ended) << c.what;
  }
}

// A run the dialog's watch or its stop ended: a dialog that stayed stopped stopped answering, one the
// watch gave up on showed no window or lost it; but an answer that came as the watch gave up (the
// end reached a zenity that had already answered) is the user's.
TEST(ZenityDialog, ARunThatWasEndedAnswersByWhatEndedIt) {
  enum By { STALL, STOP };
  const auto ended = [](By by, int status, int signal, const char* out = "") {
    process::RunOutcome r;
    r.status = status;
    r.signal = signal;
    r.out = out;
    (by == STALL ? r.stalled : r.cancelled) = true;
    return r;
  };
  const struct {
    const char* what;
    process::RunOutcome run;
    std::optional<GaveUp> gave_up;
    Answer::Kind kind;
    std::string detail;
    bool ended;
  } cases[] = {
      {"stayed stopped", ended(STALL, 0, 9), std::nullopt, Answer::Kind::Unavailable, "zenity stopped answering", true},
      {"no window", ended(STOP, 0, 15), GaveUp::NoWindow, Answer::Kind::Unavailable, "zenity showed no window", false},
      {"no window, TERM ignored", ended(STOP, 0, 9), GaveUp::NoWindow, Answer::Kind::Unavailable,
       "zenity showed no window", false},
      {"its window gone", ended(STOP, 0, 15), GaveUp::WindowGone, Answer::Kind::Unavailable,
       "zenity's window closed, but zenity did not end", true},
      {"a pick as the watch gave up", ended(STOP, 0, 0, "/picked/kelo.eep\n"), GaveUp::WindowGone, Answer::Kind::Chosen,
       "/picked/kelo.eep", false},
      {"a cancel as the watch gave up", ended(STOP, 1, 0), GaveUp::NoWindow, Answer::Kind::Cancelled, "", false},
  };
  for (const auto& c : cases) {
    const Answer a = zenity_answer(c.run, c.gave_up);
    EXPECT_EQ(kind_name(a.kind), kind_name(c.kind)) << c.what;
    EXPECT_EQ(a.kind == Answer::Kind::Chosen ? a.path.string() : a.why, c.detail) << c.what;
    EXPECT_EQ(a.ended_unanswered, c.ended) << c.what;
  }
}

TEST(ZenityDialog, IsStartedWithTheRequestsArguments) {
  TempDir bin;
  const fs::path args = bin / "args";
  write_script(bin / "zenity", "printf '%s\\n' \"$@\" > '" + args.string() + "'; exit 1");
  const ScopedEnv path("PATH", bin.path().string());
  const Request save{"Export save", {{"Helvane 64 save", {"eep"}}}, "kelo.eep"};
  EXPECT_EQ(system_dialogs().save_file(save).kind, Answer::Kind::Cancelled);
  std::string want;
  const std::vector<std::string> argv = zenity_arguments(save, true);
  for (size_t i = 1; i < argv.size(); ++i) want += argv[i] + "\n";
  EXPECT_EQ(read_all(args), want);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    const size_t nl = text.find('\n', at);
    out.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  return out;
}

// Owned by the program's window: zenity is modal, gets the owner's X id (--attach) and puts its window
// on X (GDK_BACKEND); without an owner (no window yet, or a window system without X ids) it gets
// none of it and still opens. Whether the owner's display can be reached or not, the answer comes when
// zenity ends.
TEST(ZenityDialog, TheOwnerWindowIsHandedToZenity) {
  TempDir bin;
  const fs::path args = bin / "args";
  write_script(bin / "zenity", "printf '%s\\n' \"$@\" \"GDK_BACKEND=${GDK_BACKEND-unset}\" > '" + args.string() +
                                   "'; printf '%s\\n' /picked/kelo.eep");
  const ScopedEnv path("PATH", bin.path().string()), backend("GDK_BACKEND", nullptr);
  const std::vector<std::string> filters{"--file-filter=Helvane 64 save | *.eep", "--file-filter=All files | *"};
  const struct {
    const char* what;
    uint64_t owner;
    const char* display;  // none: unset
    std::vector<std::string> owned;
  } cases[] = {
      {"no owner", 0, nullptr, {}},
      {"an owner, no display", 4194310, nullptr, {"--modal", "--attach=4194310"}},
      {"an owner on a display that is not there", 0x1e00007, ":9876", {"--modal", "--attach=31457287"}},
      {"no owner again", 0, ":9876", {}},
  };
  for (const auto& c : cases) {
    set_owner_window(c.owner);
    const ScopedEnv display("DISPLAY", c.display);
    EXPECT_EQ(owner_window(), c.owner) << c.what;
    const Answer a = system_dialogs().open_file(REQUEST);
    EXPECT_EQ(kind_name(a.kind), "chosen") << c.what;
    EXPECT_EQ(a.path, "/picked/kelo.eep") << c.what;
    std::vector<std::string> want{"--file-selection", "--title=Import save"};
    want.insert(want.end(), c.owned.begin(), c.owned.end());
    want.insert(want.end(), filters.begin(), filters.end());
    want.emplace_back(c.owned.empty() ? "GDK_BACKEND=unset" : "GDK_BACKEND=x11");
    EXPECT_EQ(lines_of(read_all(args)), want) << c.what;
  }
}

// A display that takes connections and never answers them: the abstract local socket of a display
// number that nothing else uses.
class SilentDisplay {
 public:
  SilentDisplay() {
    for (int n = 1000 + ::getpid() % 4000, tries = 0; tries < 200 && number_ < 0; ++n, ++tries) {
      const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
      if (fs::exists(path)) continue;
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::memcpy(a.sun_path + 1, path.data(), path.size());
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + path.size());
      if (::bind(fd, reinterpret_cast<sockaddr*>(&a), length) == 0 && ::listen(fd, 8) == 0) {
        fd_ = fd;
        number_ = n;
      } else {
        ::close(fd);
      }
    }
  }
  ~SilentDisplay() { close(); }
  bool usable() const { return fd_ >= 0; }
  std::string name() const { return ":" + std::to_string(number_); }
  // Takes a client that connected, and the first bytes it sent; empty while none has.
  std::string take_client() {
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return "";
    clients_.push_back(c);
    pollfd p{c, POLLIN, 0};
    char buf[64];
    const ssize_t n = ::poll(&p, 1, 10'000) == 1 ? ::read(c, buf, sizeof buf) : 0;
    return n > 0 ? std::string(buf, size_t(n)) : "";
  }
  // Ends the display: its connections, taken or not, are closed.
  void close() {
    for (int c : clients_) ::close(c);
    clients_.clear();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  int number_ = -1;
  std::vector<int> clients_;
};

// The dialog, owned by a window on a display that never answers, either ends or stops (SIGSTOP)
// once the owner's watch has connected to the display and waits for its answer: the dialog's answer
// comes within a bounded time, and a stopped dialog is ended.
TEST(ZenityDialog, NeitherAStoppedDialogNorADisplayThatNeverAnswersHoldsTheCaller) {
  struct Case {
    const char* what;
    std::string end;  // what the dialog does once the watch has connected
    Answer::Kind kind;
    std::string detail;
  } cases[] = {
      {"a dialog that ends", "printf '%s\\n' /picked/kelo.eep", Answer::Kind::Chosen, "/picked/kelo.eep"},
      {"a dialog that stops", "kill -STOP $$; printf '%s\\n' /picked/kelo.eep", Answer::Kind::Unavailable,
       "zenity stopped answering"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SilentDisplay display;
    ASSERT_TRUE(display.usable()) << "no display number was free";
    TempDir bin;
    const fs::path pid = bin / "pid", go = bin / "go";
    write_script(bin / "zenity", "echo $$ > '" + pid.string() + "'\ni=0; while [ ! -e '" + go.string() +
                                     "' ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done\n" + c.end);
    const ScopedEnv path("PATH", bin.path().string()), display_name("DISPLAY", display.name());
    set_owner_window(0x400007);
    auto promise = std::make_shared<std::promise<Answer>>();
    std::future<Answer> answer = promise->get_future();
    std::thread dialog([promise] { promise->set_value(system_dialogs().open_file(REQUEST)); });
    // The owner's watch connects, and sends the setup whose answer never comes.
    std::string setup;
    EXPECT_TRUE(kelo_test::wait_until([&] { return !(setup = display.take_client()).empty(); }, 30s))
        << "the owner's watch did not connect to the display";
    EXPECT_EQ(setup.substr(0, 1), "l");
    std::ofstream{go};
    const auto started = std::chrono::steady_clock::now();
    const bool answered = answer.wait_for(30s) == std::future_status::ready;
    const auto took = std::chrono::steady_clock::now() - started;
    if (!answered) {
      // Let the dialog's thread end: the display goes, and so does the dialog.
      display.close();
      const std::string p = read_all(pid);
      if (!p.empty()) ::kill(std::stoi(p), SIGKILL);
    }
    if (answer.wait_for(30s) == std::future_status::ready) dialog.join();
    else dialog.detach();
    ASSERT_TRUE(answered) << "the dialog's answer did not come within 30 s";
    EXPECT_LT(took, 10s);
    const Answer a = answer.get();
    EXPECT_EQ(kind_name(a.kind), kind_name(c.kind));
    EXPECT_EQ(a.kind == Answer::Kind::Chosen ? a.path.string() : a.why, c.detail);
    const std::string p = read_all(pid);
    ASSERT_FALSE(p.empty());
    EXPECT_FALSE(process::is_running(std::stoi(p))) << "the stopped dialog was left";
  }
  set_owner_window(0);
}

// A watch that ends before its thread has connected (a dialog that ends at once) connects no more:
// its end waits for no display, not even for one that never answers.
TEST(OwnerWatch, OneEndedAtOnceWaitsForNoDisplay) {
  SilentDisplay display;
  ASSERT_TRUE(display.usable()) << "no display number was free";
  const ScopedEnv display_name("DISPLAY", display.name());
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread([ended] {
      { OwnerWatch watch(::getpid(), 0x400007); }
      *ended = true;
    }).detach();
    if (!kelo_test::wait_until([&] { return ended->load(); }, 10s)) {
      display.close();  // which ends the wait for it
      FAIL() << "the watch's end waited for the display for 10 s";
    }
  }
}

// The local ends (address:port, as the system lists them) of the connections to loopback TCP port
// `port` whose handshake is under way (SYN_SENT). The list is read in pieces while other sockets come
// and go, so a connection may be listed twice or not at all in one reading: a set, and a caller that
// reads again until it finds what it waits for.
std::set<std::string> connects_under_way(int port) {
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);  // the heading
  std::set<std::string> out;
  char remote[32];
  std::snprintf(remote, sizeof remote, "0100007F:%04X", port);
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, far, state;
    fields >> slot >> local >> far >> state;
    if (far == remote && state == "02") out.insert(local);
  }
  return out;
}

// The local end of a socket as /proc/net/tcp lists it ("0100007F:8B7E").
std::string listed_local_end(int fd) {
  sockaddr_in a{};
  socklen_t size = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) return {};
  char text[32];
  std::snprintf(text, sizeof text, "%08X:%04X", a.sin_addr.s_addr, ntohs(a.sin_port));
  return text;
}

// A display over TCP that never takes the connection (its queue is full, so the handshake never
// completes): the watch's end stops the connect under way.
TEST(OwnerWatch, AConnectUnderWayEndsWithTheWatch) {
  int listener = -1, number = -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int n = 1000 + ::getpid() % 4000, tries = 0; tries < 200 && number < 0; ++n, ++tries) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    a.sin_port = htons(uint16_t(6000 + n));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 0) == 0) {
      listener = fd;
      number = n;
    } else {
      ::close(fd);
    }
  }
  ASSERT_GE(listener, 0) << "no port was free";
  std::vector<int> fillers;
  for (int i = 0; i < 3; ++i) {
    fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    (void)::connect(fillers.back(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  std::set<std::string> fillers_ends;
  for (int fd : fillers) fillers_ends.insert(listed_local_end(fd));
  ASSERT_TRUE(kelo_test::wait_until([&] { return !connects_under_way(6000 + number).empty(); }, 10s))
      << "the queue did not fill";
  const ScopedEnv display("DISPLAY", "127.0.0.1:" + std::to_string(number));
  auto watch = std::make_shared<std::optional<OwnerWatch>>();
  watch->emplace(::getpid(), 0x400007);
  // A connect under way that is none of the fillers' is the watch's.
  const bool connecting = kelo_test::wait_until(
      [&] {
        return std::ranges::any_of(connects_under_way(6000 + number),
                                   [&](const std::string& end) { return !fillers_ends.contains(end); });
      },
      10s);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::thread([watch, ended] {
    watch->reset();
    *ended = true;
  }).detach();
  const bool in_time = kelo_test::wait_until([&] { return ended->load(); }, 10s);
  // The display goes (a connect still under way then fails), and with it anything still waiting.
  ::close(listener);
  for (int fd : fillers) ::close(fd);
  EXPECT_TRUE(connecting) << "the watch did not connect within 10 s";
  EXPECT_TRUE(in_time) << "the watch's end waited for the connect for 10 s";
  if (!in_time) kelo_test::wait_until([&] { return ended->load(); }, 60s);
}

// The threads of this process with this name, as the system shows them (at most 15 bytes).
int threads_named(const std::string& name) {
  int n = 0;
  for (const fs::directory_entry& t : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(t.path() / "comm");
    std::string got;
    std::getline(comm, got);
    n += got == name;
  }
  return n;
}

// A display over TCP whose host's name lookup does not answer (a resolver that is down): the watch's
// end waits for no lookup, and the answer that comes after the end is passed over: nothing connects
// to the display it names (a listener of the case's own on the loopback address).
TEST(OwnerWatch, ANameLookupThatDoesNotAnswerHoldsNoEnd) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size), 0);
  HostAddress display;
  display.family = AF_INET;
  display.socktype = SOCK_STREAM;
  std::memcpy(&display.address, &a, sizeof a);
  display.length = sizeof a;
  // The lookup answers only once the case lets it (or after a minute).
  struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool asked = false, open = false;
  };
  auto gate = std::make_shared<Gate>();
  set_name_lookup([gate, display](const std::string& host, const std::string&) -> std::vector<HostAddress> {
    std::unique_lock g(gate->lock);
    gate->asked = host == "somehost";
    gate->changed.notify_all();
    gate->changed.wait_for(g, 60s, [&] { return gate->open; });
    return {display};
  });
  const auto let_go = [&] {
    std::lock_guard g(gate->lock);
    gate->open = true;
    gate->changed.notify_all();
  };
  const ScopedEnv display_name("DISPLAY", "somehost:0");
  auto watch = std::make_shared<std::optional<OwnerWatch>>();
  watch->emplace(::getpid(), 0x400007);
  {
    std::unique_lock g(gate->lock);
    EXPECT_TRUE(gate->changed.wait_for(g, 30s, [&] { return gate->asked; })) << "the watch did not look the host up";
  }
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::thread([watch, ended] {
    watch->reset();
    *ended = true;
  }).detach();
  const bool in_time = kelo_test::wait_until([&] { return ended->load(); }, 10s);
  let_go();
  EXPECT_TRUE(in_time) << "the watch's end waited for the name lookup for 10 s";
  if (!in_time) kelo_test::wait_until([&] { return ended->load(); }, 60s);
  // The lookup has answered and its thread ends; nobody took the answer to connect.
  EXPECT_TRUE(kelo_test::wait_until([] { return threads_named("kelo-dialog-dns") == 0; }, 30s))
      << "the lookup's thread did not end";
  EXPECT_LT(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC), 0) << "the late answer was connected to";
  ::close(listener);
  set_name_lookup({});
}

std::string verdict_name(std::optional<GaveUp> v) {
  if (!v) return "none";
  return *v == GaveUp::NoWindow ? "no window" : "window gone";
}

// The watch's rule, look by look, with the time and the dialog's processor time given: the time
// without a window counts only while the dialog uses no processor time (a dialog busy starting up on
// a loaded machine is not ended), up to the first-window limit before its first window and the
// after-the-window-went limit once its windows are gone, counted from the later of the going and its
// last busy look; a limit of 0 never gives up.
TEST(OwnerWatch, ItsVerdictCountsOnlyTheTimeTheDialogIdlesWithoutAWindow) {
  struct Look {
    bool window;
    uint64_t ms;
    uint64_t ticks;
    std::optional<GaveUp> verdict;
  };
  constexpr std::optional<GaveUp> NONE, NO_WINDOW = GaveUp::NoWindow, GONE = GaveUp::WindowGone;
  constexpr uint64_t HOUR = 3'600'000;
  const struct {
    const char* what;
    WindowLimits limits;
    std::vector<Look> looks;
  } cases[] = {
      {"no window, idle",
       DIALOG_WINDOW_LIMITS,
       {{false, 0, 7, NONE}, {false, 4999, 7, NONE}, {false, 5000, 7, NO_WINDOW}}},
      {"no window, busy for a while",
       DIALOG_WINDOW_LIMITS,
       {{false, 0, 1, NONE},
        {false, 3000, 2, NONE},
        {false, 6000, 3, NONE},
        {false, 9000, 9, NONE},
        {false, 13999, 9, NONE},
        {false, 14000, 9, NO_WINDOW}}},
      {"its window up", DIALOG_WINDOW_LIMITS, {{false, 0, 1, NONE}, {true, 1000, 1, NONE}, {true, HOUR, 1, NONE}}},
      {"its window gone, idle since before it came",
       DIALOG_WINDOW_LIMITS,
       {{false, 0, 1, NONE},
        {true, 1000, 1, NONE},
        {false, 10000, 1, NONE},
        {false, 11999, 1, NONE},
        {false, 12000, 1, GONE}}},
      {"its window gone, then busy",
       DIALOG_WINDOW_LIMITS,
       {{true, 0, 1, NONE},
        {false, 10000, 1, NONE},
        {false, 11000, 2, NONE},
        {false, 12500, 2, NONE},
        {false, 12999, 2, NONE},
        {false, 13000, 2, GONE}}},
      {"its window back before the limit",
       DIALOG_WINDOW_LIMITS,
       {{true, 0, 1, NONE},
        {false, 1000, 1, NONE},
        {true, 2500, 1, NONE},
        {false, 3000, 1, NONE},
        {false, 4999, 1, NONE},
        {false, 5000, 1, GONE}}},
      {"no first-window limit", {0, 2'000'000'000}, {{false, 0, 1, NONE}, {false, HOUR, 1, NONE}}},
      {"no after-the-window-went limit",
       {5'000'000'000, 0},
       {{false, 0, 1, NONE}, {true, 1000, 1, NONE}, {false, 2000, 1, NONE}, {false, HOUR, 1, NONE}}},
      {"no limits",
       {},
       {{false, 0, 1, NONE}, {false, HOUR, 1, NONE}, {true, HOUR, 1, NONE}, {false, 2 * HOUR, 1, NONE}}},
  };
  for (const auto& c : cases) {
    WindowVerdict verdict(c.limits);
    for (const Look& l : c.looks)
      EXPECT_EQ(verdict_name(verdict.look(l.window, l.ms * 1'000'000, l.ticks)), verdict_name(l.verdict))
          << c.what << ", at " << l.ms << " ms";
  }
}

// What the watch reads as a dialog's processor time: it grows while the process is busy (a loop of a
// shell of the case's own, for as long as the case waits to see it grow), and is none once the process
// is gone.
TEST(OwnerWatch, TheProcessorTimeOfABusyProcessIsReadAsItGrows) {
  const std::vector<std::string> argv{"sh", "-c", "while :; do :; done"};
  const kelo_sys::IoResult<pid_t> busy = process::spawn("/bin/sh", argv);
  ASSERT_TRUE(busy) << busy.error().message;
  const uint64_t first = processor_ticks(*busy);
  EXPECT_NE(first, NO_TICKS);
  uint64_t last = first;
  EXPECT_TRUE(kelo_test::wait_until(
      [&] {
        last = processor_ticks(*busy);
        return last != NO_TICKS && last > first + 1;
      },
      30s))
      << "from " << first << " to " << last << " ticks";
  ::kill(*busy, SIGKILL);
  ::waitpid(*busy, nullptr, 0);
  EXPECT_EQ(processor_ticks(*busy), NO_TICKS);
}

// Writes an authority file of XAUTHORITY's format: per entry the family, the address, the display's
// number, the protocol's name and the cookie, each but the family as a length and its bytes (all
// numbers 16-bit big-endian).
void write_authority(const fs::path& p, const std::vector<std::pair<uint16_t, std::vector<std::string>>>& entries) {
  std::string out;
  const auto number = [&](size_t v) {
    out += char((v >> 8) & 0xff);
    out += char(v & 0xff);
  };
  for (const auto& [family, fields] : entries) {
    number(family);
    for (const std::string& f : fields) {
      number(f.size());
      out += f;
    }
  }
  std::ofstream(p, std::ios::binary) << out;
}

// The cookie for a display over TCP is looked up as the X client library does: on a loopback address
// (127.0.0.1, ::1) it is the one this machine keeps for its own displays, by its host name; on any
// other address (127.0.0.2 is not the loopback address itself) the one kept for that address.
TEST(DisplayCookie, ALoopbackDisplayTakesThisMachinesCookie) {
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  const std::string number = "47";  // the display's
  const std::string ip = std::string("\x7f\x00\x00\x02", 4);
  TempDir dir;
  write_authority(dir / "authority", {{256, {host, number, "MIT-MAGIC-COOKIE-1", "this machine's"}},
                                      {0, {ip, number, "MIT-MAGIC-COOKIE-1", "127.0.0.2's"}}});
  const ScopedEnv authority("XAUTHORITY", (dir / "authority").string());
  const struct {
    int family;
    const char* address;
    const char* cookie;
  } cases[] = {{AF_INET, "127.0.0.1", "this machine's"},
               {AF_INET6, "::1", "this machine's"},
               {AF_INET6, "::ffff:127.0.0.1", "this machine's"},
               {AF_INET, "127.0.0.2", "127.0.0.2's"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    sockaddr_storage at{};
    socklen_t length = 0;
    if (c.family == AF_INET) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&at);
      v4->sin_family = AF_INET;
      ASSERT_EQ(inet_pton(AF_INET, c.address, &v4->sin_addr), 1);
      length = sizeof *v4;
    } else {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&at);
      v6->sin6_family = AF_INET6;
      ASSERT_EQ(inet_pton(AF_INET6, c.address, &v6->sin6_addr), 1);
      length = sizeof *v6;
    }
    // A listener on the address, and a socket connected to it.
    const int listener = ::socket(c.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), length), 0) << std::strerror(errno);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length), 0);
    const int fd = ::socket(c.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&at), length), 0) << std::strerror(errno);
    const std::optional<Cookie> got = display_cookie(fd, 47);
    ::close(fd);
    ::close(listener);
    ASSERT_TRUE(got) << "no cookie";
    EXPECT_EQ(got->name, "MIT-MAGIC-COOKIE-1");
    EXPECT_EQ(got->data, c.cookie);
  }
}

TEST(ZenityDialog, AMissingZenityIsSaidSo) {
  TempDir bin;
  // A zenity that cannot be run is as good as none.
  std::ofstream(bin / "zenity") << "#!/bin/sh\nexit 0\n";
  fs::permissions(bin / "zenity", fs::perms::owner_read | fs::perms::owner_write);
  const ScopedEnv path("PATH", bin.path().string());
  const Answer a = system_dialogs().open_file(REQUEST);
  EXPECT_EQ(a.kind, Answer::Kind::Unavailable);
  EXPECT_EQ(a.why, "zenity isn't installed");
}

// The installed zenity (scripts/setup installs it) on a machine without a display fails to open
// its window with exit code 1, the code of a cancel.
TEST(ZenityDialog, TheRealZenityWithoutADisplayIsNoCancel) {
  ASSERT_TRUE(process::find_program("zenity")) << "zenity is not installed: run scripts/setup";
  const ScopedEnv display("DISPLAY", nullptr), wayland("WAYLAND_DISPLAY", nullptr);
  const Answer a = system_dialogs().open_file(REQUEST);
  EXPECT_EQ(a.kind, Answer::Kind::Unavailable);
  EXPECT_EQ(a.why.rfind("there is no display for zenity's window: cannot open display", 0), 0u) << a.why;
}

TEST(FindProgram, SearchesThePathFoldersInOrder) {
  TempDir first, second, cwd;
  write_script(second / "tool", "exit 0");
  write_script(cwd / "tool", "exit 0");
  std::ofstream(first / "tool") << "not executable";
  fs::create_directory(first / "folder");
  fs::permissions(first / "folder", fs::perms::owner_all);
  const ScopedEnv path("PATH", first.path().string() + ":" + second.path().string());
  EXPECT_EQ(process::find_program("tool"), second / "tool") << "the file that cannot run is passed over";
  EXPECT_FALSE(process::find_program("folder"));
  EXPECT_FALSE(process::find_program("nothing"));
  EXPECT_EQ(process::find_program("./any/tool"), fs::path("./any/tool")) << "a name with a slash is a path";
  const fs::path was = fs::current_path();
  fs::current_path(cwd.path());
  path.set(":" + second.path().string());
  EXPECT_EQ(process::find_program("tool"), fs::path(".") / "tool") << "an empty entry is the current folder";
  fs::current_path(was);
}

}  // namespace
}  // namespace kelo_sys::dialog
