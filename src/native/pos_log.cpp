#include "pos_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace lm {
namespace native {

std::size_t logTrimCut(const char* data, std::size_t size, std::size_t lines) {
  std::size_t found = 0, cut = 0;
  const char* p = data;
  const char* end = data + size;
  while (found < lines && p < end) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (!nl) break;
    if (nl > data && nl[-1] == '\r') {
      ++found;
      cut = static_cast<std::size_t>(nl - data) + 1;
    }
    p = nl + 1;
  }
  return found == 0 ? size : cut;
}

namespace {

bool truncateTo(int fd, std::size_t size) {
  int rc;
  do rc = ::ftruncate(fd, static_cast<off_t>(size));
  while (rc < 0 && errno == EINTR);
  return rc == 0;
}

// Drops the oldest lines of the open file in place. A failed step leaves the file as it
// was: when the file cannot be shortened after the tail has moved to the front, the
// dropped head (kept aside) and the tail are put back.
void trimInPlace(int fd, std::size_t size) {
  void* view = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) return;
  char* data = static_cast<char*>(view);
  const std::size_t cut = logTrimCut(data, size);
  if (cut == 0 || cut == size) {
    ::munmap(view, size);
    if (cut == size) truncateTo(fd, 0);  // nothing moved: a failure changes nothing
    return;
  }
  std::string head;
  try {
    head.assign(data, cut);
  } catch (...) {
    ::munmap(view, size);
    return;
  }
  std::memmove(data, data + cut, size - cut);
  ::msync(view, size, MS_SYNC);
  if (!truncateTo(fd, size - cut)) {
    std::memmove(data + cut, data, size - cut);
    std::memcpy(data, head.data(), cut);
    ::msync(view, size, MS_SYNC);
  }
  ::munmap(view, size);
}

}  // namespace

int appendToLog(const std::string& path, const void* bytes, std::size_t count) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_SYNC | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && static_cast<std::size_t>(st.st_size) >= kLogTrimSize)
    trimInPlace(fd, static_cast<std::size_t>(st.st_size));

  // The whole entry or nothing: a write cut short (full disk, size limit) is taken back.
  const off_t start = ::lseek(fd, 0, SEEK_END);
  bool written = start >= 0;
  const char* p = static_cast<const char*>(bytes);
  std::size_t done = 0;
  while (written && done < count) {
    ssize_t n = ::write(fd, p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) written = false;
    else done += static_cast<std::size_t>(n);
  }
  if (!written && done > 0) truncateTo(fd, static_cast<std::size_t>(start));
  bool closed = ::close(fd) == 0;
  return written && closed ? 1 : 0;
}

}  // namespace native
}  // namespace lm
