/*
 * Reads the monitor rectangles from the X server and picks the one that faces the customer.
 * x11Monitors does the reading; the two picking functions work on a plain vector and need no
 * display. Both rely on primaryIndex, which must get a non-empty list because its last resort is
 * index 0, so they deal with an empty list first.
 */
#include "platform/monitors.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <memory>

namespace lm {

namespace {

// The primary monitor: flagged by RandR, else the one at the root origin, else the first.
size_t primaryIndex(const std::vector<MonitorRect>& monitors) {
  for (size_t i = 0; i < monitors.size(); ++i)
    if (monitors[i].primary) return i;
  for (size_t i = 0; i < monitors.size(); ++i)
    if (monitors[i].left == 0 && monitors[i].top == 0) return i;
  return 0;
}

}  // namespace

MonitorRect primaryMonitor(const std::vector<MonitorRect>& monitors) {
  if (monitors.empty()) return {0, 0, 1024, 768, true};
  MonitorRect m = monitors[primaryIndex(monitors)];
  m.primary = true;
  return m;
}

CustomerMonitor customerMonitor(const std::vector<MonitorRect>& monitors) {
  CustomerMonitor out;
  if (monitors.empty()) return out;
  const size_t primary = primaryIndex(monitors);
  const int originX = monitors[primary].left, originY = monitors[primary].top;
  for (size_t i = 0; i < monitors.size(); ++i) {
    MonitorRect m = monitors[i];
    m.primary = i == primary;
    out.geometry = m;
    // With the primary at x 1280 to 3200 and a second monitor at 0 to 1280 on its left, originX is
    // 1280 and the second one gets relative left -1280 and right 0.
    out.relative = {m.left - originX, m.top - originY, m.right - originX, m.bottom - originY, m.primary};
    if (!m.primary) break;
  }
  return out;
}

std::vector<MonitorRect> x11Monitors() {
  std::vector<MonitorRect> out;
  std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
  if (!display) return out;
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  int count = 0;
  XRRMonitorInfo* info = nullptr;
  // XRRGetMonitors needs RandR 1.5; with less, info stays null and the whole screen is reported.
  if (XRRQueryExtension(display.get(), &eventBase, &errorBase) && XRRQueryVersion(display.get(), &major, &minor) &&
      (major > 1 || (major == 1 && minor >= 5)))
    info = XRRGetMonitors(display.get(), DefaultRootWindow(display.get()), True, &count);
  if (info && count > 0) {
    for (int i = 0; i < count; ++i)
      out.push_back({info[i].x, info[i].y, info[i].x + info[i].width, info[i].y + info[i].height,
                     info[i].primary != 0});
  } else {
    Screen* s = DefaultScreenOfDisplay(display.get());
    out.push_back({0, 0, WidthOfScreen(s), HeightOfScreen(s), true});
  }
  // A non-null info with a count of 0 takes the whole-screen branch but must still be freed.
  if (info) XRRFreeMonitors(info);
  return out;
}

CustomerMonitor findCustomerMonitor() { return customerMonitor(x11Monitors()); }

}  // namespace lm
