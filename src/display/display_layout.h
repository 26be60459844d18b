// Where the customer display's two windows go (root coordinates).
#pragma once
#include "platform/monitors.h"
#include "shell/window_commands.h"

namespace lm::display {

// Debug mode: a frame of clientWidth by clientHeight (the frame has no border), each
// bounded to 1..the primary monitor's, centred on the primary monitor (each half
// truncated toward zero).
lm::Rect debugFrameRect(int clientWidth, int clientHeight, const lm::MonitorRect& primary);

// Outside debug mode: the customer monitor.
lm::Rect monitorFrameRect(const lm::MonitorRect& monitor);

// The player window over the frame: for a window width of exactly 1366 the left 1024
// pixels at full height (342 taken off the right edge); otherwise the whole width below
// the top 60 pixels. Saturates instead of overflowing; width and height at least 1.
lm::Rect playerRect(const lm::Rect& frame, int windowWidth);

}  // namespace lm::display
