// Plain functions of the browser shell's GTK side: the frame's centring and the mapping of
// local addresses onto the archive's scheme.
#include <gtest/gtest.h>

#include "shell/client_handler.h"
#include "shell/frame_window.h"

TEST(FramePlacement, CentredOnTheWorkAreaWithTheTopLeftKeptInside) {
  struct Case {
    GdkRectangle workArea;
    int w, h;
    int x, y;
  } cases[] = {
      {{0, 0, 1920, 1040}, 1920, 1080, 0, 0},       // a screen-sized frame over a bottom taskbar
      {{0, 0, 1920, 1080}, 800, 600, 560, 240},
      {{0, 40, 1920, 1040}, 800, 600, 560, 260},    // taskbar on top
      {{1920, 0, 1366, 728}, 800, 600, 2203, 64},   // second monitor to the right
      {{1920, 0, 1366, 728}, 1920, 1080, 1920, 0},  // larger than the work area
  };
  for (const auto& c : cases) {
    GdkPoint p = lm::shell::centredPosition(c.workArea, c.w, c.h);
    EXPECT_EQ(p.x, c.x) << c.w << "x" << c.h;
    EXPECT_EQ(p.y, c.y) << c.w << "x" << c.h;
  }
}

TEST(LocalAddresses, OnlyTheLocalPrefixMovesToTheArchiveScheme) {
  const std::string prefix = "http://local/";
  EXPECT_EQ(lm::shell::toLocalSchemeUrl("http://local//index.html", prefix), "lmlocal://local//index.html");
  EXPECT_EQ(lm::shell::toLocalSchemeUrl("http://local//css/a.css?v=1#x", prefix), "lmlocal://local//css/a.css?v=1#x");
  EXPECT_EQ(lm::shell::toLocalSchemeUrl("http://LOCAL//index.html", prefix), "http://LOCAL//index.html");
  EXPECT_EQ(lm::shell::toLocalSchemeUrl("http://localhost/x", prefix), "http://localhost/x");
  EXPECT_EQ(lm::shell::toLocalSchemeUrl("file:///local/x", prefix), "file:///local/x");
  EXPECT_EQ(lm::shell::toLocalSchemeUrl("file:///local//a.html", "file:///local/"), "lmlocal://local//a.html");
  // And back: the address the page used.
  for (const char* url : {"http://local//index.html", "http://local//css/a.css?v=1#x", "http://local/x"})
    EXPECT_EQ(lm::shell::fromLocalSchemeUrl(lm::shell::toLocalSchemeUrl(url, prefix), prefix), url);
  EXPECT_EQ(lm::shell::fromLocalSchemeUrl("lmlocal://local//a.html", "file:///local/"), "file:///local//a.html");
  EXPECT_EQ(lm::shell::fromLocalSchemeUrl("http://a/b", prefix), "http://a/b");
}
