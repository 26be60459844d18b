/*
 * Checks how the monitor other than the primary one is chosen and how its position is reported.
 * The rule is first run as a plain function over hand-written monitor lists, which needs no
 * display. The fixture then points DISPLAY at a server with two dummy monitors, rearranges them
 * and expects the lookup on the live display to follow the same rule.
 */
#include "platform/monitors.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "two_monitor_server.h"

namespace lm {
namespace {

TEST(CustomerMonitorRule, OverMonitorLists) {
  const MonitorRect primary{0, 0, 1920, 1080, true};
  // The numbers are left, top, right and bottom edges, not sizes: this monitor is 3286 - 1920 =
  // 1366 wide.
  const MonitorRect right{1920, 0, 3286, 768, false};
  const MonitorRect below{0, 1080, 1920, 2160, false};
  const MonitorRect atOrigin{0, 0, 1920, 1080, false};
  const MonitorRect rightUnflagged{1920, 0, 3286, 768, false};
  struct Case {
    const char* what;
    std::vector<MonitorRect> monitors;
    // When false, the rectangles describe the primary monitor instead, or stay at their defaults
    // for an empty list.
    bool found;
    // The geometry shifted so that the primary's top left corner is the origin. With the primary
    // at x = 1366 and the other spanning 0 to 1366, the result spans -1366 to 0; with a first
    // monitor at 100, a second at 1100 to 2100 becomes 1000 to 2000.
    MonitorRect relative;
    MonitorRect geometry;
  } cases[] = {
      {"none", {}, false, {}, {}},
      {"primary only", {primary}, false, primary, primary},
      {"primary first", {primary, right}, true, right, right},
      {"primary second: the walk stops at the first other", {right, primary}, true, right, right},
      {"below", {primary, below}, true, below, below},
      // Left of the primary: X puts it at the origin and the primary beside it.
      {"left, primary listed first",
       {MonitorRect{1366, 0, 3286, 1080, true}, MonitorRect{0, 0, 1366, 768, false}},
       true,
       MonitorRect{-1366, 0, 0, 768, false},
       MonitorRect{0, 0, 1366, 768, false}},
      {"left, primary listed second",
       {MonitorRect{0, 0, 1366, 768, false}, MonitorRect{1366, 0, 3286, 1080, true}},
       true,
       MonitorRect{-1366, 0, 0, 768, false},
       MonitorRect{0, 0, 1366, 768, false}},
      {"one monitor off the origin, flagged", {MonitorRect{1366, 0, 3286, 1080, true}}, false,
       MonitorRect{0, 0, 1920, 1080, true}, MonitorRect{1366, 0, 3286, 1080, true}},
      // No primary flagged: the monitor at the origin is the primary one.
      {"no primary, origin first", {atOrigin, rightUnflagged}, true, right, right},
      {"no primary, origin second", {rightUnflagged, atOrigin}, true, right, right},
      {"no primary, one monitor", {atOrigin}, false, primary, primary},
      {"no primary, none at origin: the first is primary",
       {MonitorRect{100, 0, 1100, 700, false}, MonitorRect{1100, 0, 2100, 700, false}},
       true,
       MonitorRect{1000, 0, 2000, 700, false},
       MonitorRect{1100, 0, 2100, 700, false}},
  };
  for (const Case& c : cases) {
    CustomerMonitor m = customerMonitor(c.monitors);
    EXPECT_EQ(m.found(), c.found) << c.what;
    EXPECT_EQ(m.relative, c.relative) << c.what;
    EXPECT_EQ(m.geometry, c.geometry) << c.what;
  }
}

class CustomerMonitorOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here also keeps the test body from running.
    if (!test::TwoMonitorServer::available()) GTEST_SKIP() << "needs root and the X server with the dummy video driver";
    server_ = std::make_unique<test::TwoMonitorServer>();
    ASSERT_TRUE(server_->ok());
    const char* old = getenv("DISPLAY");
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    saved_ = old ? old : "";
    // findCustomerMonitor takes no display argument, so the environment is the way to direct it to
    // this server.
    setenv("DISPLAY", server_->display().c_str(), 1);
  }
  void TearDown() override {
    if (!saved_.empty()) setenv("DISPLAY", saved_.c_str(), 1);
    else unsetenv("DISPLAY");
  }
  std::unique_ptr<test::TwoMonitorServer> server_;
  std::string saved_;
};

TEST_F(CustomerMonitorOnX, EveryLayout) {
  struct Case {
    // Left edges of the two monitors. The primary is 1920 wide and the second 1366, so 0 and 1920
    // put the second on the right, 1366 and 0 on the left.
    int primaryX, secondX;
    bool noPrimary;
    MonitorRect geometry;
  } cases[] = {
      {0, 1920, false, {1920, 0, 3286, 768, false}},
      {1366, 0, false, {0, 0, 1366, 768, false}},
      {0, 1920, true, {1920, 0, 3286, 768, false}},
      // Without a primary the monitor at the origin counts as primary: here DUMMY1.
      {1366, 0, true, {1366, 0, 3286, 1080, false}},
  };
  for (const Case& c : cases) {
    // Each row changes the layout of the same running server, so a layout that cannot be set ends
    // the test before a stale one is measured.
    ASSERT_TRUE(server_->twoMonitors(c.primaryX, c.secondX, c.noPrimary));
    CustomerMonitor m = findCustomerMonitor();
    EXPECT_TRUE(m.found()) << c.primaryX << "," << c.secondX << " " << c.noPrimary;
    EXPECT_EQ(m.geometry, c.geometry) << c.primaryX << "," << c.secondX << " " << c.noPrimary;
  }
  ASSERT_TRUE(server_->primaryOnly());
  EXPECT_FALSE(findCustomerMonitor().found());
  // Even with nothing found, the geometry is filled in with the primary monitor.
  EXPECT_EQ(findCustomerMonitor().geometry, (MonitorRect{0, 0, 1920, 1080, true}));
}

}  // namespace
}  // namespace lm
