// checkDoubleMonitor against an X server with two monitors (the dummy video driver;
// Xvfb cannot show two RandR monitors).
#include <stdlib.h>

#include "native_harness.h"
#include "two_monitor_server.h"

using namespace harness;

namespace {

class NativeMonitors : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lm::test::TwoMonitorServer::available())
      GTEST_SKIP() << "needs root and the X server with the dummy video driver";
    server_ = std::make_unique<lm::test::TwoMonitorServer>();
    ASSERT_TRUE(server_->ok()) << "the X server did not start";
    const char* old = getenv("DISPLAY");
    savedDisplay_ = old ? old : "";
    setenv("DISPLAY", server_->display().c_str(), 1);
  }
  void TearDown() override {
    if (!savedDisplay_.empty()) setenv("DISPLAY", savedDisplay_.c_str(), 1);
    else unsetenv("DISPLAY");
  }
  std::unique_ptr<lm::test::TwoMonitorServer> server_;
  std::string savedDisplay_;
};

TEST_F(NativeMonitors, SecondMonitorOnEitherSideWithOrWithoutPrimary) {
  auto check = fn<bool (*)()>("checkDoubleMonitor");
  ASSERT_TRUE(server_->primaryOnly());
  EXPECT_FALSE(check());
  ASSERT_TRUE(server_->twoMonitors(0, 1920));
  EXPECT_TRUE(check());
  EXPECT_TRUE(check());
  ASSERT_TRUE(server_->twoMonitors(1366, 0));
  EXPECT_TRUE(check());
  // No primary output flagged (a plain window-manager session): the monitor at the
  // origin counts as the primary one, whichever output the server lists first.
  ASSERT_TRUE(server_->twoMonitors(0, 1920, true));
  EXPECT_TRUE(check());
  ASSERT_TRUE(server_->twoMonitors(1366, 0, true));
  EXPECT_TRUE(check());
  ASSERT_TRUE(server_->primaryOnly());
  EXPECT_FALSE(check());
}

}  // namespace
