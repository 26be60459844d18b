#include "common/download_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace lm {

int openDownloadTarget(const std::string& path, bool keepContent) {
  return openDownloadTargetAt(AT_FDCWD, path, keepContent);
}

int openDownloadTargetAt(int dirFd, const std::string& path, bool keepContent) {
  if (path.empty() || path.find('\0') != std::string::npos) return errno = EINVAL, -1;
  struct stat st {};
  // Something other than a file or a link is left alone and never opened (a device or
  // a FIFO could act on the open itself).
  if (::fstatat(dirFd, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
    return errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL, -1;
  for (int round = 0; round < 2; ++round) {
    // The second round creates the replacement afresh: a name planted again in between
    // is not opened either.
    const int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | (round ? O_EXCL : 0);
    int fd = ::openat(dirFd, path.c_str(), flags, 0644);
    if (fd < 0) {
      // ELOOP: the name is a symbolic link (O_NOFOLLOW).
      if (errno != ELOOP || round > 0 || ::unlinkat(dirFd, path.c_str(), 0) != 0) return -1;
      continue;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return errno = EINVAL, -1;
    }
    if (st.st_nlink > 1) {
      // Another name shares this file: writing would change that one too.
      ::close(fd);
      if (round > 0 || ::unlinkat(dirFd, path.c_str(), 0) != 0) return -1;
      continue;
    }
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 || (!keepContent && ::ftruncate(fd, 0) != 0)) {
      const int saved = errno;
      ::close(fd);
      return errno = saved, -1;
    }
    return fd;
  }
  return errno = ELOOP, -1;
}

}  // namespace lm
