/*
 * Answers questions about the windows of one X display by asking the server afresh on each call,
 * so nothing is cached between calls. The property readers go through readProperty, which copies
 * Xlib's buffer and frees it. The searches by title and pid first gather the whole window tree
 * with collect and then filter it. Windows may vanish between two requests, so most readers turn a
 * failed request into an empty or zero answer. They need an open display: check ok() or the result
 * of open() first.
 */
#include <X11/Xlib.h>

#include "x11_probe.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace lm::test {

namespace {

// A property's items as Xlib hands them out (format 32 items as longs, format 8 as bytes)
// and its type; empty when the window or property does not exist.
struct Property {
  // Also set when the property exists with another type than the one requested; items and bytes
  // are then empty.
  Atom type = None;
  std::vector<unsigned long> items;
  std::string bytes;
};

// maxItems counts 32-bit units whatever the property's format, so 4096 allows up to 16384 bytes of
// text. A longer property is cut there without notice.
Property readProperty(Display* d, Window w, const char* name, Atom requested, long maxItems) {
  Property out;
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, maxItems, False, requested, &type, &format, &n, &after,
                         &data) == Success &&
      data) {
    out.type = type;
    if (format == 32)
      out.items.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + n);
    else if (format == 8)
      out.bytes.assign(reinterpret_cast<char*>(data), n);
  }
  if (data) XFree(data);
  return out;
}

}  // namespace

// A null name makes Xlib use DISPLAY. The error handler holds for the whole process, not just for
// this connection; without it Xlib's default handler would end the test program at the first
// request for a vanished window.
X11Probe::X11Probe() : display_(XOpenDisplay(nullptr)) {
  // Windows come and go while the tests look at them: their errors are expected.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
}
// The old connection is closed first, so after a failure the probe has no display at all. Window
// ids found before the switch belong to the old server.
bool X11Probe::open(const std::string& displayName) {
  if (display_) XCloseDisplay(display_);
  display_ = XOpenDisplay(displayName.c_str());
  return display_ != nullptr;
}

void X11Probe::close() {
  if (display_) XCloseDisplay(display_);
  // Cleared so that a second close(), a later open() or the destructor does not close the same
  // connection twice.
  display_ = nullptr;
}

X11Probe::~X11Probe() {
  if (display_) XCloseDisplay(display_);
}

// Appends every descendant of w, each parent ahead of its children, but not w itself. A window
// that has gone meanwhile just contributes no children.
void X11Probe::collect(Window w, std::vector<Window>& out) {
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(display_, w, &root, &parent, &children, &n)) return;
  for (unsigned int i = 0; i < n; ++i) {
    out.push_back(children[i]);
    collect(children[i], out);
  }
  if (children) XFree(children);
}

std::string X11Probe::title(Window w) {
  Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
  Property name = readProperty(display_, w, "_NET_WM_NAME", utf8, 4096);
  // An empty UTF-8 name counts as an answer too; the older WM_NAME is asked only when _NET_WM_NAME
  // is missing or has another type.
  if (name.type == utf8) return name.bytes;
  std::string out;
  XTextProperty prop;
  if (XGetWMName(display_, w, &prop) && prop.value) {
    char** list = nullptr;
    int count = 0;
    if (Xutf8TextPropertyToTextList(display_, &prop, &list, &count) == Success && count > 0) out = list[0];
    if (list) XFreeStringList(list);
    XFree(prop.value);
  }
  return out;
}

std::vector<Window> X11Probe::findByTitle(const std::string& t) {
  std::vector<Window> all, out;
  collect(DefaultRootWindow(display_), all);
  for (Window w : all)
    if (title(w) == t) out.push_back(w);
  return out;
}

// One process may own several windows with its pid, so callers that want a particular one must
// filter further.
std::vector<Window> X11Probe::findByPid(long pid) {
  std::vector<Window> all, out;
  collect(DefaultRootWindow(display_), all);
  for (Window w : all) {
    auto items = readProperty(display_, w, "_NET_WM_PID", XA_CARDINAL, 1).items;
    if (items.size() == 1 && static_cast<long>(items[0]) == pid) out.push_back(w);
  }
  return out;
}

std::string X11Probe::wmClass(Window w) {
  XClassHint hint{};
  std::string out;
  if (XGetClassHint(display_, w, &hint)) {
    if (hint.res_class) out = hint.res_class;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  return out;
}

X11Probe::Rect X11Probe::geometry(Window w) {
  XSync(display_, False);
  XWindowAttributes a{};
  XGetWindowAttributes(display_, w, &a);
  int x = 0, y = 0;
  Window child;
  // The attributes' x and y are relative to the parent, which is the window manager's frame for a
  // managed window, so the window's own origin is translated to the root instead.
  XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
  return {x, y, a.width, a.height};
}

bool X11Probe::viewable(Window w) {
  // Zeroed attributes mean unmapped, so a vanished window reads as not viewable.
  XWindowAttributes a{};
  XGetWindowAttributes(display_, w, &a);
  return a.map_state == IsViewable;
}

long X11Probe::wmState(Window w) {
  auto items = readProperty(display_, w, "WM_STATE", XInternAtom(display_, "WM_STATE", False), 2).items;
  return items.empty() ? -1 : static_cast<long>(items[0]);
}

std::vector<std::string> X11Probe::netState(Window w) {
  std::vector<std::string> out;
  for (unsigned long atom : readProperty(display_, w, "_NET_WM_STATE", XA_ATOM, 64).items) {
    if (char* name = XGetAtomName(display_, atom)) {
      out.push_back(name);
      XFree(name);
    }
  }
  return out;
}

Window X11Probe::activeWindow() {
  auto items = readProperty(display_, DefaultRootWindow(display_), "_NET_ACTIVE_WINDOW", XA_WINDOW, 1).items;
  // 0 stands both for a missing property and for a window manager that reports no active window.
  return items.size() == 1 ? items[0] : 0;
}

X11Probe::Rect X11Probe::screenSize() {
  return {0, 0, DisplayWidth(display_, DefaultScreen(display_)), DisplayHeight(display_, DefaultScreen(display_))};
}

// Only direct children of the root are looked at, so their x and y are already root coordinates.
std::vector<X11Probe::Rect> X11Probe::overrideRedirectRects() {
  XSync(display_, False);
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  std::vector<Rect> out;
  if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &n)) return out;
  for (unsigned int i = 0; i < n; ++i) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(display_, children[i], &a) && a.override_redirect && a.map_state == IsViewable)
      out.push_back({a.x, a.y, a.width, a.height});
  }
  if (children) XFree(children);
  return out;
}

int X11Probe::overrideRedirectCount() { return static_cast<int>(overrideRedirectRects().size()); }

int X11Probe::iconCount(Window w) {
  // Each image: width, height, then width x height pixels.
  auto v = readProperty(display_, w, "_NET_WM_ICON", XA_CARDINAL, 1 << 20).items;
  int count = 0;
  // Steps from header to header: a 16x16 image followed by a 32x32 one takes 258 + 1026 = 1284
  // items, so i goes 0, 258, 1284 and the count is 2.
  for (size_t i = 0; i + 1 < v.size(); i += 2 + v[i] * v[i + 1]) ++count;
  return count;
}

}  // namespace lm::test
