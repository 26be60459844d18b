#include "usb_ports.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "common/sysfs_root.h"

namespace lm {
namespace native {

std::vector<std::string> usbPrinterPaths() {
  const std::string classDir = lm::sysfsRoot() + "/class/usbmisc";
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(classDir.c_str()), closedir);
  if (!dir) return {};
  while (dirent* e = readdir(dir.get())) {
    if (strncmp(e->d_name, "lp", 2) == 0) names.emplace_back(e->d_name);
  }
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return strverscmp(a.c_str(), b.c_str()) < 0; });
  std::vector<std::string> paths;
  for (const std::string& name : names) {
    std::string devName = "usb/" + name;
    std::ifstream uevent(classDir + "/" + name + "/uevent");
    for (std::string line; std::getline(uevent, line);) {
      if (line.rfind("DEVNAME=", 0) == 0 && line.size() > 8) devName = line.substr(8);
    }
    paths.push_back(devName[0] == '/' ? devName : "/dev/" + devName);
  }
  return paths;
}

std::string joinPaths(const std::vector<std::string>& paths) {
  std::string out;
  for (const std::string& p : paths) {
    if (!out.empty()) out += ',';
    out += p;
  }
  return out;
}

int openPort(const char* path) {
  if (!path || !*path) return -1;
  int fd = ::open(path, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int writePort(int fd, const void* bytes, std::size_t count, const PortWaits& waits) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto* data = static_cast<const unsigned char*>(bytes);
  std::size_t done = 0;
  bool pending = false;
  while (done < count) {
    ssize_t n = ::write(fd, data + done, count - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      pending = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      // The write failed: the caller learns it once the short wait has run out.
      if (!pending) std::this_thread::sleep_until(start + std::chrono::milliseconds(waits.immediateMs));
      return 0;
    }
    pending = true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    start + std::chrono::milliseconds(waits.pendingMs) - Clock::now())
                    .count();
    if (left <= 0) return 0;
    pollfd p{fd, POLLOUT, 0};
    int rc = ::poll(&p, 1, static_cast<int>(left));
    if (rc < 0 && errno != EINTR) return -1;
    if (rc > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return 0;
  }
  return 1;
}

PortHandles::~PortHandles() {
  for (const auto& h : handles_) ::close(h.first);
}

int PortHandles::open(const char* path) {
  int fd = openPort(path);
  if (fd < 0) return -1;
  std::lock_guard<std::mutex> lock(mutex_);
  bool added = false;
  try {
    // Only a descriptor the host closed behind the library's back can still be listed.
    added = handles_.emplace(fd, Entry{}).second;
  } catch (...) {
  }
  if (!added) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int PortHandles::write(int handle, const void* bytes, std::size_t count, const PortWaits& waits) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = handles_.find(handle);
    if (it == handles_.end() || it->second.closed) {
      handle = -1;
    } else {
      ++it->second.writers;
    }
  }
  if (handle == -1) return writePort(-1, nullptr, 1, waits);
  int result = writePort(handle, bytes, count, waits);
  release(handle);
  return result;
}

void PortHandles::release(int handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = handles_.find(handle);
  if (--it->second.writers == 0 && it->second.closed) {
    ::close(handle);
    handles_.erase(it);
  }
}

void PortHandles::close(int handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = handles_.find(handle);
  if (it == handles_.end() || it->second.closed) return;
  if (it->second.writers > 0) {
    it->second.closed = true;  // the last write closes it
    return;
  }
  ::close(handle);
  handles_.erase(it);
}

std::size_t PortHandles::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t n = 0;
  for (const auto& h : handles_) n += h.second.closed ? 0 : 1;
  return n;
}

PortHandles& portHandles() {
  // Never destroyed: the host may still call in while the process ends.
  static PortHandles* handles = new PortHandles;
  return *handles;
}

}  // namespace native
}  // namespace lm
