#include "usb_ports.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

using namespace lm::native;

namespace {

// A fake sysfs tree with USB printer class devices.
class FakeSysfs : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/usb_sysfs.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    setenv("LM_SYSFS_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("LM_SYSFS_ROOT");
    std::string cmd = "rm -rf '" + root_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  void addDevice(const std::string& name, const std::string& uevent) {
    std::string dir = root_ + "/class/usbmisc/" + name;
    std::string cmd = "mkdir -p '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::ofstream(dir + "/uevent") << uevent;
  }
  std::string root_;
};

TEST_F(FakeSysfs, ListsPrinterClassDevicesInNaturalOrder) {
  EXPECT_EQ(joinPaths(usbPrinterPaths()), "");
  addDevice("lp10", "MAJOR=180\nMINOR=10\nDEVNAME=usb/lp10\n");
  addDevice("lp2", "MAJOR=180\nMINOR=2\nDEVNAME=usb/lp2\n");
  addDevice("hiddev0", "DEVNAME=usb/hiddev0\n");  // another usbmisc class member
  addDevice("lp0", "MAJOR=180\n");                 // no DEVNAME: the usual node
  EXPECT_EQ(joinPaths(usbPrinterPaths()), "/dev/usb/lp0,/dev/usb/lp2,/dev/usb/lp10");
}

TEST(UsbPorts, OpenAcceptsOnlyDevices) {
  EXPECT_EQ(openPort(""), -1);
  EXPECT_EQ(openPort(nullptr), -1);
  EXPECT_EQ(openPort("/nonexistent/lp0"), -1);
  EXPECT_EQ(openPort("/etc/hostname"), -1);  // a regular file is not a port
  EXPECT_EQ(openPort("/tmp"), -1);
  int fd = openPort("/dev/null");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(writePort(fd, "", 0), 1);
  EXPECT_EQ(writePort(fd, "abc", 3), 1);
  close(fd);
}

TEST(UsbPorts, StalledWriteTimesOutAndFailedWriteWaitsShortly) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  char name[64];
  ASSERT_EQ(ttyname_r(slave, name, sizeof name), 0);
  int fd = openPort(name);
  ASSERT_GE(fd, 0);
  // Nobody reads the master: the terminal's buffer fills and the write stalls.
  std::string data(1 << 20, 'p');
  PortWaits waits{100, 300};
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(writePort(fd, data.data(), data.size(), waits), 0);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(ms, 290);
  EXPECT_LT(ms, 1000);
  close(fd);

  // A write that fails at once answers after the short wait.
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(writePort(-1, "x", 1, waits), 0);
  ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(ms, 95);
  EXPECT_LT(ms, 290);
  close(slave);
  close(master);
}

}  // namespace
