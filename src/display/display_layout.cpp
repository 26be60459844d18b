/*
 * Works out the frame, centred on the primary monitor or covering a given one, and the player
 * window cut out of that frame.
 */
#include "display/display_layout.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace lm::display {

namespace {

int saturate(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

}  // namespace

lm::Rect debugFrameRect(int clientWidth, int clientHeight, const lm::MonitorRect& primary) {
  // Widened before subtracting, and at least 1 so that the clamp below never gets an upper bound
  // under its lower one.
  const int64_t screenWidth = std::max<int64_t>(1, int64_t{primary.right} - primary.left);
  const int64_t screenHeight = std::max<int64_t>(1, int64_t{primary.bottom} - primary.top);
  const int64_t width = std::clamp<int64_t>(clientWidth, 1, screenWidth);
  const int64_t height = std::clamp<int64_t>(clientHeight, 1, screenHeight);
  // With a primary monitor from 0 to 1920, a 1024 wide frame gets x = 0 + 960 - 512 = 448.
  return {saturate(primary.left + screenWidth / 2 - width / 2), saturate(primary.top + screenHeight / 2 - height / 2),
          saturate(width), saturate(height)};
}

lm::Rect monitorFrameRect(const lm::MonitorRect& m) {
  return {m.left, m.top, m.right - m.left, m.bottom - m.top};
}

lm::Rect playerRect(const lm::Rect& frame, int windowWidth) {
  lm::Rect r = frame;
  if (windowWidth == 1366) {
    r.width = saturate(int64_t{frame.width} - 342);
  } else {
    r.y = saturate(int64_t{frame.y} + 60);
    r.height = saturate(int64_t{frame.height} - 60);
  }
  // A frame 40 high gives 40 - 60 = -20 above and is raised to 1 here; y stays moved down by 60.
  r.width = std::max(r.width, 1);
  r.height = std::max(r.height, 1);
  return r;
}

}  // namespace lm::display
