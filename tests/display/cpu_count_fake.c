// A preloaded layer that makes a process see another number of processors:
//   LM_FAKE_CPUS=<n>
// sched_getaffinity (what FFmpeg counts), sysconf(_SC_NPROCESSORS_ONLN / _CONF) and
// get_nprocs / get_nprocs_conf answer n processors (0 to n-1 in the affinity mask); the
// threads still run where the kernel puts them. Without the setting every call reaches the
// C library.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/sysinfo.h>
#include <unistd.h>

static int fakeCount(void) {
  const char* setting = getenv("LM_FAKE_CPUS");
  const int n = setting ? atoi(setting) : 0;
  return n > 0 && n <= CPU_SETSIZE ? n : 0;
}

int sched_getaffinity(pid_t pid, size_t size, cpu_set_t* set) {
  const int n = fakeCount();
  if (n == 0) {
    int (*real)(pid_t, size_t, cpu_set_t*) = (int (*)(pid_t, size_t, cpu_set_t*))dlsym(RTLD_NEXT, "sched_getaffinity");
    if (!real) {
      errno = ENOSYS;
      return -1;
    }
    return real(pid, size, set);
  }
  if (size * 8 < (size_t)n) {
    errno = EINVAL;
    return -1;
  }
  CPU_ZERO_S(size, set);
  for (int i = 0; i < n; ++i) CPU_SET_S(i, size, set);
  return 0;
}

long sysconf(int name) {
  const int n = fakeCount();
  if (n != 0 && (name == _SC_NPROCESSORS_ONLN || name == _SC_NPROCESSORS_CONF)) return n;
  long (*real)(int) = (long (*)(int))dlsym(RTLD_NEXT, "sysconf");
  if (!real) {
    errno = ENOSYS;
    return -1;
  }
  return real(name);
}

int get_nprocs(void) {
  const int n = fakeCount();
  if (n != 0) return n;
  int (*real)(void) = (int (*)(void))dlsym(RTLD_NEXT, "get_nprocs");
  return real ? real() : 1;
}

int get_nprocs_conf(void) {
  const int n = fakeCount();
  if (n != 0) return n;
  int (*real)(void) = (int (*)(void))dlsym(RTLD_NEXT, "get_nprocs_conf");
  return real ? real() : 1;
}
