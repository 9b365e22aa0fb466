#include "kelo_sys/dialog_owner.h"

#include "kelo_sys/clock.h"
#include "kelo_sys/module.h"
#include "kelo_sys/process.h"
#include "kelo_sys/thread.h"

#include <X11/X.h>
#include <X11/Xauth.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kelo_sys::dialog {

// The watch's thread makes its connection on a socket of its own, so that the watch's end can shut
// the socket down for reading: the client library's waits for the display (the connection's setup,
// every reply) then see the connection closed and fail, however the display behaves. The end also
// wakes the thread's own waits.
class OwnerWatch::End {
 public:
  End() : wake_(eventfd(0, EFD_CLOEXEC)) {}
  ~End() {
    release();
    if (wake_ >= 0) close(wake_);
  }
  End(const End&) = delete;
  End& operator=(const End&) = delete;

  int wake() const { return wake_; }  // readable once the watch has ended
  // Keeps a descriptor of the connection's socket for end(); false once the watch has ended (or when
  // no descriptor is left), and the connection is not to be made then.
  bool hold(int socket) {
    std::lock_guard g(lock_);
    if (ended_) return false;
    held_ = fcntl(socket, F_DUPFD_CLOEXEC, 0);
    return held_ >= 0;
  }
  void release() {
    std::lock_guard g(lock_);
    if (held_ >= 0) close(held_);
    held_ = -1;
  }
  void end() {
    std::lock_guard g(lock_);
    ended_ = true;
    // Not for writing: a request sent after it would raise SIGPIPE.
    if (held_ >= 0) shutdown(held_, SHUT_RD);
    const uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
  }
  // The watch's verdict on the dialog, said once, as a stop requested of the caller's source.
  void give_up(GaveUp why, std::stop_source& source) {
    {
      std::lock_guard g(lock_);
      if (gave_up_) return;
      gave_up_ = why;
    }
    source.request_stop();
  }
  std::optional<GaveUp> gave_up() {
    std::lock_guard g(lock_);
    return gave_up_;
  }

 private:
  std::mutex lock_;
  bool ended_ = false;
  int held_ = -1;
  int wake_ = -1;  // an eventfd
  std::optional<GaveUp> gave_up_;
};

namespace {

// The few calls of libxcb the watch makes, from the runtime library (opened on the first dialog):
// the program links no X library of its own, and a system without X still opens its dialogs.
struct Xcb {
  decltype(&xcb_parse_display) parse_display = nullptr;
  decltype(&xcb_connect_to_fd) connect_to_fd = nullptr;
  decltype(&xcb_connection_has_error) has_error = nullptr;
  decltype(&xcb_disconnect) disconnect = nullptr;
  decltype(&xcb_get_setup) get_setup = nullptr;
  decltype(&xcb_setup_roots_iterator) roots = nullptr;
  decltype(&xcb_screen_next) next_screen = nullptr;
  decltype(&xcb_intern_atom) intern_atom = nullptr;
  decltype(&xcb_intern_atom_reply) intern_atom_reply = nullptr;
  decltype(&xcb_get_property) get_property = nullptr;
  decltype(&xcb_get_property_reply) get_property_reply = nullptr;
  decltype(&xcb_get_property_value) property_value = nullptr;
  decltype(&xcb_get_property_value_length) property_length = nullptr;
  decltype(&xcb_change_property) change_property = nullptr;
  decltype(&xcb_change_window_attributes) change_attributes = nullptr;
  decltype(&xcb_flush) flush = nullptr;
  decltype(&xcb_get_file_descriptor) file_descriptor = nullptr;
  decltype(&xcb_poll_for_event) poll_for_event = nullptr;
};

const Xcb* xcb() {
  static const Xcb* const bound = []() -> const Xcb* {
    const kelo::Result<const module::Library*> lib = module::on_demand("libxcb.so.1");
    if (!lib) return nullptr;
    static Xcb x;
    module::Binder bind(**lib, "libxcb.so.1");
    bind(x.parse_display, "xcb_parse_display")(x.connect_to_fd, "xcb_connect_to_fd");
    bind(x.has_error, "xcb_connection_has_error")(x.disconnect, "xcb_disconnect");
    bind(x.get_setup, "xcb_get_setup")(x.roots, "xcb_setup_roots_iterator")(x.next_screen, "xcb_screen_next");
    bind(x.intern_atom, "xcb_intern_atom")(x.intern_atom_reply, "xcb_intern_atom_reply");
    bind(x.get_property, "xcb_get_property")(x.get_property_reply, "xcb_get_property_reply");
    bind(x.property_value, "xcb_get_property_value")(x.property_length, "xcb_get_property_value_length");
    bind(x.change_property, "xcb_change_property")(x.change_attributes, "xcb_change_window_attributes");
    bind(x.flush, "xcb_flush")(x.file_descriptor, "xcb_get_file_descriptor")(x.poll_for_event, "xcb_poll_for_event");
    return bind.status() ? &x : nullptr;
  }();
  return bound;
}

// The lookup of a display's cookie in XAUTHORITY (~/.Xauthority), from the runtime libXau, which
// libxcb itself uses when it opens a connection; none without the library.
struct Xau {
  decltype(&XauGetBestAuthByAddr) best = nullptr;
  decltype(&XauDisposeAuth) dispose = nullptr;
};

const Xau* xau() {
  static const Xau* const bound = []() -> const Xau* {
    const kelo::Result<const module::Library*> lib = module::on_demand("libXau.so.6");
    if (!lib) return nullptr;
    static Xau a;
    module::Binder bind(**lib, "libXau.so.6");
    bind(a.best, "XauGetBestAuthByAddr")(a.dispose, "XauDisposeAuth");
    return bind.status() ? &a : nullptr;
  }();
  return bound;
}

// Connects a non-blocking socket, waiting for a connection under way until it is made or the watch
// ends.
bool connect_until_end(int fd, const sockaddr* address, socklen_t length, int wake) {
  if (connect(fd, address, length) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd fds[2] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
  for (;;) {
    const int n = poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[1].revents != 0) return false;
    if (fds[0].revents != 0) break;
  }
  int error = 0;
  socklen_t size = sizeof error;
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

// The local socket of display `number`: its abstract name first, then the file.
int local_socket(int number, int wake) {
  const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
  for (const size_t at : {size_t{1}, size_t{0}}) {  // an abstract name starts with a NUL
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path + at, path.data(), path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + at + path.size());
    if (connect_until_end(fd, reinterpret_cast<const sockaddr*>(&a), length, wake)) return fd;
    close(fd);
  }
  return -1;
}

std::vector<HostAddress> system_lookup(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return {};
  std::vector<HostAddress> out;
  for (const addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    HostAddress h;
    h.family = a->ai_family;
    h.socktype = a->ai_socktype;
    h.protocol = a->ai_protocol;
    std::memcpy(&h.address, a->ai_addr, a->ai_addrlen);
    h.length = a->ai_addrlen;
    out.push_back(h);
  }
  freeaddrinfo(found);
  return out;
}

std::mutex lookup_lock;
NameLookup set_lookup;  // none: the system's

// One lookup under way, shared by the thread that runs it and the watch that waits for it: whichever
// lets go last frees it, so a lookup that outlives its watch touches nothing that is gone.
struct Lookup {
  Lookup() : ready(eventfd(0, EFD_CLOEXEC)) {}
  ~Lookup() {
    if (ready >= 0) close(ready);
  }
  Lookup(const Lookup&) = delete;
  Lookup& operator=(const Lookup&) = delete;
  std::mutex lock;
  std::vector<HostAddress> found;
  int ready;  // an eventfd, readable once `found` holds the answer
};

// The addresses of host at port, or none once the watch has ended first (`wake`).
std::optional<std::vector<HostAddress>> look_up(const std::string& host, const std::string& port, int wake) {
  auto lookup = std::make_shared<Lookup>();
  if (lookup->ready < 0) return std::nullopt;
  NameLookup fn;
  {
    std::lock_guard g(lookup_lock);
    fn = set_lookup ? set_lookup : NameLookup(system_lookup);
  }
  kelo::Result<std::thread> t = start_thread("kelo-dialog-dns", [lookup, fn = std::move(fn), host, port] {
    std::vector<HostAddress> found = fn(host, port);
    std::lock_guard g(lookup->lock);
    lookup->found = std::move(found);
    const uint64_t one = 1;
    (void)!write(lookup->ready, &one, sizeof one);
  });
  if (!t) return std::nullopt;
  t->detach();
  pollfd fds[2] = {{lookup->ready, POLLIN, 0}, {wake, POLLIN, 0}};
  for (;;) {
    const int n = poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[1].revents != 0) return std::nullopt;
    if (fds[0].revents != 0) break;
  }
  std::lock_guard g(lookup->lock);
  return std::move(lookup->found);
}

// Display `number` of `host` over TCP, on port 6000 + number.
int tcp_socket(const std::string& host, int number, int wake) {
  const std::optional<std::vector<HostAddress>> found = look_up(host, std::to_string(6000 + number), wake);
  if (!found) return -1;
  int fd = -1;
  for (const HostAddress& a : *found) {
    fd = socket(a.family, a.socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.protocol);
    if (fd >= 0 && !connect_until_end(fd, reinterpret_cast<const sockaddr*>(&a.address), a.length, wake)) {
      close(fd);
      fd = -1;
    }
    if (fd >= 0) break;
  }
  const int one = 1;
  if (fd >= 0) (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

}  // namespace

void set_name_lookup(NameLookup lookup) {
  std::lock_guard g(lookup_lock);
  set_lookup = std::move(lookup);
}

std::optional<Cookie> display_cookie(int fd, int number) {
  const Xau* a = xau();
  if (!a) return std::nullopt;
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) return std::nullopt;
  uint16_t family = FamilyLocal;
  std::string address;
  const auto ipv4 = [&](const in_addr& v4) {
    if (ntohl(v4.s_addr) == INADDR_LOOPBACK) return;
    family = FamilyInternet;
    address.assign(reinterpret_cast<const char*>(&v4), sizeof v4);
  };
  if (peer.ss_family == AF_INET) {
    ipv4(reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr);
  } else if (peer.ss_family == AF_INET6) {
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      in_addr v4;
      std::memcpy(&v4, v6.s6_addr + 12, sizeof v4);
      ipv4(v4);
    } else if (!IN6_IS_ADDR_LOOPBACK(&v6)) {
      family = FamilyInternet6;
      address.assign(reinterpret_cast<const char*>(&v6), sizeof v6);
    }
  }
  if (family == FamilyLocal) {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return std::nullopt;
    address = name;
  }
  const std::string display = std::to_string(number);
  char protocol[] = "MIT-MAGIC-COOKIE-1";
  char* protocols[] = {protocol};
  const int lengths[] = {int(sizeof protocol - 1)};
  Xauth* found = a->best(family, uint16_t(address.size()), address.data(), uint16_t(display.size()), display.data(), 1,
                         protocols, lengths);
  if (!found) return std::nullopt;
  Cookie c{std::string(found->name, found->name_length), std::string(found->data, found->data_length)};
  a->dispose(found);
  return c;
}

namespace {

// One connection to the display for the watch's thread, on the display that DISPLAY names (as libxcb
// reads the name: ":N" and "unix:N" on the local socket, "host:N" over TCP). Its socket is held by
// the watch's end while it lives.
class Display {
 public:
  Display(const Xcb& x, OwnerWatch::End& end) : x_(x), end_(end) {
    char* host = nullptr;
    int number = 0, screen = 0;
    if (!x_.parse_display(nullptr, &host, &number, &screen)) return;
    const std::string h = host ? host : "";
    std::free(host);
    const int fd = h.empty() || h == "unix" ? local_socket(number, end.wake()) : tcp_socket(h, number, end.wake());
    if (fd < 0) return;
    if (!end.hold(fd)) {
      close(fd);
      return;
    }
    std::optional<Cookie> c = display_cookie(fd, number);
    xcb_auth_info_t auth{};
    if (c) auth = {int(c->name.size()), c->name.data(), int(c->data.size()), c->data.data()};
    c_ = x_.connect_to_fd(fd, c ? &auth : nullptr);  // the connection's from here on, also on failure
    if (!c_ || x_.has_error(c_)) return;
    xcb_screen_iterator_t it = x_.roots(x_.get_setup(c_));
    for (; it.rem > 0 && screen > 0; --screen) x_.next_screen(&it);
    if (it.rem > 0) root_ = it.data->root;
  }
  ~Display() {
    if (c_) x_.disconnect(c_);
    end_.release();
  }
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  bool usable() const { return c_ && root_ != 0 && !x_.has_error(c_); }
  xcb_connection_t* connection() const { return c_; }
  xcb_window_t root() const { return root_; }

  xcb_atom_t atom(const char* name) const {
    xcb_intern_atom_reply_t* r =
        x_.intern_atom_reply(c_, x_.intern_atom(c_, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(r);
    return a;
  }

  // The 32-bit values of a property; none when the window or the property is not there.
  std::vector<uint32_t> values(xcb_window_t w, xcb_atom_t property, xcb_atom_t type, uint32_t most) const {
    return list(w, property, type, most).value_or(std::vector<uint32_t>{});
  }
  // The same, told apart from a property that is not there (none then).
  std::optional<std::vector<uint32_t>> list(xcb_window_t w, xcb_atom_t property, xcb_atom_t type, uint32_t most) const {
    xcb_generic_error_t* error = nullptr;
    xcb_get_property_reply_t* r = x_.get_property_reply(c_, x_.get_property(c_, 0, w, property, type, 0, most), &error);
    std::free(error);
    std::optional<std::vector<uint32_t>> out;
    if (r && r->format == 32 && r->type == type) {
      const auto* v = static_cast<const uint32_t*>(x_.property_value(r));
      out.emplace(v, v + x_.property_length(r) / 4);
    }
    std::free(r);
    return out;
  }

 private:
  const Xcb& x_;
  OwnerWatch::End& end_;
  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
};

// Whether a window said to be process `p`'s is the dialog's: the dialog's own, or one of a process in
// its process group (the dialog runs in a group of its own, whose id is its process id).
bool of_dialog(uint32_t p, pid_t pid) {
  if (p == uint32_t(pid)) return true;
  if (p == 0 || p > uint32_t(INT32_MAX)) return false;
  return getpgid(pid_t(p)) == pid;
}

void watch(pid_t pid, uint32_t owner, WindowLimits limits, std::stop_source give_up, OwnerWatch::End& end) {
  const Xcb* x = xcb();
  if (!x) return;
  const Display d(*x, end);
  if (!d.usable()) return;
  const xcb_atom_t clients = d.atom("_NET_CLIENT_LIST"), wm_pid = d.atom("_NET_WM_PID");
  if (clients == XCB_ATOM_NONE || wm_pid == XCB_ATOM_NONE) return;
  // The window manager rewrites its client list as windows come and go: each change wakes the watch.
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  x->change_attributes(d.connection(), d.root(), XCB_CW_EVENT_MASK, &mask);
  x->flush(d.connection());
  std::set<uint32_t> decided;  // windows looked at: the dialog's (now owned) and others'
  std::set<uint32_t> dialogs;  // of them, the dialog's
  WindowVerdict verdict(limits);
  pollfd fds[2] = {{x->file_descriptor(d.connection()), POLLIN, 0}, {end.wake(), POLLIN, 0}};
  for (;;) {
    // No list (no window manager that lists its clients): the dialog's windows cannot be seen, and no
    // verdict is given.
    const std::optional<std::vector<uint32_t>> listed = d.list(d.root(), clients, XCB_ATOM_WINDOW, 4096);
    bool shown = false;
    for (const uint32_t w : listed.value_or(std::vector<uint32_t>{})) {
      if (dialogs.contains(w)) shown = true;
      if (decided.contains(w)) continue;
      const std::vector<uint32_t> p = d.values(w, wm_pid, XCB_ATOM_CARDINAL, 1);
      if (p.empty()) continue;  // not said yet, or gone: looked at again with the next change
      decided.insert(w);
      if (!of_dialog(p[0], pid)) continue;
      dialogs.insert(w);
      shown = true;
      if (!d.values(w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 1).empty()) continue;
      x->change_property(d.connection(), XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1,
                         &owner);
      x->flush(d.connection());
    }
    if (x->has_error(d.connection())) return;  // the display went away
    bool counting = false;
    if (listed) {
      if (const std::optional<GaveUp> why = verdict.look(shown, monotonic_ns(), processor_ticks(pid))) {
        end.give_up(*why, give_up);
        return;
      }
      counting = verdict.counting();
    }
    // Also every half second, for a manager that lists a window before it has said whose it is; every
    // tenth while a limit runs.
    const int n = poll(fds, 2, counting ? 100 : 500);
    if (n < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) return;
    while (xcb_generic_event_t* e = x->poll_for_event(d.connection())) std::free(e);
    if (x->has_error(d.connection())) return;  // the display went away
  }
}

}  // namespace

uint64_t processor_ticks(pid_t pid) {
  const std::optional<process::ProcStat> s = process::proc_stat(pid);
  return s ? s->cpu_ticks : NO_TICKS;
}

std::optional<GaveUp> WindowVerdict::look(bool window_listed, uint64_t now_ns, uint64_t ticks) {
  if (!started_ || ticks != ticks_) idle_since_ = now_ns;
  started_ = true;
  ticks_ = ticks;
  if (window_listed) {
    seen_ = true;
    gone_ = false;
    return std::nullopt;
  }
  const auto passed = [now_ns](uint64_t limit, uint64_t since) { return limit != 0 && now_ns - since >= limit; };
  if (!seen_) return passed(limits_.none_ns, idle_since_) ? std::optional(GaveUp::NoWindow) : std::nullopt;
  if (!gone_) gone_since_ = now_ns;
  gone_ = true;
  return passed(limits_.gone_ns, std::max(gone_since_, idle_since_)) ? std::optional(GaveUp::WindowGone) : std::nullopt;
}

bool WindowVerdict::counting() const { return seen_ ? limits_.gone_ns != 0 && gone_ : limits_.none_ns != 0; }

OwnerWatch::OwnerWatch(pid_t pid, uint32_t owner, WindowLimits limits, std::stop_source give_up)
    : end_(std::make_unique<End>()) {
  if (end_->wake() < 0) return;
  kelo::Result<std::thread> t =
      start_thread("kelo-dialog-own", [pid, owner, limits, give_up = std::move(give_up), &end = *end_]() mutable {
        watch(pid, owner, limits, std::move(give_up), end);
      });
  if (t) thread_ = std::move(*t);
}

std::optional<GaveUp> OwnerWatch::gave_up() const { return end_->gave_up(); }

OwnerWatch::~OwnerWatch() {
  if (!thread_.joinable()) return;
  end_->end();
  thread_.join();
}

}  // namespace kelo_sys::dialog
