// Test program: installs the crash handler and then fails in the way its second
// argument names. Usage: crash_probe <dump file name> <mode>
// Built a second time as crash_probe_host, a program without our code that loads it as
// a module from "webext/" (as WebKit's web process loads our extension) and installs
// the handler through it.
#include <dlfcn.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/crash_handler.h"
#include "probe_lib.h"

namespace {

#ifdef PROBE_HOST
bool (*installCrashHandler)(const char*) = nullptr;
void (*prepareThreadForCrashes)() = nullptr;

bool loadModule() {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return false;
  std::string path(exe, static_cast<size_t>(n));
  path = path.substr(0, path.rfind('/')) + "/webext/libcrash_probe_module.so";
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) return false;
  installCrashHandler = reinterpret_cast<bool (*)(const char*)>(dlsym(module, "probe_module_install"));
  prepareThreadForCrashes = reinterpret_cast<void (*)()>(dlsym(module, "probe_module_prepare_thread"));
  return installCrashHandler && prepareThreadForCrashes;
}
#else
using lm::installCrashHandler;
using lm::prepareThreadForCrashes;
bool loadModule() { return true; }
#endif

void say(const std::string& text) {
  std::string line = text + "\n";
  (void)!write(STDOUT_FILENO, line.data(), line.size());
}

void sayThread() { say("tid " + std::to_string(syscall(SYS_gettid))); }

void nullWrite() {
  sayThread();
  *static_cast<volatile int*>(nullptr) = 1;
}

volatile int g_depthLimit = 1 << 30;

__attribute__((noinline)) int recurse(int depth) {
  if (depth > g_depthLimit) return 0;
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  return recurse(depth + 1) + frame[0];
}

void overflow() {
  sayThread();
  say(std::to_string(recurse(0)));
}

bool passthrough() {
  // Signals we do not guard reach the kernel as before.
  static std::atomic<int> got{0};
  struct sigaction usr {};
  usr.sa_handler = [](int) { got = 1; };
  if (sigaction(SIGUSR1, &usr, nullptr) != 0 || raise(SIGUSR1) != 0 || got != 1) return say("SIGUSR1 not delivered"), false;
  struct sigaction back {};
  if (sigaction(SIGUSR1, nullptr, &back) != 0 || back.sa_handler != usr.sa_handler) return say("SIGUSR1 not read back"), false;
  errno = 0;
  if (sigaction(32, &usr, nullptr) != -1 || errno != EINVAL) return say("signal 32 accepted"), false;
  if (sigaction(0, nullptr, &back) != -1 || sigaction(65, nullptr, &back) != -1) return say("bad number accepted"), false;
  // A guarded signal reports what libraries installed, never our handler.
  struct sigaction seen {};
  if (sigaction(SIGSEGV, nullptr, &seen) != 0 || seen.sa_handler != SIG_DFL) return say("SIGSEGV not SIG_DFL at first"), false;
  auto h1 = [](int) {};
  if (signal(SIGSEGV, h1) != SIG_DFL) return say("signal() did not report SIG_DFL"), false;
  if (signal(SIGSEGV, SIG_DFL) != h1) return say("signal() did not report the library's handler"), false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[2];
  if (mode == "early-report" && probe_install_handler(kProbeReport) != 0) return 3;
  if (!loadModule()) return 6;
  installCrashHandler(argv[1]);
  say("ready");

  if (mode == "two-copies") {
    // A module with its own copy of the handler, loaded after ours, stands aside.
#ifndef PROBE_HOST
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string path(exe, n > 0 ? static_cast<size_t>(n) : 0);
    path = path.substr(0, path.rfind('/')) + "/webext/libcrash_probe_module.so";
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto install = module ? reinterpret_cast<bool (*)(const char*)>(dlsym(module, "probe_module_install")) : nullptr;
    if (!install || install("Other.dmp")) return 7;
#endif
    if (probe_install_handler(kProbeReport) != 0) return 3;
    nullWrite();
  } else if (mode == "late-report" || mode == "early-report" || mode == "late-signal" || mode == "late-resetting") {
    if (mode != "early-report" &&
        probe_install_handler(mode == "late-signal"      ? kProbeReportSignal
                              : mode == "late-resetting" ? kProbeResetting
                                                         : kProbeReport) != 0)
      return 3;
    nullWrite();
  } else if (mode == "late-skipping") {
    if (probe_install_handler(kProbeSkipping) != 0) return 3;
    asm volatile("movl $1, (%%rax)" : : "a"(nullptr) : "memory");  // c7 00 01 00 00 00
    say("survived");
    return 0;
  } else if (mode == "late-faulting") {
    if (probe_install_handler(kProbeFaulting) != 0) return 3;
    nullWrite();
  } else if (mode == "late-jumping") {
    // A library that recovers from faults by jumping out of its handler, twice.
    if (probe_install_handler(kProbeJumping) != 0) return 3;
    for (volatile int i = 0; i < 2; i = i + 1) {
      if (sigsetjmp(*probe_jump_target(), 1) == 0) *static_cast<volatile int*>(nullptr) = 1;
    }
    say("survived");
    return 0;
  } else if (mode == "late-repairing") {
    if (probe_install_handler(kProbeRepairing) != 0) return 3;
    *static_cast<volatile int*>(probe_guarded_page()) = 1;
    say("survived");
    return 0;
  } else if (mode == "null-write") {
    nullWrite();
  } else if (mode == "wait") {
    for (;;) pause();
  } else if (mode == "abort") {
    sayThread();
    abort();
  } else if (mode == "trap") {
    sayThread();
    asm volatile("int3");
  } else if (mode == "ill") {
    sayThread();
    asm volatile("ud2");
  } else if (mode == "fpe") {
    sayThread();
    volatile int seven = 7, zero = 0;
    say(std::to_string(seven / zero));
  } else if (mode == "raise-sys") {
    sayThread();
    raise(SIGSYS);
  } else if (mode == "overflow") {
    overflow();
  } else if (mode == "thread-null-write") {
    std::thread(nullWrite).join();
  } else if (mode == "thread-overflow") {
    std::thread([] {
      prepareThreadForCrashes();
      overflow();
    }).join();
  } else if (mode == "concurrent") {
    std::atomic<int> waiting{8};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&] {
        --waiting;
        while (waiting > 0) {
        }
        *static_cast<volatile int*>(nullptr) = 1;
      });
    for (auto& t : threads) t.join();
#ifndef PROBE_HOST
  } else if (mode.rfind("orphan-", 0) == 0 || mode.rfind("child-", 0) == 0) {
    // A helper process as WebKit's web process is one: it fails (trap, abort or
    // null-write) once its parent has gone (orphan-*) or while its parent waits for it
    // (child-*, whose exit status the parent passes on).
    const bool orphan = mode[0] == 'o';
    const std::string how = mode.substr(mode.find('-') + 1);
    const pid_t parent = getpid();
    int ready[2];
    if (pipe(ready) != 0) return 8;
    const pid_t child = fork();
    if (child < 0) return 8;
    if (child == 0) {
      lm::endWithoutDumpOnceOrphaned();  // while the parent waits for this
      close(ready[1]);
      if (orphan)
        while (getppid() == parent) usleep(1000);
      if (how == "trap") asm volatile("int3");
      if (how == "abort") abort();
      if (how == "null-write") nullWrite();
      _exit(5);
    }
    close(ready[1]);
    char none;
    (void)!read(ready[0], &none, 1);
    if (orphan) return 0;
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 9;
#endif
  } else if (mode == "passthrough") {
    if (!passthrough()) return 4;
    say("passthrough ok");
    return 0;
  }
  say("still running");
  return 5;
}
