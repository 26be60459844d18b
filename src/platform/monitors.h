// Monitors of the X display and the customer-monitor rule: which monitor faces the
// customer. Every program that asks (the device library's checkDoubleMonitor, the
// customer display's start-up) uses customerMonitor().
//
// The rule walks the monitors in the server's order: a monitor that is not the primary
// one is taken and ends the walk; the primary one is taken and the walk goes on. So the
// answer is the first non-primary monitor, or the primary one when there is no other.
//
// Rectangles are compared relative to the primary monitor's top-left corner: the
// primary monitor sits at the origin of the desktop as the rule expects (X has no
// negative coordinates: a monitor left of the primary puts the primary to the right of
// the origin). RandR has no primary monitor unless something sets one (a plain window
// manager session does not); then the monitor at the root origin 0,0 is the primary one,
// as the primary monitor always sits at the origin on the system the rule comes from,
// else the first monitor.
//
// No toolkit: one short Xlib connection per call, any thread.
#pragma once
#include <vector>

namespace lm {

struct MonitorRect {
  int left = 0, top = 0, right = 0, bottom = 0;  // root coordinates, right/bottom exclusive
  bool primary = false;
  bool operator==(const MonitorRect& o) const {
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom && primary == o.primary;
  }
};

struct CustomerMonitor {
  // The monitor the rule took, relative to the primary monitor's top-left corner.
  MonitorRect relative;
  // The same monitor in root coordinates (where a window covering it goes).
  MonitorRect geometry;
  // True when the taken monitor is not the primary one: its relative left or top is not 0.
  bool found() const { return relative.left != 0 || relative.top != 0; }
};

// The rule over monitors in the server's order. An empty list gives nothing found.
CustomerMonitor customerMonitor(const std::vector<MonitorRect>& monitors);

// The primary monitor as the rule sees it (root coordinates); 1024 by 768 at the origin
// for an empty list.
MonitorRect primaryMonitor(const std::vector<MonitorRect>& monitors);

// Monitors of the X display named by $DISPLAY (RandR monitors, active only), in the
// server's order; the whole screen as one primary monitor when RandR lists none.
// Empty when the display cannot be opened.
std::vector<MonitorRect> x11Monitors();

// customerMonitor(x11Monitors()).
CustomerMonitor findCustomerMonitor();

}  // namespace lm
