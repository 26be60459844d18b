#include "usb_ports.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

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

// Pages of several web processes' threads (and tests under ASan) open, write and close
// handles at once; one thread also closes handles the others may be writing to.
TEST(PortHandles, ManyThreadsOpenWriteAndClose) {
  PortHandles handles;
  const PortWaits waits{1, 50};  // a write to a closed handle waits 1 ms
  std::atomic<int> lastHandle{-1};
  std::atomic<int> written{0}, refused{0}, bad{0};
  auto count = [&](int result) { (result == 1 ? written : result == 0 ? refused : bad)++; };
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        int h = handles.open("/dev/null");
        if (h < 0) {
          bad++;
          return;
        }
        lastHandle = h;
        count(handles.write(h, "receipt", 7, waits));  // 0 when thread 0 closed it first
        if (t == 0) handles.close(lastHandle.load());  // maybe another thread's handle
        count(handles.write(lastHandle.load(), "x", 1, waits));
        handles.close(h);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad, 0);
  EXPECT_GT(written, 8 * 200);
  EXPECT_EQ(written + refused, 2 * 8 * 200);
  EXPECT_EQ(handles.size(), 0u);
}

TEST(PortHandles, HandleClosedDuringAWriteStaysOpenUntilTheWriteEnds) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  std::string fifo = "/proc/self/fd/" + std::to_string(pipeFds[1]);
  PortHandles handles;
  int h = handles.open(fifo.c_str());
  ASSERT_GE(h, 0);
  std::string data(1 << 20, 'p');  // more than the pipe holds: the write stalls
  std::atomic<int> result{-2};
  std::thread writer([&] { result = handles.write(h, data.data(), data.size(), PortWaits{100, 400}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  handles.close(h);
  EXPECT_EQ(handles.size(), 0u);
  EXPECT_NE(fcntl(h, F_GETFD), -1);  // still the writer's
  EXPECT_EQ(handles.write(h, "x", 1, PortWaits{10, 10}), 0);  // closed for everyone else
  writer.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(fcntl(h, F_GETFD), -1);  // closed by the write's end
  close(pipeFds[0]);
  close(pipeFds[1]);
}

TEST(PortHandles, UnknownHandlesAreNeverTouched) {
  PortHandles handles;
  int fd = open("/dev/null", O_WRONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(handles.write(fd, "x", 1, PortWaits{10, 10}), 0);
  handles.close(fd);
  EXPECT_NE(fcntl(fd, F_GETFD), -1);
  close(fd);
}

}  // namespace
