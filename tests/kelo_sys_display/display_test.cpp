// The program's X error handlers on a real display: an error that names the watched window as a
// window or a drawable that does not exist is the window's loss, told to the program, and from then
// on every error is dropped; an error about anything else goes to the handler installed before; a
// destruction reported as an event ends the watch in the same way; a new window watched starts
// afresh.
#include "kelo_sys/display.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>

#include <X11/Xlib.h>

namespace {

int g_lost = 0;      // the program's callback for its window's loss
int g_previous = 0;  // the handler that was installed before the program's
unsigned char g_previous_code = 0;

void lost() { ++g_lost; }
void connection_lost() { std::abort(); }
int previous(Display*, XErrorEvent* e) {
  ++g_previous;
  g_previous_code = e->error_code;
  return 0;
}

class DisplayErrors : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs under tests/support/x-session";
    d_ = XOpenDisplay(nullptr);
    ASSERT_NE(d_, nullptr);
    XSetErrorHandler(&previous);
    nothing_ = XAllocID(d_);
  }
  void TearDown() override {
    if (d_) XCloseDisplay(d_);
  }
  Window window() {
    const Window w = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 16, 16, 0, 0, 0);
    XSync(d_, False);
    return w;
  }
  // A request about an id that no window has: a BadWindow error about that id.
  void fail_on_other() {
    XMapWindow(d_, nothing_);
    XSync(d_, False);
  }
  // Counts of both handlers since the last call.
  std::pair<int, int> counts() {
    const std::pair<int, int> c{g_lost, g_previous};
    g_lost = g_previous = 0;
    return c;
  }

  Display* d_ = nullptr;
  XID nothing_ = 0;
};

TEST_F(DisplayErrors, AnErrorForTheDestroyedWindowIsItsLossAndEverythingAfterItIsDropped) {
  struct Case {
    const char* what;
    void (*request)(Display*, Window);  // a request on the destroyed window
    unsigned char code;                 // the error it gets
  } cases[] = {
      {"a window request", [](Display* d, Window w) { XMapWindow(d, w); }, BadWindow},
      {"a drawable request",
       [](Display* d, Window w) {
         Window root;
         int x, y;
         unsigned width, height, border, depth;
         (void)XGetGeometry(d, w, &root, &x, &y, &width, &height, &border, &depth);
       },
       BadDrawable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Window w = window();
    // Each case watches a window of its own, the first one's loss left behind.
    ASSERT_TRUE(kelo_sys::display::watch(w, &lost, &connection_lost));
    fail_on_other();
    EXPECT_EQ(counts(), std::pair(0, 1)) << "another window's error goes to the handler before";
    // What the error would be without the watch.
    const Window unwatched = window();
    XDestroyWindow(d_, unwatched);
    c.request(d_, unwatched);
    XSync(d_, False);
    ASSERT_EQ(counts(), std::pair(0, 1));
    ASSERT_EQ(g_previous_code, c.code);

    XDestroyWindow(d_, w);
    c.request(d_, w);
    XSync(d_, False);
    EXPECT_EQ(counts(), std::pair(1, 0)) << "the watched window's error is its loss";
    fail_on_other();
    EXPECT_EQ(counts(), std::pair(0, 0)) << "once the window is gone every error is dropped";
  }
}

TEST_F(DisplayErrors, TheWatchedWindowsDestructionReportedAsAnEventEndsTheWatch) {
  const Window w = window();
  ASSERT_TRUE(kelo_sys::display::watch(w, &lost, &connection_lost));
  EXPECT_FALSE(kelo_sys::display::note_destroyed(nothing_));
  EXPECT_FALSE(kelo_sys::display::note_destroyed(0));
  fail_on_other();
  EXPECT_EQ(counts(), std::pair(0, 1));
  EXPECT_TRUE(kelo_sys::display::note_destroyed(w));
  fail_on_other();
  EXPECT_EQ(counts(), std::pair(0, 0));
  // A window watched after it is watched afresh.
  const Window next = window();
  ASSERT_TRUE(kelo_sys::display::watch(next, &lost, &connection_lost));
  EXPECT_FALSE(kelo_sys::display::note_destroyed(w));
  fail_on_other();
  EXPECT_EQ(counts(), std::pair(0, 1));
}

}  // namespace
