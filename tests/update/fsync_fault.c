// A preloaded layer that makes one chosen flush fail as a failing disk does.
//   LM_FSYNC_FAIL=<pattern>[#n]
// The n-th (default first) fsync or fdatasync of a descriptor whose path (as
// /proc/self/fd shows it) matches the fnmatch pattern answers EIO, and the layer says so on
// stderr ("fsync fault: <path>"). Every other call reaches the kernel.
#define _GNU_SOURCE
#include <errno.h>
#include <fnmatch.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static int gMatches;

static int failHere(int fd) {
  const char* setting = getenv("LM_FSYNC_FAIL");
  if (setting == NULL || *setting == '\0') return 0;
  char pattern[4096];
  snprintf(pattern, sizeof pattern, "%s", setting);
  int nth = 1;
  char* mark = strrchr(pattern, '#');
  if (mark != NULL) {
    *mark = '\0';
    nth = atoi(mark + 1);
  }
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  if (fnmatch(pattern, path, 0) != 0) return 0;
  if (__atomic_add_fetch(&gMatches, 1, __ATOMIC_SEQ_CST) != nth) return 0;
  char line[4200];
  int len = snprintf(line, sizeof line, "fsync fault: %s\n", path);
  if (len > 0) (void)!write(2, line, (size_t)len < sizeof line ? (size_t)len : sizeof line - 1);
  return 1;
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
