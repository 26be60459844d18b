// Window commands on a real undecorated GtkWindow under the display's window manager,
// read back from the X server over a connection of the test's own.
// gtest before the X11 headers, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include "shell/gtk_window_target.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace lm {
namespace {

using Clock = std::chrono::steady_clock;

// Runs the GTK loop until done() holds or the time is up.
bool waitFor(const std::function<bool()>& done, int ms = 4000) {
  // The clock is steady, so a change of the system time can't cut a wait short or stretch it. The
  // condition is tested before the deadline on every pass, so it is checked at least once even
  // with a zero timeout, and success on the last pass still counts.
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    // With FALSE the iteration doesn't block; it returns true while it has dispatched something.
    // Draining the loop first lets GTK take in what the X server has sent before done() looks at
    // the target's state.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (done()) return true;
    if (Clock::now() > end) return false;
    // The window manager and the X server answer from other processes, so the loop pauses briefly
    // instead of spinning.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The condition never holds, so this runs the GTK loop for the whole time and ignores the false
// result. Tests use it before checking that nothing has changed, where there is no event to wait
// for.
void settle(int ms) { waitFor([] { return false; }, ms); }

// The test's own view of the X server.
class XView {
 public:
  // The name is null, so Xlib takes the display from DISPLAY. The pointer stays null if the
  // connection fails; SetUp checks dpy() before it calls the methods that need a connection.
  XView() : dpy_(XOpenDisplay(nullptr)) {}
  ~XView() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  // A copy would hold the same Display pointer and close it a second time.
  XView(const XView&) = delete;
  XView& operator=(const XView&) = delete;
  Display* dpy() const { return dpy_; }

  // False asks the server to create the atom if it doesn't exist yet, so properties can be named
  // before the window manager has used them.
  Atom atom(const char* name) const { return XInternAtom(dpy_, name, False); }

  // Root position and size of the window; all zero when it is gone.
  Rect geometry(Window w) const {
    XSync(dpy_, False);
    XWindowAttributes a;
    if (!attributes(w, &a)) return {};
    int x = 0, y = 0;
    Window child;
    // The x and y in the attributes are relative to the parent, which is the window manager's
    // frame once the window has been reparented. Translating the window's own 0,0 to the root
    // gives the screen position of the client area in both cases.
    XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), 0, 0, &x, &y, &child);
    return {x, y, a.width, a.height};
  }

  bool viewable(Window w) const {
    XWindowAttributes a;
    // The attributes are filled only when the call succeeds, so the order of the two tests
    // matters. IsViewable also requires the ancestors to be mapped, which covers a window inside
    // an unmapped frame.
    return attributes(w, &a) && a.map_state == IsViewable;
  }

  // XGetWindowAttributes that answers false for a window that is gone, instead of
  // reaching the process's X error handler.
  bool attributes(Window w, XWindowAttributes* a) const {
    XSync(dpy_, False);
    // Xlib has one error handler for the whole process, shared with GDK's connection, so it is
    // replaced only for this one request. The sync before it delivers errors of earlier requests
    // to the old handler; the sync after it makes sure a late error still meets the quiet one.
    auto previous = XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
    const Status ok = XGetWindowAttributes(dpy_, w, a);
    XSync(dpy_, False);
    XSetErrorHandler(previous);
    return ok != 0;
  }

  // Reads a property as a list of numbers; the result is empty when the property is missing, has
  // another type or isn't in 32-bit format. The length 1024 counts 32-bit units, not bytes.
  std::vector<unsigned long> property(Window w, const char* name, Atom type) const {
    std::vector<unsigned long> values;
    Atom actual;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy_, w, atom(name), 0, 1024, False, type, &actual, &format, &n, &after,
                           &data) == Success &&
        data) {
      if (format == 32) {
        // Xlib hands out format 32 data as an array of C longs, which are 8 bytes wide on 64-bit
        // Linux. Reading it as 32-bit integers would split each value in two.
        auto* longs = reinterpret_cast<unsigned long*>(data);
        values.assign(longs, longs + n);
      }
      XFree(data);
    }
    return values;
  }

  // Returns the same empty string for a missing property and for an empty one, so a caller can't
  // tell a cleared title from one that was never set.
  std::string utf8Property(Window w, const char* name) const {
    std::string text;
    Atom actual;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy_, w, atom(name), 0, 1024, False, atom("UTF8_STRING"), &actual,
                           &format, &n, &after, &data) == Success &&
        data) {
      text.assign(reinterpret_cast<char*>(data), n);
      XFree(data);
    }
    return text;
  }

  bool iconic(Window w) const {
    // The type of the WM_STATE property is the atom WM_STATE itself. Its first value is the state
    // that the window manager has recorded.
    auto state = property(w, "WM_STATE", atom("WM_STATE"));
    return !state.empty() && state[0] == IconicState;
  }

  bool maximized(Window w) const {
    const Atom vert = atom("_NET_WM_STATE_MAXIMIZED_VERT");
    const Atom horz = atom("_NET_WM_STATE_MAXIMIZED_HORZ");
    // A window manager can maximise along one axis only, so both atoms have to be in the list.
    bool v = false, h = false;
    for (auto a : property(w, "_NET_WM_STATE", XA_ATOM)) {
      v = v || a == vert;
      h = h || a == horz;
    }
    return v && h;
  }

  Rect workArea() const {
    auto area = property(DefaultRootWindow(dpy_), "_NET_WORKAREA", XA_CARDINAL);
    // The property holds four numbers for each desktop, and the first four belong to the first
    // desktop. Until the window manager has written it the result is all zero, which keeps the
    // wait in SetUp going.
    if (area.size() < 4) return {};
    return {int(area[0]), int(area[1]), int(area[2]), int(area[3])};
  }

  // A dock along the top edge that reserves 40 pixels, as a shop's panel would.
  Window addTopPanel(int height) {
    const Window w =
        XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1920, height, 0, 0, 0);
    Atom dock = atom("_NET_WM_WINDOW_TYPE_DOCK");
    XChangeProperty(dpy_, w, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&dock), 1);
    // The order is left, right, top, bottom, then a start and end pair for each edge. Height 40
    // goes to index 2, and indexes 8 and 9 say that the top strut runs from x 0 to 1919, the full
    // width. The array is of long because Xlib expects that for format 32.
    long strut[12] = {0, 0, height, 0, 0, 0, 0, 0, 0, 1919, 0, 0};
    XChangeProperty(dpy_, w, atom("_NET_WM_STRUT_PARTIAL"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(strut), 12);
    // The older property has no ranges, so it takes just the first four values of the same array.
    XChangeProperty(dpy_, w, atom("_NET_WM_STRUT"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(strut), 4);
    // The type and the struts are set before mapping, so the window manager finds them when it
    // first takes charge of the window.
    XMapWindow(dpy_, w);
    XSync(dpy_, False);
    return w;
  }

 private:
  Display* dpy_;
};

// Gives text such as "0,40 1920x1040", which makes a failed comparison readable.
std::string str(const Rect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
         std::to_string(r.height);
}

class GtkWindowTargetTest : public testing::Test {
 protected:
  // Runs once before the first test of the suite. gtk_init_check reports a failure instead of
  // ending the process, so the tests can be skipped.
  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY")) return;
    gtkReady_ = gtk_init_check(nullptr, nullptr);
  }

  void SetUp() override {
    // gtest calls TearDown after a skipped or failed SetUp too, which is why TearDown tests its
    // pointers and handles before using them.
    if (!gtkReady_ || !x_.dpy()) GTEST_SKIP() << "no X display";
    // One screen of 1920 by 1080 with a 40-pixel panel on top.
    panel_ = x_.addTopPanel(40);
    // The panel takes 40 of the 1080 rows, so 1040 are left, starting at y 40. The expected
    // rectangles below depend on this, so the fixture doesn't go on until the window manager has
    // published it.
    ASSERT_TRUE(waitFor([&] { return x_.workArea() == Rect{0, 40, 1920, 1040}; }))
        << "work area " << str(x_.workArea());

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_decorated(window_, decorated());  // the cashier's frame has no caption
    gtk_window_set_title(window_, "frame");
    gtk_window_set_default_size(window_, 400, 300);
    gtk_window_move(window_, 200, 200);
    // Counts the close requests and returns FALSE, which lets GTK's default handling destroy the
    // window. Returning TRUE would keep it open and CloseAndQuit would time out.
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer n) {
                       ++*static_cast<int*>(n);
                       return FALSE;
                     }),
                     &closeRequests_);
    gtk_widget_show_all(GTK_WIDGET(window_));
    ASSERT_TRUE(waitFor([&] { return gtk_widget_get_mapped(GTK_WIDGET(window_)); }));
    xid_ = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window_)));
    // Mapped in GTK doesn't yet mean visible on the server. Waiting for the width of 400 as well
    // keeps the first command from racing with the initial sizing.
    ASSERT_TRUE(waitFor([&] { return x_.viewable(xid_) && x_.geometry(xid_).width == 400; }));
    // The handler works on the target by reference, so the target is made first and TearDown
    // releases them in the reverse order.
    target_ = std::make_unique<GtkWindowTarget>(window_);
    handler_ = std::make_unique<WindowCommandHandler>(
        *target_, WindowCommandOptions{[this] { ++quits_; }, {}});
  }

  void TearDown() override {
    handler_.reset();
    target_.reset();
    if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
    // The panel belongs to the test's own connection and not to GTK, so it is destroyed there. The
    // short settle lets the window manager handle both removals before the next test adds its own
    // panel.
    if (panel_) XDestroyWindow(x_.dpy(), panel_);
    if (x_.dpy()) XSync(x_.dpy(), False);
    settle(50);
  }

  // SetUp calls this, not the constructor, so an override in a derived fixture takes effect.
  virtual gboolean decorated() const { return FALSE; }

  void query(const char* request) { handler_->onQuery(std::string_view(request)); }

  // Sends the request and waits until the X server shows the rectangle.
  ::testing::AssertionResult placed(const char* request, Rect expected) {
    // Moves and sizes take effect asynchronously, so the result is polled. The rectangle compared
    // is the client area in root coordinates, without any frame.
    query(request);
    if (waitFor([&] { return x_.geometry(xid_) == expected; })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << request << ": " << str(x_.geometry(xid_)) << ", expected " << str(expected);
  }

  static inline bool gtkReady_ = false;
  XView x_;
  Window panel_ = 0;
  GtkWindow* window_ = nullptr;
  Window xid_ = 0;
  int closeRequests_ = 0;
  int quits_ = 0;
  std::unique_ptr<GtkWindowTarget> target_;
  std::unique_ptr<WindowCommandHandler> handler_;
};

TEST_F(GtkWindowTargetTest, PositionAndClientSize) {
  // Positions count from the work area's corner, so 0,0 lands at y 40. In the next cases x 1900 is
  // pulled back to 1920 - 400 = 1520; -50 becomes 0 while 50 by 50 grows to 100 by 100; and 4000
  // by 3000 shrinks to the work area.
  EXPECT_TRUE(placed("Window.Position:0,0,800,600", {0, 40, 800, 600}));
  EXPECT_TRUE(placed("Window.Position:1900,0,400,300", {1520, 40, 400, 300}));
  EXPECT_TRUE(placed("Window.Position:-50,10,50,50", {0, 50, 100, 100}));
  EXPECT_TRUE(placed("Window.Position:0,0,4000,3000", {0, 40, 1920, 1040}));
  // This centres on the whole screen, not on the work area: (1920 - 800) / 2 = 560 and (1080 -
  // 600) / 2 = 240. Centring in the work area would give y 260.
  EXPECT_TRUE(placed("Window.SetClientSize:800,600", {560, 240, 800, 600}));
  // Wrong counts change nothing.
  query("Window.Position:10,20,300");
  query("Window.Position:10,20,300,200,5");
  query("Window.SetClientSize:800");
  // A command carried out by mistake would show only after a moment, so the check has to wait.
  settle(300);
  EXPECT_EQ(str(x_.geometry(xid_)), str({560, 240, 800, 600}));
}

TEST_F(GtkWindowTargetTest, Title) {
  query("Window.SetTitle:收银台");
  EXPECT_TRUE(waitFor([&] { return x_.utf8Property(xid_, "_NET_WM_NAME") == "收银台"; }));
  query("Window.SetTitle:");
  EXPECT_TRUE(waitFor([&] { return x_.utf8Property(xid_, "_NET_WM_NAME").empty(); }));
  // Nothing is checked right after the form without a colon; the title set next shows that it
  // doesn't get in the way of later commands.
  query("Window.SetTitle");
  query("Window.SetTitle:x");
  EXPECT_TRUE(waitFor([&] { return x_.utf8Property(xid_, "_NET_WM_NAME") == "x"; }));
}

TEST_F(GtkWindowTargetTest, MaximizeMinimizeToggle) {
  query("Window.Maximize");
  // The window manager's property, the target's own state and the geometry reach the test by
  // different routes, so they are awaited together. A check of one straight after another could
  // fail on timing alone.
  ASSERT_TRUE(waitFor([&] {
    return x_.maximized(xid_) && target_->showState() == ShowState::Maximized &&
           x_.geometry(xid_) == Rect{0, 40, 1920, 1040};
  })) << str(x_.geometry(xid_));
  // The same command sent again undoes itself; Minimize below behaves the same way.
  query("Window.Maximize");
  ASSERT_TRUE(waitFor([&] { return !x_.maximized(xid_) && target_->showState() == ShowState::Normal; }));

  query("Window.Minimize");
  ASSERT_TRUE(waitFor([&] { return x_.iconic(xid_) && target_->showState() == ShowState::Minimized; }));
  query("Window.Minimize");
  ASSERT_TRUE(waitFor([&] {
    return !x_.iconic(xid_) && x_.viewable(xid_) && target_->showState() == ShowState::Normal;
  }));

  query("Window.Maximize");
  ASSERT_TRUE(waitFor([&] { return target_->showState() == ShowState::Maximized; }));
  query("Window.Restore");
  ASSERT_TRUE(waitFor([&] { return !x_.maximized(xid_) && target_->showState() == ShowState::Normal; }));
}

TEST_F(GtkWindowTargetTest, PositionLeavesMaximizedAndMinimized) {
  query("Window.Maximize");
  ASSERT_TRUE(waitFor([&] { return target_->showState() == ShowState::Maximized; }));
  // The window is still maximised here. The command has to end that state as well as set the
  // rectangle, or the window would keep filling the work area.
  query("Window.Position:0,0,800,600");
  EXPECT_TRUE(waitFor([&] {
    return !x_.maximized(xid_) && x_.geometry(xid_) == Rect{0, 40, 800, 600};
  })) << str(x_.geometry(xid_));

  query("Window.Minimize");
  ASSERT_TRUE(waitFor([&] { return target_->showState() == ShowState::Minimized; }));
  query("Window.Position:100,100,640,480");
  EXPECT_TRUE(waitFor([&] {
    // Position 100,100 becomes 100,140 on the screen, because y counts from below the 40-pixel
    // panel.
    return !x_.iconic(xid_) && x_.viewable(xid_) && x_.geometry(xid_) == Rect{100, 140, 640, 480};
  })) << str(x_.geometry(xid_));
}

TEST_F(GtkWindowTargetTest, PositionOfWindowMinimizedFromMaximized) {
  query("Window.Maximize");
  ASSERT_TRUE(waitFor([&] { return target_->showState() == ShowState::Maximized; }));
  query("Window.Minimize");
  ASSERT_TRUE(waitFor([&] { return target_->showState() == ShowState::Minimized; }));
  // Comes back maximised; the rectangle is where a later restore puts it.
  query("Window.Position:100,100,640,480");
  ASSERT_TRUE(waitFor([&] {
    return x_.viewable(xid_) && x_.maximized(xid_) && target_->showState() == ShowState::Maximized;
  }));
  // The second Maximize toggles back to normal, which brings out the rectangle stored while the
  // window was minimised.
  query("Window.Maximize");
  EXPECT_TRUE(waitFor([&] {
    return !x_.maximized(xid_) && x_.geometry(xid_) == Rect{100, 140, 640, 480};
  })) << str(x_.geometry(xid_));
}

TEST_F(GtkWindowTargetTest, HideShowAndUnknown) {
  query("Window.Hide");
  ASSERT_TRUE(waitFor([&] { return !x_.viewable(xid_); }));
  query("Window.Show");
  ASSERT_TRUE(waitFor([&] { return x_.viewable(xid_); }));
  const Rect before = x_.geometry(xid_);
  // Command names match exactly: the lower-case form and the one with a trailing space are not
  // Minimize. If one were accepted, the iconic check below would catch it.
  for (const char* r : {"window.minimize", "Window.Foo", "Window.Minimize ", "Window.Move"}) {
    query(r);  // the primary button is up: "Window.Move" does nothing either
  }
  settle(300);
  EXPECT_FALSE(x_.iconic(xid_));
  EXPECT_EQ(str(x_.geometry(xid_)), str(before));
}

TEST_F(GtkWindowTargetTest, MoveFollowsPointerWhileButtonDown) {
  ASSERT_TRUE(placed("Window.Position:100,100,400,300", {100, 140, 400, 300}));
  // The point 300,290 lies inside the window, which covers x 100 to 500 and y 140 to 440, so the
  // press goes to it.
  ASSERT_EQ(std::system("xdotool mousemove 300 290 mousedown 1"), 0);
  settle(100);
  // The move depends on the button being seen as down, so this is checked before the command is
  // sent.
  ASSERT_TRUE(target_->primaryButtonDown());
  query("Window.Move");
  settle(200);
  // The pointer travels in two steps, with pauses that let the window follow. In all it goes from
  // 300,290 to 400,350, that is +100 and +60, which takes the window from 100,140 to 200,200.
  std::system("xdotool mousemove 350 320");
  settle(100);
  std::system("xdotool mousemove 400 350");
  settle(200);
  std::system("xdotool mouseup 1");
  EXPECT_TRUE(waitFor([&] { return x_.geometry(xid_) == Rect{200, 200, 400, 300}; }))
      << str(x_.geometry(xid_));
  settle(100);
  EXPECT_FALSE(target_->primaryButtonDown());
}

TEST_F(GtkWindowTargetTest, CloseAndQuit) {
  query("Window.Quit");
  // Quit runs the callback from the options at once and sends no delete-event; Close goes the
  // other way, through delete-event.
  EXPECT_EQ(quits_, 1);
  EXPECT_EQ(closeRequests_, 0);
  query("Window.Close");
  ASSERT_TRUE(waitFor([&] { return !target_->hasWindow(); }));
  EXPECT_EQ(closeRequests_, 1);
  window_ = nullptr;  // destroyed by the default close handling
  // attributes() answers false for the destroyed window, so geometry() gives the all-zero
  // rectangle.
  EXPECT_TRUE(waitFor([&] { return x_.geometry(xid_) == Rect{}; }));
  query("Window.Maximize");  // no window any more: nothing happens
  query("Window.Quit");
  EXPECT_EQ(quits_, 2);
}

// "Window.SetClientSize" after the window is gone: the message "设置窗口失败", then exit 1.
// The child dismisses the dialog itself once it is shown.
TEST(GtkWindowTargetFatal, ClientSizeWithoutWindowEndsProgram) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  // In this style the child runs the test program afresh instead of going on from a fork, so it
  // doesn't share an X connection with the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit codes tell the outcomes apart: 3 means GTK didn't start, 2 means the command
  // returned, and 1 is the expected end. The dialog's text has to appear on stderr as well.
  EXPECT_EXIT(
      {
        if (!gtk_init_check(nullptr, nullptr)) std::_Exit(3);
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWindowTarget target(GTK_WINDOW(window));
        WindowCommandHandler handler(target);
        gtk_widget_destroy(window);
        g_timeout_add(50, +[](gpointer) -> gboolean {
          // Runs every 50 ms and keeps going, since the first ticks may come before the dialog
          // exists. The command doesn't return while its dialog waits, so the answer has to come
          // from this timer.
          GList* all = gtk_window_list_toplevels();
          for (GList* i = all; i; i = i->next) {
            if (!GTK_IS_MESSAGE_DIALOG(i->data)) continue;
            gchar* text = nullptr;
            g_object_get(i->data, "text", &text, nullptr);
            // EXPECT_EXIT matches its pattern against stderr, so the dialog's text is printed
            // there.
            fprintf(stderr, "dialog: %s\n", text ? text : "");
            g_free(text);
            gtk_dialog_response(GTK_DIALOG(i->data), GTK_RESPONSE_OK);
          }
          // Frees only the list; the windows in it belong to GTK.
          g_list_free(all);
          return G_SOURCE_CONTINUE;
        }, nullptr);
        handler.onQuery(std::string_view("Window.Position:0,0,800,600"));  // nothing
        handler.onQuery(std::string_view("Window.SetClientSize:800,600"));
        std::_Exit(2);  // not reached
      },
      testing::ExitedWithCode(1), "dialog: 设置窗口失败");
}

// With a window-manager frame the outer rectangle is placed and sized, and the client
// area gets the asked size.
class DecoratedWindowTest : public GtkWindowTargetTest {
 protected:
  gboolean decorated() const override { return TRUE; }
};

TEST_F(DecoratedWindowTest, FrameCountsInPlacement) {
  std::vector<unsigned long> insets;
  // The window manager writes the frame extents after it has framed the window, in the order left,
  // right, top, bottom. A top above zero shows that there really is a caption.
  ASSERT_TRUE(waitFor([&] {
    insets = x_.property(xid_, "_NET_FRAME_EXTENTS", XA_CARDINAL);
    return insets.size() == 4 && insets[2] > 0;
  }));
  const int l = insets[0], r = insets[1], t = insets[2], b = insets[3];
  // The outer rectangle is centred and the client area lies inside it. With insets of 1, 1, 20 and
  // 1, the outer size is 802 by 621, so the client starts at 960 - 401 + 1 = 560 and 540 - 310 +
  // 20 = 250.
  EXPECT_TRUE(placed("Window.SetClientSize:800,600",
                     {960 - (800 + l + r) / 2 + l, 540 - (600 + t + b) / 2 + t, 800, 600}));
  // Here the asked size is that of the outer rectangle. With the same insets the client area is
  // 798 by 579, at 1,60.
  EXPECT_TRUE(placed("Window.Position:0,0,800,600", {l, 40 + t, 800 - l - r, 600 - t - b}));
}

}  // namespace
}  // namespace lm
