/*
 * Supports native device tests with a loaded copy of the installed libraries, redirected process
 * output and a pseudo-terminal that plays a scripted device. The library handle depends on a
 * folder filled on first use, and both that folder and each capture's files come from tempFolder,
 * which records them for removal when the test run ends. The fake device answers on its own thread
 * between play and stop, and stop hands back what it received.
 */
#include "device_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace devices {
namespace {

std::vector<std::string>& tempFolders() {
  static std::vector<std::string> folders;
  return folders;
}

class Cleanup : public ::testing::Environment {
 public:
  void TearDown() override {
    // The library stays loaded, as in the hosts; only the folders go.
    for (const auto& f : tempFolders()) system(("rm -rf '" + f + "'").c_str());
  }
};
// GoogleTest takes ownership of the environment and deletes it, so nothing here may free this
// pointer.
const auto* g_cleanup = ::testing::AddGlobalTestEnvironment(new Cleanup);

const char* const kLibraries[] = {"libnative.so", "libDhScalePluNet.so", "libAclasSDK.so", "libMTScaleAPI.so"};

}  // namespace

std::string installDir() { return LM_TEST_INSTALL_DIR; }

const std::string& folder() {
  static const std::string f = [] {
    std::string dir = tempFolder("native_devices");
    for (const char* lib : kLibraries) {
      EXPECT_TRUE(copyFile(installDir() + "/" + lib, dir + lib)) << "install the build first: " << lib;
    }
    return dir;
  }();
  return f;
}

void* library() {
  static void* handle = [] {
    void* h = dlopen((folder() + "libnative.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(h, nullptr) << dlerror();
    return h;
  }();
  return handle;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The result ends in a slash so callers can append a file name directly, while the recorded entry
// has none. On failure it returns an empty string and records nothing.
std::string tempFolder(const char* stem) {
  std::string tmpl = std::string("/tmp/") + stem + ".XXXXXX";
  if (!mkdtemp(tmpl.data())) return {};
  tempFolders().push_back(tmpl);
  return tmpl + "/";
}

bool copyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  if (!in) return false;
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  return static_cast<bool>(out);
}

OutputCapture::OutputCapture() {
  // Text buffered before the capture must reach the original streams, not the capture files.
  fflush(stdout);
  fflush(stderr);
  const std::string dir = tempFolder("native_capture");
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
  // out, err and the destructor all end the capture, so repeated calls must not restore
  // descriptors that are already closed.
  if (done_) return;
  done_ = true;
  // Flush while 1 and 2 still point at the files, or the last buffered text would miss the
  // capture.
  fflush(stdout);
  fflush(stderr);
  dup2(savedOut_, 1);
  dup2(savedErr_, 2);
  close(savedOut_);
  close(savedErr_);
  out_ = readFile(outPath_);
  err_ = readFile(errPath_);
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
  // Joining the previous thread first lets the state below be reset without a race.
  stop();
  stopping_ = false;
  received_.clear();
  thread_ = std::thread([this, steps = std::move(steps)]() mutable { run(std::move(steps)); });
}

std::string FakeSerialDevice::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  return received_;
}

void FakeSerialDevice::run(std::vector<Step> steps) {
  std::size_t step = 0;
  std::size_t searched = 0;
  while (!stopping_) {
    pollfd p{master_, POLLIN, 0};
    // The 10 ms timeout lets the loop notice stopping_ even when no data arrives.
    const int ready = poll(&p, 1, 10);
    if (ready > 0 && (p.revents & POLLIN)) {
      char buf[256];
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n > 0) received_.append(buf, static_cast<std::size_t>(n));
    } else if (ready > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // no slave open yet or any more
    }
    while (step < steps.size()) {
      // Each awaited byte is consumed once, in step order, and other bytes are skipped. With "xAB"
      // received and steps awaiting A then B, A matches at 1, the search resumes at 2, and both
      // answers go out in one pass.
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
