// checkDoubleMonitor against an X server with two monitors: the X server with the
// dummy video driver, started by the test (Xvfb cannot show two RandR monitors).
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "native_harness.h"

using namespace harness;

namespace {

const char kXorgConf[] = R"(Section "ServerFlags"
  Option "DontVTSwitch" "true"
  Option "AutoAddDevices" "false"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 3286 1080
  EndSubSection
EndSection
)";

class TwoMonitorServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0 || !exists("/usr/lib/xorg/modules/drivers/dummy_drv.so") || run("command -v Xorg >/dev/null") != 0)
      GTEST_SKIP() << "needs root and the X server with the dummy video driver";
    dir_ = tempFolder("native_xorg");
    writeFile(dir_ + "xorg.conf", kXorgConf);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      close(fds[0]);
      int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 1);
      dup2(devnull, 2);
      std::string fd = std::to_string(fds[1]);
      std::string conf = dir_ + "xorg.conf", log = dir_ + "xorg.log";
      execlp("Xorg", "Xorg", "-displayfd", fd.c_str(), "-noreset", "-config", conf.c_str(), "-logfile", log.c_str(),
             "-nolisten", "tcp", "-configdir", dir_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    char buf[32] = {};
    ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    ASSERT_GT(n, 0) << "the X server did not start";
    display_ = ":" + std::to_string(atoi(buf));
    for (int i = 0; i < 100 && xrandr("--query >/dev/null") != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(xrandr("--newmode 1366x768_t 85.50 1366 1436 1579 1792 768 771 774 798 -hsync +vsync"), 0);
    ASSERT_EQ(xrandr("--addmode DUMMY1 1366x768_t"), 0);
    const char* old = getenv("DISPLAY");
    savedDisplay_ = old ? old : "";
    setenv("DISPLAY", display_.c_str(), 1);
  }
  void TearDown() override {
    if (!savedDisplay_.empty()) setenv("DISPLAY", savedDisplay_.c_str(), 1);
    else unsetenv("DISPLAY");
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) run("rm -rf '" + dir_ + "'");
  }
  int xrandr(const std::string& args) { return run("DISPLAY=" + display_ + " xrandr " + args); }
  // Lays out the monitors and waits until the server lists the expected count.
  void layout(const std::string& args, int monitors) {
    ASSERT_EQ(xrandr(args), 0);
    const std::string want = "Monitors: " + std::to_string(monitors);
    for (int i = 0; i < 100; ++i) {
      if (run("DISPLAY=" + display_ + " xrandr --listmonitors | grep -q '" + want + "'") == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FAIL() << "layout not taken: " << args;
  }

  pid_t pid_ = -1;
  std::string dir_, display_, savedDisplay_;
};

TEST_F(TwoMonitorServer, SecondMonitorOnEitherSide) {
  auto check = fn<bool (*)()>("checkDoubleMonitor");
  layout("--output DUMMY0 --mode 1920x1080 --pos 0x0 --primary --output DUMMY1 --off", 1);
  EXPECT_FALSE(check());
  layout("--output DUMMY0 --mode 1920x1080 --pos 0x0 --primary --output DUMMY1 --mode 1366x768_t --pos 1920x0", 2);
  EXPECT_TRUE(check());
  EXPECT_TRUE(check());
  layout("--output DUMMY0 --mode 1920x1080 --pos 1366x0 --primary --output DUMMY1 --mode 1366x768_t --pos 0x0", 2);
  EXPECT_TRUE(check());
  layout("--output DUMMY0 --mode 1920x1080 --pos 0x0 --primary --output DUMMY1 --off", 1);
  EXPECT_FALSE(check());
}

}  // namespace
