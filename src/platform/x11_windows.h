// Top-level X11 windows: found by exact title, shown and brought to the front, and asked
// to show themselves.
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

// Raises the (mapped) window to the top of the stack and asks the window manager to
// activate it (_NET_ACTIVE_WINDOW as a pager request). False when the requests failed.
bool activateWindow(X11WindowId window);

// Type (atom name) of the client message that asks a program to show its window.
inline constexpr std::string_view kShowRequestAtom = "_LM_SHOW_REQUEST";

// Asks the program that made `window` to show it: a client message of type
// kShowRequestAtom sent to that program alone. A window the toolkit has hidden must be
// shown by its own program; mapped from outside, the toolkit would unmap it again. False
// when the message could not be sent.
bool sendShowRequest(X11WindowId window);

}  // namespace lm
