/*
 * Turns a path into a descriptor that the caller must close.
 */
#include "display/video/media_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lm::display {

int openMediaFile(const std::string& path) {
  struct stat st {};
  int fd = -1;
  // O_NONBLOCK keeps the open itself from waiting if a FIFO has replaced the file since the stat.
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

}  // namespace lm::display
