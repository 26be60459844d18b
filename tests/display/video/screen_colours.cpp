/*
 * Reads single pixels of the root window over its own X connection and sorts them into coarse
 * colour letters. Without a connection or an image the answer is '?'.
 */
#include "screen_colours.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>

namespace lm::test {

namespace {

char classify(unsigned long pixel) {
  const int r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
  // Black comes before gray, because (10, 10, 10) would pass both tests.
  if (r < 40 && g < 40 && b < 40) return 'k';
  if (r > 160 && g < 90 && b < 90) return 'r';
  if (b > 160 && r < 90 && g < 90) return 'b';
  if (g > 100 && r < 90 && b < 90) return 'g';
  if (std::abs(r - g) < 30 && std::abs(g - b) < 30) return 'w';
  return '?';
}

}  // namespace

ScreenColours::ScreenColours() : display_(XOpenDisplay(nullptr)) {}

ScreenColours::~ScreenColours() {
  if (display_) XCloseDisplay(display_);
}

char ScreenColours::at(int x, int y) {
  if (!display_) return '?';
  XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return '?';
  const char c = classify(XGetPixel(image, 0, 0));
  // The image belongs to the caller of XGetImage.
  XDestroyImage(image);
  return c;
}

}  // namespace lm::test
