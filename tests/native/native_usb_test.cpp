// USB printer ports through the loaded library, against a fake sysfs tree whose
// printer class devices are pseudo-terminals.
#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>

#include "native_harness.h"

using namespace harness;

namespace {

using CreateFile = int (*)(const char*);
using WriteFile = int (*)(int, const void*, int);
using CloseHandle = void (*)(int);

// The count includes ".", ".." and the descriptor opendir itself uses, so it is too high by a
// constant. Only the difference between two calls means something.
int openDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

// Uses the steady clock, so a change of the system time cannot disturb the timing checks.
// Fractions are cut off: 949.9 ms counts as 949.
long long msSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

class NativeUsb : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tempFolder("native_sysfs");
    setenv("LM_SYSFS_ROOT", root_.c_str(), 1);
    for (auto& p : ptys_) {
      ASSERT_EQ(openpty(&p.master, &p.slave, nullptr, nullptr, nullptr), 0);
      char name[64];
      ASSERT_EQ(ttyname_r(p.slave, name, sizeof name), 0);
      p.path = name;
    }
  }
  void TearDown() override {
    unsetenv("LM_SYSFS_ROOT");
    run("rm -rf '" + root_ + "'");
    for (auto& p : ptys_) {
      close(p.master);
      close(p.slave);
    }
  }
  // Lists a printer class device whose node is the given /dev path.
  void addPrinter(const std::string& name, const std::string& devPath) {
    // root_ is joined without a separator, so it has to end in a slash already.
    std::string dir = root_ + "class/usbmisc/" + name;
    ASSERT_EQ(run("mkdir -p '" + dir + "'"), 0);
    // A uevent gives DEVNAME relative to /dev, so the five characters of "/dev/" are cut off:
    // "/dev/pts/3" becomes "pts/3". A path with another prefix would be mangled.
    writeFile(dir + "/uevent", "MAJOR=180\nMINOR=0\nDEVNAME=" + devPath.substr(5) + "\n");
  }
  // Reads what is waiting on the master. Non-blocking mode ends the loop once nothing is left,
  // where a blocking read would hang; the old flags are restored afterwards.
  std::string drain(int master) {
    std::string got;
    char buf[4096];
    int flags = fcntl(master, F_GETFL);
    fcntl(master, F_SETFL, flags | O_NONBLOCK);
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    fcntl(master, F_SETFL, flags);
    return got;
  }

  // The fixture keeps its own slave descriptor open. Otherwise the library closing its handle
  // would hang up the terminal, and later reads from the master could fail.
  struct Pty {
    int master = -1, slave = -1;
    std::string path;
  } ptys_[2];
  std::string root_;
};

TEST_F(NativeUsb, ListsPortsJoinedByComma) {
  auto getUsbPort = fn<char* (*)()>("getUsbPort");
  EXPECT_EQ(take(getUsbPort()), "<null>");
  // lp1 is added before lp0, so the expected result shows that the list does not follow the order
  // of creation.
  addPrinter("lp1", ptys_[1].path);
  addPrinter("lp0", ptys_[0].path);
  EXPECT_EQ(take(getUsbPort()), ptys_[0].path + "," + ptys_[1].path);
}

TEST_F(NativeUsb, OpenWriteClose) {
  auto createFile = fn<CreateFile>("createFile");
  auto writeFile = fn<WriteFile>("writeFile");
  auto closeHandle = fn<CloseHandle>("closeHandle");
  termios raw{};
  ASSERT_EQ(tcgetattr(ptys_[0].slave, &raw), 0);
  // Raw mode turns off output processing, which would otherwise turn "\n" into "\r\n" and break
  // the byte comparison. The settings belong to the terminal, so they also hold for the library's
  // own descriptor.
  cfmakeraw(&raw);
  ASSERT_EQ(tcsetattr(ptys_[0].slave, TCSANOW, &raw), 0);

  EXPECT_EQ(createFile(""), -1);
  EXPECT_EQ(createFile("/dev/usb/lp-made-up"), -1);
  EXPECT_EQ(createFile("/etc/hostname"), -1);

  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(writeFile(-1, "x", 1), 0);
  // A handle of -1 must fail at once, unlike the closed handle below, which is given about a
  // second.
  EXPECT_LT(msSince(t0), 100);

  int h = createFile(ptys_[0].path.c_str());
  ASSERT_NE(h, -1);
  EXPECT_EQ(writeFile(h, "", 0), 1);
  const char receipt[] = "\x1b@Total 12.50\r\n\x1d" "V\x01";
  // The size is passed explicitly, minus one to leave out the literal's terminating NUL.
  EXPECT_EQ(writeFile(h, receipt, sizeof receipt - 1), 1);
  EXPECT_EQ(drain(ptys_[0].master), std::string(receipt, sizeof receipt - 1));
  closeHandle(h);
  // A closed handle is dead: writing to it fails after the short wait.
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(writeFile(h, "x", 1), 0);
  // The limit leaves 50 ms of tolerance below a full second.
  EXPECT_GE(msSince(t0), 950);
}

TEST_F(NativeUsb, StalledWriteAnswersZeroAfterSixSecondsAndPortReopens) {
  auto createFile = fn<CreateFile>("createFile");
  auto writeFile = fn<WriteFile>("writeFile");
  auto closeHandle = fn<CloseHandle>("closeHandle");
  int h = createFile(ptys_[1].path.c_str());
  ASSERT_NE(h, -1);
  std::string data(1 << 20, 'p');  // far more than the terminal buffers; nobody reads
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(writeFile(h, data.data(), static_cast<int>(data.size())), 0);
  long long ms = msSince(t0);
  EXPECT_GE(ms, 5950);
  EXPECT_LT(ms, 7000);
  closeHandle(h);
  // Discards what the stalled write left queued, and the drain then empties the master side.
  // Without room in the terminal, the short write after reopening could stall as well.
  tcflush(ptys_[1].slave, TCIOFLUSH);
  drain(ptys_[1].master);
  int again = createFile(ptys_[1].path.c_str());
  EXPECT_NE(again, -1);
  EXPECT_EQ(writeFile(again, "ok", 2), 1);
  closeHandle(again);
}

TEST_F(NativeUsb, ManyWritesLeaveNothingBehind) {
  auto createFile = fn<CreateFile>("createFile");
  auto writeFile = fn<WriteFile>("writeFile");
  auto closeHandle = fn<CloseHandle>("closeHandle");
  // Taken after the exports are looked up, so descriptors opened by loading the library are not
  // counted as leaks.
  const int before = openDescriptors();
  for (int round = 0; round < 50; ++round) {
    int h = createFile(ptys_[0].path.c_str());
    ASSERT_NE(h, -1);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(writeFile(h, "line\r\n", 6), 1);
    closeHandle(h);
    // Each round writes 240 bytes. Emptying the terminal every time keeps its buffer from filling
    // up and stalling a later write.
    drain(ptys_[0].master);
  }
  // A descriptor lost per open would show as a difference of 50, one lost per write as 2,000.
  EXPECT_EQ(openDescriptors(), before);
}

TEST_F(NativeUsb, ForeignDescriptorsAreNotTouched) {
  auto writeFile = fn<WriteFile>("writeFile");
  auto closeHandle = fn<CloseHandle>("closeHandle");
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  closeHandle(pipeFds[1]);  // not a handle of the library
  // The pipe still accepts a byte, which proves that closeHandle did not close a descriptor it had
  // not handed out.
  EXPECT_EQ(write(pipeFds[1], "x", 1), 1);
  // The descriptor is open and writable, so the 0 can only mean that the library refuses numbers
  // it did not issue.
  EXPECT_EQ(writeFile(pipeFds[1], "y", 1), 0);
  char c = 0;
  EXPECT_EQ(read(pipeFds[0], &c, 1), 1);
  EXPECT_EQ(c, 'x');
  close(pipeFds[0]);
  close(pipeFds[1]);
}
}  // namespace
