#include <X11/Xlib.h>

#include "x11_probe.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace lm::test {

X11Probe::X11Probe() : display_(XOpenDisplay(nullptr)) {
  // Windows come and go while the tests look at them: their errors are expected.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
}
X11Probe::~X11Probe() {
  if (display_) XCloseDisplay(display_);
}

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
  Atom netName = XInternAtom(display_, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(display_, w, netName, 0, 4096, False, utf8, &type, &format, &n, &after, &data) == Success &&
      data && type == utf8) {
    out.assign(reinterpret_cast<char*>(data), n);
    XFree(data);
    return out;
  }
  if (data) XFree(data);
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

std::vector<Window> X11Probe::findByPid(long pid) {
  std::vector<Window> all, out;
  collect(DefaultRootWindow(display_), all);
  Atom pidAtom = XInternAtom(display_, "_NET_WM_PID", False);
  for (Window w : all) {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) ==
            Success &&
        data && n == 1 && *reinterpret_cast<long*>(data) == pid)
      out.push_back(w);
    if (data) XFree(data);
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
  XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
  return {x, y, a.width, a.height};
}

bool X11Probe::viewable(Window w) {
  XWindowAttributes a{};
  XGetWindowAttributes(display_, w, &a);
  return a.map_state == IsViewable;
}

long X11Probe::wmState(Window w) {
  Atom wmState = XInternAtom(display_, "WM_STATE", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  long state = -1;
  if (XGetWindowProperty(display_, w, wmState, 0, 2, False, wmState, &type, &format, &n, &after, &data) == Success &&
      data && n >= 1)
    state = *reinterpret_cast<long*>(data);
  if (data) XFree(data);
  return state;
}

std::vector<std::string> X11Probe::netState(Window w) {
  Atom prop = XInternAtom(display_, "_NET_WM_STATE", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  std::vector<std::string> out;
  if (XGetWindowProperty(display_, w, prop, 0, 64, False, XA_ATOM, &type, &format, &n, &after, &data) == Success &&
      data) {
    auto* atoms = reinterpret_cast<Atom*>(data);
    for (unsigned long i = 0; i < n; ++i) {
      char* name = XGetAtomName(display_, atoms[i]);
      if (name) {
        out.push_back(name);
        XFree(name);
      }
    }
  }
  if (data) XFree(data);
  return out;
}

Window X11Probe::activeWindow() {
  Atom prop = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  Window w = 0;
  if (XGetWindowProperty(display_, DefaultRootWindow(display_), prop, 0, 1, False, XA_WINDOW, &type, &format, &n,
                         &after, &data) == Success &&
      data && n == 1)
    w = *reinterpret_cast<Window*>(data);
  if (data) XFree(data);
  return w;
}

X11Probe::Rect X11Probe::screenSize() {
  return {0, 0, DisplayWidth(display_, DefaultScreen(display_)), DisplayHeight(display_, DefaultScreen(display_))};
}

int X11Probe::overrideRedirectCount() {
  XSync(display_, False);
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  int count = 0;
  if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &n)) return 0;
  for (unsigned int i = 0; i < n; ++i) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(display_, children[i], &a) && a.override_redirect && a.map_state == IsViewable) ++count;
  }
  if (children) XFree(children);
  return count;
}

int X11Probe::iconCount(Window w) {
  Atom prop = XInternAtom(display_, "_NET_WM_ICON", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  int count = 0;
  if (XGetWindowProperty(display_, w, prop, 0, 1 << 20, False, XA_CARDINAL, &type, &format, &n, &after, &data) ==
          Success &&
      data) {
    auto* v = reinterpret_cast<unsigned long*>(data);
    for (unsigned long i = 0; i + 1 < n;) {
      unsigned long size = v[i] * v[i + 1];
      ++count;
      i += 2 + size;
    }
  }
  if (data) XFree(data);
  return count;
}

}  // namespace lm::test
