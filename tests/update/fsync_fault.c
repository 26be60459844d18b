// A preloaded layer that makes one chosen flush or rename fail as a failing disk does.
//   LM_FSYNC_FAIL=<pattern>[#n]
// The n-th (default first) fsync or fdatasync of a descriptor whose path (as
// /proc/self/fd shows it) matches the fnmatch pattern answers EIO, and the layer says so on
// stderr ("fsync fault: <path>").
//   LM_RENAME_FAIL=<pattern>[#n]
// The n-th (default first) rename, renameat or renameat2 whose target path (a relative
// one joined to its folder's path) matches the pattern answers EIO ("rename fault:
// <path>"). Every other call reaches the kernel.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static int gMatches, gRenameMatches;

// True when path is the nth match of the pattern in the setting name (counted in count).
static int nthMatch(const char* name, const char* path, int* count, const char* what) {
  const char* setting = getenv(name);
  if (setting == NULL || *setting == '\0') return 0;
  char pattern[4096];
  snprintf(pattern, sizeof pattern, "%s", setting);
  int nth = 1;
  char* mark = strrchr(pattern, '#');
  if (mark != NULL) {
    *mark = '\0';
    nth = atoi(mark + 1);
  }
  if (fnmatch(pattern, path, 0) != 0) return 0;
  if (__atomic_add_fetch(count, 1, __ATOMIC_SEQ_CST) != nth) return 0;
  char line[4200];
  int len = snprintf(line, sizeof line, "%s fault: %s\n", what, path);
  if (len > 0) (void)!write(2, line, (size_t)len < sizeof line ? (size_t)len : sizeof line - 1);
  return 1;
}

static int failRename(int dirFd, const char* to) {
  const char* setting = getenv("LM_RENAME_FAIL");
  if (setting == NULL || *setting == '\0') return 0;
  char path[8192];
  if (to[0] == '/' || dirFd == AT_FDCWD) {
    if (to[0] == '/' || getcwd(path, 4096) == NULL) path[0] = '\0';
    else strcat(path, "/");
    strncat(path, to, sizeof path - strlen(path) - 1);
  } else {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dirFd);
    ssize_t n = readlink(link, path, 4095);
    if (n <= 0) return 0;
    path[n] = '\0';
    strcat(path, "/");
    strncat(path, to, sizeof path - strlen(path) - 1);
  }
  return nthMatch("LM_RENAME_FAIL", path, &gRenameMatches, "rename");
}

int rename(const char* from, const char* to) {
  if (failRename(AT_FDCWD, to)) {
    errno = EIO;
    return -1;
  }
  return (int)syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  if (failRename(toDir, to)) {
    errno = EIO;
    return -1;
  }
  return (int)syscall(SYS_renameat2, fromDir, from, toDir, to, 0);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
  if (failRename(toDir, to)) {
    errno = EIO;
    return -1;
  }
  return (int)syscall(SYS_renameat2, fromDir, from, toDir, to, flags);
}

static int failHere(int fd) {
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  return nthMatch("LM_FSYNC_FAIL", path, &gMatches, "fsync");
}

int fsync(int fd) {
  if (failHere(fd)) {
    errno = EIO;
    return -1;
  }
  return (int)syscall(SYS_fsync, fd);
}

int fdatasync(int fd) {
  if (failHere(fd)) {
    errno = EIO;
    return -1;
  }
  return (int)syscall(SYS_fdatasync, fd);
}
