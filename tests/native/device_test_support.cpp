/*
 * Redirects the process's output into files and plays a serial device on the master side of a
 * pseudo-terminal, so tests can check what was printed and what was sent. Captures keep their
 * files in scratch folders, which are recorded in one list and removed by a global test
 * environment at the end. The player thread and the test share the received bytes under a mutex,
 * and an atomic flag ends the thread.
 */
#include "device_test_support.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>

#include "native_harness.h"

namespace devices {
namespace {

std::vector<std::string>& tempFolders() {
  static std::vector<std::string> folders;
  return folders;
}

class Cleanup : public ::testing::Environment {
 public:
  void TearDown() override {
    for (const auto& f : tempFolders()) system(("rm -rf '" + f + "'").c_str());
  }
};
// googletest takes ownership of the environment, so nothing here deletes it. Registration happens
// during static initialisation, before the tests run.
const auto* g_cleanup = ::testing::AddGlobalTestEnvironment(new Cleanup);

}  // namespace

std::string scratchFolder(const char* stem) {
  std::string tmpl = std::string("/tmp/") + stem + ".XXXXXX";
  // mkdtemp replaces the X characters in place, so tmpl then holds the real name. On failure the
  // caller gets an empty string and nothing is recorded for removal.
  if (!mkdtemp(tmpl.data())) return {};
  tempFolders().push_back(tmpl);
  return tmpl + "/";
}

int ttyBaudRate(int fd) {
  // termios2 carries the speed as a plain number, so there is no B9600-style constant to translate
  // back.
  struct termios2 tio {};
  return ioctl(fd, TCGETS2, &tio) == 0 ? static_cast<int>(tio.c_ospeed) : -1;
}

OutputCapture::OutputCapture() {
  // Text still buffered from before the capture must reach the old output first, or it would end
  // up in the capture files.
  fflush(stdout);
  fflush(stderr);
  const std::string dir = scratchFolder("native_capture");
  outPath_ = dir + "out";
  errPath_ = dir + "err";
  int o = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int e = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  savedOut_ = dup(1);
  savedErr_ = dup(2);
  dup2(o, 1);
  dup2(e, 2);
  close(o);
  close(e);
}

OutputCapture::~OutputCapture() { finish(); }

void OutputCapture::finish() {
  if (done_) return;
  done_ = true;
  // The reverse order matters here: buffered text belongs to the capture, so it is flushed before
  // the old descriptors return.
  fflush(stdout);
  fflush(stderr);
  dup2(savedOut_, 1);
  dup2(savedErr_, 2);
  close(savedOut_);
  close(savedErr_);
  out_ = harness::readFile(outPath_);
  err_ = harness::readFile(errPath_);
}

std::string OutputCapture::out() {
  finish();
  return out_;
}

std::string OutputCapture::err() {
  finish();
  return err_;
}

FakeSerialDevice::FakeSerialDevice() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  EXPECT_GE(master_, 0);
  EXPECT_EQ(grantpt(master_), 0);
  EXPECT_EQ(unlockpt(master_), 0);
  char name[128] = {};
  EXPECT_EQ(ptsname_r(master_, name, sizeof name), 0);
  slavePath_ = name;
}

FakeSerialDevice::~FakeSerialDevice() {
  stop();
  if (master_ >= 0) close(master_);
}

void FakeSerialDevice::play(std::vector<Step> steps) {
  // The old thread must be joined first: assigning to a joinable std::thread terminates the
  // program, and two players would compete for the same bytes.
  stop();
  stopping_ = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
  }
  thread_ = std::thread([this, steps = std::move(steps)]() mutable { run(std::move(steps)); });
}

std::string FakeSerialDevice::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

bool FakeSerialDevice::waitForBytes(std::size_t count, int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (received_.size() >= count) return true;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void FakeSerialDevice::run(std::vector<Step> steps) {
  std::size_t step = 0;
  // Bytes before this position have already triggered a step. Two steps that await the same byte
  // therefore need it twice.
  std::size_t searched = 0;
  while (!stopping_) {
    pollfd p{master_, POLLIN, 0};
    // The 10 ms timeout bounds how long stop() waits for the loop to notice the flag.
    const int ready = poll(&p, 1, 10);
    if (ready > 0 && (p.revents & POLLIN)) {
      char buf[256];
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.append(buf, static_cast<std::size_t>(n));
      }
    } else if (ready > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // no slave open yet or any more
    }
    std::lock_guard<std::mutex> lock(mutex_);
    while (step < steps.size()) {
      const auto at = received_.find(static_cast<char>(steps[step].await), searched);
      if (at == std::string::npos) break;
      searched = at + 1;
      const std::string& answer = steps[step].answer;
      if (!answer.empty() && write(master_, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size()))
        ADD_FAILURE() << "device answer not written";
      ++step;
    }
  }
}

}  // namespace devices
