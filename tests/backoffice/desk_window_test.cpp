// The back office's main window on a 1920x1080 and a 1024x768 screen: title, class,
// icons, maximised state, the view filling the window, the zoom rule; second start.
#include <signal.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <ostream>

#include <thread>

#include "desk_fixture.h"
#include "x_server.h"

namespace lm::test {
namespace {

using namespace std::chrono_literals;

struct Screen {
  int width, height;
  double zoom;  // outerWidth / innerWidth the page sees
};

void PrintTo(const Screen& s, std::ostream* os) { *os << s.width << "x" << s.height; }

class DeskScreenTest : public DeskTest, public ::testing::WithParamInterface<Screen> {
 protected:
  void SetUp() override {
    server_x_ = std::make_unique<PrivateXServer>(GetParam().width, GetParam().height);
    ASSERT_TRUE(server_x_->ok()) << "no private X server";
    env_["DISPLAY"] = server_x_->display();
    ASSERT_TRUE(x_.open(server_x_->display()));
  }
  void TearDown() override {
    for (auto& p : processes_) p->kill(SIGKILL);
    processes_.clear();
    x_.close();
    server_x_.reset();
  }

  struct PageSize {
    double inner = 0, outer = 0, innerHeight = 0;
  };
  // The page's innerWidth, outerWidth and innerHeight, reported under the given tag.
  PageSize pageSize(const std::string& tag) {
    script("report('" + tag + "|' + innerWidth + '|' + outerWidth + '|' + innerHeight);");
    std::string r = server_.waitForReport(tag + "|", 10s);
    PageSize s;
    sscanf(r.c_str() + tag.size() + 1, "%lf|%lf|%lf", &s.inner, &s.outer, &s.innerHeight);
    return s;
  }
  // The view covers the window's client area: the page's size times the zoom.
  void expectViewFillsWindow(const std::string& tag) {
    auto g = x_.geometry(window_);
    PageSize s = pageSize(tag);
    EXPECT_NEAR(s.inner * GetParam().zoom, g.width, 2.0) << tag;
    EXPECT_NEAR(s.innerHeight * GetParam().zoom, g.height, 2.0) << tag;
  }

  std::unique_ptr<PrivateXServer> server_x_;
};

TEST_P(DeskScreenTest, MaximisedWindowZoomAndViewFillingIt) {
  const Screen screen = GetParam();
  Process& p = startRemote();
  ASSERT_NE(window_, 0u) << p.stderrText();
  EXPECT_EQ(x_.wmClass(window_), kDeskTitle);
  EXPECT_EQ(x_.iconCount(window_), 5);
  EXPECT_TRUE(waitUntil([&] { return hasNetState("_NET_WM_STATE_MAXIMIZED_VERT"); }, 5s));
  EXPECT_TRUE(hasNetState("_NET_WM_STATE_MAXIMIZED_HORZ"));
  auto g = x_.geometry(window_);
  EXPECT_EQ(g.x, 0);
  EXPECT_EQ(g.width, screen.width);
  EXPECT_GT(g.height, screen.height - 80);  // below the window manager's title bar
  EXPECT_LE(g.y + g.height, screen.height);

  // The zoom is applied when the first load ends.
  ASSERT_TRUE(waitUntil(
      [&] {
        PageSize s = pageSize("zoom" + std::to_string(++counter_));
        return std::fabs(s.outer / s.inner - screen.zoom) < 0.01;
      },
      10s));
  expectViewFillsWindow("filled");

  // Minimise and restore: the view fills the window again.
  ASSERT_TRUE(command("Window.Minimize"));
  ASSERT_TRUE(waitUntil([&] { return x_.wmState(window_) == 3; }, 5s));
  ASSERT_TRUE(command("Window.Minimize"));
  ASSERT_TRUE(waitUntil([&] { return x_.wmState(window_) == 1; }, 5s));
  ASSERT_TRUE(waitUntil([&] { return hasNetState("_NET_WM_STATE_MAXIMIZED_VERT"); }, 5s));
  expectViewFillsWindow("restored");

  // After a navigation the zoom holds.
  server_.setPage("/second.html",
                  testPage("", "setTimeout(function() { report('second|' + (outerWidth / innerWidth)); }, 300);"));
  script("location.href = '/second.html';");
  std::string r = server_.waitForReport("second|", 10s);
  ASSERT_FALSE(r.empty());
  EXPECT_NEAR(std::stod(r.substr(7)), screen.zoom, 0.01) << r;
  EXPECT_TRUE(p.running());
}

INSTANTIATE_TEST_SUITE_P(Screens, DeskScreenTest,
                         ::testing::Values(Screen{1920, 1080, 1.0}, Screen{1024, 768, 0.7607}),
                         [](const auto& info) { return std::to_string(info.param.width); });

// Without a web service host (none built in, none in setting.ini) the window opens on the
// page that says so.
TEST_F(DeskTest, OpensWithoutAWebServiceHost) {
  Process& p = start({});
  EXPECT_NE(waitForWindow(p), 0u) << p.stderrText();
  EXPECT_EQ(p.wait(1s), -1);
  EXPECT_TRUE(std::filesystem::is_directory(folder_.file("pctmp")));
}

TEST_F(DeskTest, CrashLeavesTheProgramsDump) {
  Process& p = startOnPage("/blank.html", testPage("", ""));
  ASSERT_NE(waitForWindow(p), 0u) << p.stderrText();
  p.kill(SIGSEGV);
  EXPECT_EQ(p.wait(10s), 128 + SIGSEGV);
  EXPECT_NE(p.stderrText().find("Fatal Error"), std::string::npos);
  EXPECT_TRUE(fileExists(folder_.file("storedeskCrashDumpFile.dmp")));
}

// Closed with Alt+F4 while its page is busy: the web process WebKit then ends on purpose
// writes no dump over the earlier one.
TEST_F(DeskTest, CloseWhileThePageIsBusyKeepsTheEarlierDump) {
  expectBusyPageEndKeepsTheDump("storedeskCrashDumpFile.dmp", [&](Process& p) {
    Window w = waitForWindow(p);
    ASSERT_TRUE(xdotool({"windowactivate", "--sync", std::to_string(w)}));
    ASSERT_TRUE(xdotool({"key", "alt+F4"}));
  });
}

// "Window.Position" on the hidden (decorated) window, normal or maximised before: shown
// again, it stands where the same command puts the shown window, unmaximised.
TEST_F(DeskTest, PositionWhileHiddenTakesEffectWhenShown) {
  using namespace std::chrono_literals;
  Process& p = startRemote();
  const std::string place = "Window.Position:200,150,640,480";
  ASSERT_TRUE(command(place));
  ASSERT_TRUE(waitUntil([&] { return !hasNetState("_NET_WM_STATE_MAXIMIZED_VERT"); }, 5s));
  ASSERT_TRUE(waitUntil([&] { return x_.geometry(window_).width < 700; }, 5s));
  std::this_thread::sleep_for(300ms);
  const X11Probe::Rect shown = x_.geometry(window_);
  ASSERT_GT(shown.x, 150);
  for (const char* before : {"Window.Position:0,0,800,600", "Window.Maximize"}) {
    ASSERT_TRUE(command(before));
    ASSERT_TRUE(waitUntil([&] { return x_.geometry(window_).width >= 780 && x_.geometry(window_).x < 150; }, 5s)) << before;
    ASSERT_TRUE(command("Window.Hide"));
    ASSERT_TRUE(waitUntil([&] { return !x_.viewable(window_); }, 5s));
    ASSERT_TRUE(command(place));
    ASSERT_TRUE(command("Window.Show"));
    ASSERT_TRUE(waitUntil([&] { return x_.viewable(window_); }, 5s));
    EXPECT_TRUE(geometryIs(shown.x, shown.y, shown.width, shown.height))
        << before << ": " << shown.x << "," << shown.y << " " << shown.width << "x" << shown.height << " / "
        << x_.geometry(window_).x << "," << x_.geometry(window_).y << " "
        << x_.geometry(window_).width << "x" << x_.geometry(window_).height;
    EXPECT_FALSE(hasNetState("_NET_WM_STATE_MAXIMIZED_VERT")) << before;
  }
  EXPECT_TRUE(p.running());
}

TEST_F(DeskTest, SecondStartRaisesTheWindowOrFindsNothingAfterARename) {
  Process& first = startRemote();
  ASSERT_NO_FATAL_FAILURE(expectSecondStartRestoresAndActivates());

  ASSERT_TRUE(command("Window.SetTitle:门店管理"));
  ASSERT_TRUE(waitUntil([&] { return x_.title(window_) == "门店管理"; }, 5s));
  ASSERT_TRUE(command("Window.Minimize"));
  ASSERT_TRUE(waitUntil([&] { return x_.wmState(window_) == 3; }, 5s));
  Process& third = start({});
  EXPECT_EQ(third.wait(5s), 0);
  EXPECT_EQ(x_.wmState(window_), 3) << "a window was raised";
  EXPECT_TRUE(first.running());
}

}  // namespace
}  // namespace lm::test
