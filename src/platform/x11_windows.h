// Top-level X11 windows: found by exact title, shown and brought to the front.
// Each call opens its own short connection to $DISPLAY, so the functions may be called
// from any thread of any process (GTK program, web process, plain tool); a window that
// disappears during a call is simply not found.
#pragma once
#include <cstdint>
#include <string_view>

namespace lm {

using X11WindowId = std::uint32_t;  // X window id; 0 = none

// The top-level window titled exactly `title` (UTF-8), topmost first, or 0 (also when
// there is no X display). Under a window manager this is the client window, not its frame.
X11WindowId findTopLevelWindow(std::string_view title);

// Shows the window in its normal state: maps it, which also restores it from iconic
// (minimised). Does not ask for focus. False when the request failed.
bool showWindow(X11WindowId window);

// showWindow, then raises it to the top of the stack and asks the window manager to
// activate it (_NET_ACTIVE_WINDOW, sent as a pager request so the focus-stealing rules of
// the window manager let it through). False when the requests failed.
bool showAndActivateWindow(X11WindowId window);

}  // namespace lm
