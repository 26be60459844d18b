#include "till_fixture.h"

namespace lm::test {
namespace {

TEST_F(TillTest, WindowHasTitleClassScreenSizeAndIcons) {
  Process& p = startOnPage("/blank.html", testPage("", ""));
  Window w = waitForWindow(p);
  ASSERT_NE(w, 0u) << p.stderrText();
  EXPECT_EQ(x_.wmClass(w), "NomalFrame");
  auto g = x_.geometry(w);
  auto screen = x_.screenSize();
  EXPECT_EQ(g.width, screen.width);
  EXPECT_EQ(g.height, screen.height);
  EXPECT_EQ(g.x, 0);
  EXPECT_EQ(g.y, 0);
  EXPECT_EQ(x_.iconCount(w), 5);
  EXPECT_TRUE(p.running());
}

TEST_F(TillTest, SecondStartExitsAtOnceWithoutWindow) {
  Process& first = startOnPage("/blank.html", testPage("", ""));
  ASSERT_NE(waitForWindow(first), 0u) << first.stderrText();
  Process& second = start({"x", "-url=" + server_.url("/blank.html")});
  EXPECT_EQ(second.wait(std::chrono::seconds(5)), 0);
  EXPECT_TRUE(x_.findByPid(second.pid()).empty());
  EXPECT_TRUE(first.running());
}

TEST_F(TillTest, SecondStartWithoutRunningWindowStillExitsZero) {
  // The first instance has changed its title, so the second finds no window.
  Process& first = startOnPage(
      "/t.html", testPage("", "cefQuery({request:'Window.SetTitle:' + 'renamed', onSuccess:function(){report('set');}});"));
  ASSERT_NE(waitForWindow(first), 0u);
  server_.waitForReport("set", std::chrono::seconds(10));
  Process& second = start({});
  EXPECT_EQ(second.wait(std::chrono::seconds(5)), 0);
  EXPECT_TRUE(first.running());
}

}  // namespace
}  // namespace lm::test
