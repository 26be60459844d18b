#include "display/display_layout.h"

namespace lm::display {

lm::Rect debugFrameRect(int clientWidth, int clientHeight, const lm::MonitorRect& primary) {
  const int screenWidth = primary.right - primary.left, screenHeight = primary.bottom - primary.top;
  return {primary.left + screenWidth / 2 - clientWidth / 2, primary.top + screenHeight / 2 - clientHeight / 2,
          clientWidth, clientHeight};
}

lm::Rect monitorFrameRect(const lm::MonitorRect& m) {
  return {m.left, m.top, m.right - m.left, m.bottom - m.top};
}

lm::Rect playerRect(const lm::Rect& frame, int windowWidth) {
  lm::Rect r = frame;
  if (windowWidth == 1366) {
    r.width -= 342;
  } else {
    r.y += 60;
    r.height -= 60;
  }
  return r;
}

}  // namespace lm::display
