// Test support: the colour the X server shows at a point of the screen, read through a
// connection of its own (what a customer would see, whatever window draws it).
#pragma once

struct _XDisplay;

namespace lm::test {

class ScreenColours {
 public:
  ScreenColours();
  ~ScreenColours();
  ScreenColours(const ScreenColours&) = delete;
  ScreenColours& operator=(const ScreenColours&) = delete;

  // 'r', 'g' or 'b' for a strong red, green or blue, 'k' black, 'w' gray to white, else '?'.
  char at(int x, int y);

 private:
  _XDisplay* display_;
};

}  // namespace lm::test
