// Test support: reads what the X server knows about top-level windows (independently of
// the product's own X11 code).
#pragma once
#include <string>
#include <vector>

struct _XDisplay;

namespace lm::test {

// An X11 window id (Xlib's Window); kept apart from Xlib so tests need not include it.
using Window = unsigned long;

class X11Probe {
 public:
  X11Probe();
  ~X11Probe();
  // Looks at another display (":N") from now on; false when it cannot be opened.
  bool open(const std::string& displayName);
  // Lets go of the display (before its server ends).
  void close();
  X11Probe(const X11Probe&) = delete;
  X11Probe& operator=(const X11Probe&) = delete;
  bool ok() const { return display_ != nullptr; }

  // Client windows (those with WM_STATE or a title) whose title equals the text.
  struct Rect {
    int x, y, width, height;
  };
  std::vector<Window> findByTitle(const std::string& title);
  std::vector<Window> findByPid(long pid);
  std::string title(Window w);
  std::string wmClass(Window w);  // the class part
  Rect geometry(Window w);        // root coordinates of the client area
  bool viewable(Window w);
  long wmState(Window w);         // 1 normal, 3 iconic, 0 withdrawn, -1 none
  std::vector<std::string> netState(Window w);  // _NET_WM_STATE atom names
  Window activeWindow();
  int iconCount(Window w);        // images in _NET_WM_ICON
  Rect screenSize();  // 0, 0, width, height of the default screen
  // Viewable override-redirect windows on the root (menus, tooltips).
  int overrideRedirectCount();
  std::vector<Rect> overrideRedirectRects();

 private:
  void collect(Window w, std::vector<Window>& out);
  _XDisplay* display_;
};

}  // namespace lm::test
