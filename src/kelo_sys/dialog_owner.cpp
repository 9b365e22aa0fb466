#include "kelo_sys/dialog_owner.h"

#include "kelo_sys/module.h"
#include "kelo_sys/thread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

namespace kelo_sys::dialog {

namespace {

// The few calls of libxcb the watch makes, from the runtime library (opened on the first dialog):
// the program links no X library of its own, and a system without X still opens its dialogs.
struct Xcb {
  decltype(&xcb_connect) connect = nullptr;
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
    bind(x.connect, "xcb_connect")(x.has_error, "xcb_connection_has_error")(x.disconnect, "xcb_disconnect");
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

// One connection to the display for the watch's thread.
class Display {
 public:
  explicit Display(const Xcb& x) : x_(x) {
    int screen = 0;
    c_ = x_.connect(nullptr, &screen);
    if (!c_ || x_.has_error(c_)) return;
    xcb_screen_iterator_t it = x_.roots(x_.get_setup(c_));
    for (; it.rem > 0 && screen > 0; --screen) x_.next_screen(&it);
    if (it.rem > 0) root_ = it.data->root;
  }
  ~Display() {
    if (c_) x_.disconnect(c_);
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
    xcb_generic_error_t* error = nullptr;
    xcb_get_property_reply_t* r = x_.get_property_reply(c_, x_.get_property(c_, 0, w, property, type, 0, most), &error);
    std::free(error);
    std::vector<uint32_t> out;
    if (r && r->format == 32 && r->type == type) {
      const auto* v = static_cast<const uint32_t*>(x_.property_value(r));
      out.assign(v, v + x_.property_length(r) / 4);
    }
    std::free(r);
    return out;
  }

 private:
  const Xcb& x_;
  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
};

void watch(pid_t pid, uint32_t owner, int wake) {
  const Xcb* x = xcb();
  if (!x) return;
  const Display d(*x);
  if (!d.usable()) return;
  const xcb_atom_t clients = d.atom("_NET_CLIENT_LIST"), wm_pid = d.atom("_NET_WM_PID");
  if (clients == XCB_ATOM_NONE || wm_pid == XCB_ATOM_NONE) return;
  // The window manager rewrites its client list as windows come and go: each change wakes the watch.
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  x->change_attributes(d.connection(), d.root(), XCB_CW_EVENT_MASK, &mask);
  x->flush(d.connection());
  std::set<uint32_t> decided;  // windows looked at: the dialog's (now owned) and others'
  pollfd fds[2] = {{x->file_descriptor(d.connection()), POLLIN, 0}, {wake, POLLIN, 0}};
  for (;;) {
    for (const uint32_t w : d.values(d.root(), clients, XCB_ATOM_WINDOW, 4096)) {
      if (decided.contains(w)) continue;
      const std::vector<uint32_t> p = d.values(w, wm_pid, XCB_ATOM_CARDINAL, 1);
      if (p.empty()) continue;  // not said yet, or gone: looked at again with the next change
      decided.insert(w);
      if (p[0] != uint32_t(pid)) continue;
      if (!d.values(w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 1).empty()) continue;
      x->change_property(d.connection(), XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1,
                         &owner);
      x->flush(d.connection());
    }
    // Also every half second, for a manager that lists a window before it has said whose it is.
    const int n = poll(fds, 2, 500);
    if (n < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) return;
    while (xcb_generic_event_t* e = x->poll_for_event(d.connection())) std::free(e);
    if (x->has_error(d.connection())) return;  // the display went away
  }
}

}  // namespace

OwnerWatch::OwnerWatch(pid_t pid, uint32_t owner) {
  wake_ = eventfd(0, EFD_CLOEXEC);
  if (wake_ < 0) return;
  kelo::Result<std::thread> t =
      start_thread("kelo-dialog-own", [pid, owner, wake = wake_] { watch(pid, owner, wake); });
  if (t) thread_ = std::move(*t);
}

OwnerWatch::~OwnerWatch() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
    thread_.join();
  }
  if (wake_ >= 0) close(wake_);
}

}  // namespace kelo_sys::dialog
