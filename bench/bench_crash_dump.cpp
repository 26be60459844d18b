// Writing a minidump of this process: registers, the thread's stack, /proc/self/maps
// twice (stack bounds, module list) and its text, into a file in /tmp.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/minidump_writer.h"

static void BM_WriteMinidump(benchmark::State& state) {
  lm::MinidumpSystemFacts facts;
  lm::collectMinidumpSystemFacts(&facts);
  char path[] = "/tmp/bench_crash_dump.XXXXXX";
  int fd = mkstemp(path);
  ucontext_t uc;
  getcontext(&uc);
  lm::MinidumpCrash crash;
  crash.signo = SIGSEGV;
  crash.code = SEGV_MAPERR;
  crash.threadId = static_cast<pid_t>(syscall(SYS_gettid));
  crash.context = &uc;
  off_t size = 0;
  for (auto _ : state) {
    if (ftruncate(fd, 0) != 0 || !lm::writeMinidump(fd, crash, facts)) state.SkipWithError("write failed");
    size = lseek(fd, 0, SEEK_END);
  }
  state.counters["bytes"] = static_cast<double>(size);
  close(fd);
  unlink(path);
}
BENCHMARK(BM_WriteMinidump)->Unit(benchmark::kMicrosecond);
