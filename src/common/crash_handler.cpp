#include "crash_handler.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "debug_log.h"
#include "minidump_writer.h"
#include "program_folder.h"

namespace lm {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP};
constexpr int kSignalLimit = 65;  // kernel signals are 1..64
constexpr unsigned long kSaRestorer = 0x04000000;
constexpr char kFatalText[] = "Fatal Error\n";

// struct sigaction as the rt_sigaction system call takes it on x86-64.
struct KernelSigaction {
  void* handler;
  unsigned long flags;
  void (*restorer)();
  uint64_t mask;
};

char g_dumpPath[kMaxPath];  // empty: no dump
MinidumpSystemFacts g_facts;
bool g_installed = false;
bool g_standingAside = false;  // another copy of this code handles the process
bool g_guarded[kSignalLimit];
void (*g_restorer)() = nullptr;           // libc's sigreturn trampoline
std::atomic<pid_t> g_dumpingThread{0};    // the thread that writes the dump
std::atomic<pid_t> g_programParent{0};    // endWithoutDumpOnceOrphaned: the parent at that call

// The disposition libraries asked for, per guarded signal. Written in normal context
// with every signal blocked, read in the handler; a sequence count keeps reads whole.
struct Slot {
  std::atomic<unsigned> sequence{0};
  struct sigaction action;
};
Slot g_slots[kSignalLimit];
std::atomic_flag g_slotWriter = ATOMIC_FLAG_INIT;

long blockAll(sigset_t* old) {
  sigset_t all;
  sigfillset(&all);
  return syscall(SYS_rt_sigprocmask, SIG_BLOCK, &all, old, sizeof(uint64_t));
}

void restoreMask(const sigset_t* old) { syscall(SYS_rt_sigprocmask, SIG_SETMASK, old, nullptr, sizeof(uint64_t)); }

void writeSlot(int sig, const struct sigaction& action) {
  sigset_t old;
  blockAll(&old);
  while (g_slotWriter.test_and_set(std::memory_order_acquire)) {
  }
  Slot& s = g_slots[sig];
  s.sequence.fetch_add(1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  std::memcpy(&s.action, &action, sizeof action);
  std::atomic_thread_fence(std::memory_order_release);
  s.sequence.fetch_add(1, std::memory_order_release);
  g_slotWriter.clear(std::memory_order_release);
  restoreMask(&old);
}

void readSlot(int sig, struct sigaction& out) {
  Slot& s = g_slots[sig];
  for (int attempt = 0; attempt < 1000; ++attempt) {
    unsigned before = s.sequence.load(std::memory_order_acquire);
    if (before & 1) continue;
    std::memcpy(&out, &s.action, sizeof out);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (s.sequence.load(std::memory_order_relaxed) == before) return;
  }
  std::memcpy(&out, &s.action, sizeof out);
}

// What glibc's sigaction does, for the signals we do not guard.
int kernelSigaction(int sig, const struct sigaction* act, struct sigaction* oact) {
  KernelSigaction k{}, ko{};
  if (act) {
    k.handler = reinterpret_cast<void*>(act->sa_handler);
    k.flags = static_cast<unsigned long>(act->sa_flags) | kSaRestorer;
    k.restorer = g_restorer;
    std::memcpy(&k.mask, &act->sa_mask, sizeof k.mask);
  }
  if (syscall(SYS_rt_sigaction, sig, act ? &k : nullptr, oact ? &ko : nullptr, sizeof k.mask) != 0) return -1;
  if (oact) {
    std::memset(oact, 0, sizeof *oact);
    oact->sa_handler = reinterpret_cast<sighandler_t>(ko.handler);
    oact->sa_flags = static_cast<int>(ko.flags);
    oact->sa_restorer = ko.restorer;
    std::memcpy(&oact->sa_mask, &ko.mask, sizeof ko.mask);
  }
  return 0;
}

void onFatalSignal(int sig, siginfo_t* info, void* context);

// Stands in for libc's sigaction once installed.
int guardedSigaction(int sig, const struct sigaction* act, struct sigaction* oact) {
  // glibc refuses its two internal signals (32, 33) as well.
  if (sig < 1 || sig >= kSignalLimit || sig == 32 || sig == 33) {
    errno = EINVAL;
    return -1;
  }
  if (!g_guarded[sig]) return kernelSigaction(sig, act, oact);
  struct sigaction previous;
  readSlot(sig, previous);
  if (act && !((act->sa_flags & SA_SIGINFO) && act->sa_sigaction == onFatalSignal)) writeSlot(sig, *act);
  if (oact) *oact = previous;
  return 0;
}

// Replaces the first bytes of libc's sigaction with "jmp *0(%rip)" to the guard.
// Written through /proc/self/mem (as a debugger writes a breakpoint, so the text pages
// stay read-only); mprotect where that file cannot be written.
constexpr unsigned char kJumpOpcode[6] = {0xff, 0x25, 0, 0, 0, 0};  // jmp *0(%rip); the address follows

unsigned char* libcSigaction() {
  void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (!libc) return nullptr;
  auto* entry = static_cast<unsigned char*>(dlsym(libc, "sigaction"));
  dlclose(libc);
  return entry;
}

// Another copy of this module (a second library linked with it) guards libc already.
bool isGuardedByAnotherCopy() {
  const unsigned char* entry = libcSigaction();
  return entry && std::memcmp(entry, kJumpOpcode, sizeof kJumpOpcode) == 0;
}

bool patchLibcSigaction() {
  unsigned char* target = libcSigaction();
  if (!target) return false;
  unsigned char jump[14];
  std::memcpy(jump, kJumpOpcode, sizeof kJumpOpcode);
  auto destination = reinterpret_cast<uint64_t>(&guardedSigaction);
  std::memcpy(jump + 6, &destination, sizeof destination);

  bool done = false;
  int mem = open("/proc/self/mem", O_RDWR | O_CLOEXEC);
  if (mem >= 0) {
    done = pwrite(mem, jump, sizeof jump, static_cast<off_t>(reinterpret_cast<uintptr_t>(target))) ==
           static_cast<ssize_t>(sizeof jump);
    close(mem);
  }
  if (!done) {
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    uintptr_t first = reinterpret_cast<uintptr_t>(target) & ~(page - 1);
    size_t length = reinterpret_cast<uintptr_t>(target) + sizeof jump - first;
    void* start = reinterpret_cast<void*>(first);
    if (mprotect(start, length, PROT_READ | PROT_WRITE | PROT_EXEC) == 0) {
      std::memcpy(target, jump, sizeof jump);
      mprotect(start, length, PROT_READ | PROT_EXEC);
      done = true;
    }
  }
  return done;
}

// --- the handler (async-signal-safe from here on) ------------------------------------

pid_t currentThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

void writeAll(int fd, const char* text, size_t n) {
  while (n > 0) {
    long r = syscall(SYS_write, fd, text, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
    text += r;
    n -= static_cast<size_t>(r);
  }
}

[[noreturn]] void endProcess(int sig) {
  writeAll(STDERR_FILENO, kFatalText, sizeof kFatalText - 1);
  _exit(kCrashExitBase + sig);
}

[[noreturn]] void waitForEnd() {
  for (;;) syscall(SYS_pause);
}

[[noreturn]] void dumpAndEnd(int sig, const siginfo_t* info, const ucontext_t* uc, pid_t tid) {
  if (g_dumpPath[0]) {
    int fd;
    do fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, g_dumpPath,
                                     O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      // The dump holds stack memory: only into a file of this process's owner (made new
      // for it, or an older dump of its own), readable by the owner only. A file another
      // user made beforehand, who could read it, gets none.
      struct stat st {};
      const auto runner = static_cast<uid_t>(syscall(SYS_geteuid));
      if (syscall(SYS_fstat, fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == runner &&
          syscall(SYS_flock, fd, LOCK_EX | LOCK_NB) == 0 && syscall(SYS_ftruncate, fd, 0) == 0 &&
          syscall(SYS_fchmod, fd, 0600) == 0) {
        MinidumpCrash crash;
        crash.signo = sig;
        crash.code = info->si_code;
        crash.address = reinterpret_cast<uint64_t>(info->si_addr);
        crash.threadId = tid;
        crash.context = uc;
        writeMinidump(fd, crash, g_facts);
      }
      syscall(SYS_close, fd);
    }
  }
  endProcess(sig);
}

// A fault raised by an instruction: returning from the handler runs it again.
bool isRepeatingFault(int sig, const siginfo_t* info) {
  return (sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE) && info->si_code > 0;
}

// The last fault each thread passed to a library handler unresolved.
struct PassedFault {
  std::atomic<pid_t> tid{0};
  int sig = 0;
  uint64_t ip = 0, address = 0;
};
PassedFault g_passed[16];

PassedFault& passedFor(pid_t tid) { return g_passed[static_cast<unsigned>(tid) % 16]; }

bool isSameFaultAgain(pid_t tid, int sig, const siginfo_t* info, const ucontext_t* uc) {
  PassedFault& p = passedFor(tid);
  return p.tid.load() == tid && p.sig == sig && p.ip == static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RIP]) &&
         p.address == reinterpret_cast<uint64_t>(info->si_addr);
}

void rememberFault(pid_t tid, int sig, const siginfo_t* info, const ucontext_t* uc) {
  PassedFault& p = passedFor(tid);
  p.tid.store(0);
  p.sig = sig;
  p.ip = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
  p.address = reinterpret_cast<uint64_t>(info->si_addr);
  p.tid.store(tid);
}

// Threads running a library's handler, with the stack depth of the call: a fault inside
// that handler (an entry deeper on the same thread's stack) goes straight to the dump
// instead of into the same handler again. A handler that left by siglongjmp leaves a
// stale mark, which a later entry at or above that depth clears.
struct LibraryCall {
  std::atomic<pid_t> tid{0};
  std::atomic<uintptr_t> depth{0};
};
LibraryCall g_inLibrary[16];

bool isInLibrary(pid_t tid, uintptr_t depth) {
  LibraryCall& call = g_inLibrary[static_cast<unsigned>(tid) % 16];
  if (call.tid.load() != tid) return false;
  if (depth < call.depth.load()) return true;
  call.tid.store(0);
  return false;
}

void forgetFault(pid_t tid) {
  PassedFault& p = passedFor(tid);
  if (p.tid.load() == tid) p.tid.store(0);
}

bool isLibraryHandler(const struct sigaction& a) {
  auto h = reinterpret_cast<uintptr_t>(a.sa_handler);
  return h != reinterpret_cast<uintptr_t>(SIG_DFL) && h != reinterpret_cast<uintptr_t>(SIG_IGN) &&
         h != reinterpret_cast<uintptr_t>(&onFatalSignal);
}

void runLibraryHandler(const struct sigaction& a, int sig, siginfo_t* info, void* context) {
  // The library's mask, less the signals we guard: a fault inside its handler must reach
  // us (and end in a dump) instead of killing the process as a blocked fault would.
  sigset_t block = a.sa_mask, old;
  if (!(a.sa_flags & SA_NODEFER)) sigaddset(&block, sig);
  for (int fault : kFatalSignals) sigdelset(&block, fault);
  syscall(SYS_rt_sigprocmask, SIG_BLOCK, &block, &old, sizeof(uint64_t));
  if (a.sa_flags & SA_RESETHAND) {
    struct sigaction reset {};
    reset.sa_handler = SIG_DFL;
    writeSlot(sig, reset);
  }
  const pid_t tid = currentThreadId();
  LibraryCall& call = g_inLibrary[static_cast<unsigned>(tid) % 16];
  pid_t none = 0;
  const bool marked = call.tid.compare_exchange_strong(none, tid);
  if (marked) call.depth.store(reinterpret_cast<uintptr_t>(__builtin_frame_address(0)));
  if (a.sa_flags & SA_SIGINFO)
    a.sa_sigaction(sig, info, context);
  else
    a.sa_handler(sig);
  if (marked) call.tid.store(0);
  restoreMask(&old);
}

void onFatalSignal(int sig, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  auto* uc = static_cast<ucontext_t*>(context);
  const pid_t tid = currentThreadId();

  pid_t owner = g_dumpingThread.load();
  if (owner == tid) {
    if (info->si_code <= 0) {  // sent while this thread writes the dump: finish it first
      errno = savedErrno;
      return;
    }
    endProcess(sig);  // a fault inside the dump writer
  }
  if (owner != 0) waitForEnd();  // another thread is dumping; it ends the process

  struct sigaction library;
  readSlot(sig, library);
  if (isLibraryHandler(library) && !isInLibrary(tid, reinterpret_cast<uintptr_t>(__builtin_frame_address(0)))) {
    const bool repeats = isRepeatingFault(sig, info);
    if (!(repeats && isSameFaultAgain(tid, sig, info, uc))) {
      greg_t before[NGREG];
      std::memcpy(before, uc->uc_mcontext.gregs, sizeof before);
      runLibraryHandler(library, sig, info, context);
      if (std::memcmp(before, uc->uc_mcontext.gregs, sizeof before) != 0) {
        forgetFault(tid);  // the library moved execution on: resolved
        errno = savedErrno;
        return;
      }
      if (repeats) {  // let the instruction run again; the same fault again means a crash
        rememberFault(tid, sig, info, uc);
        errno = savedErrno;
        return;
      }
    }
  }

  // The engine's deliberate end of a process its program has left: no dump.
  const pid_t parent = g_programParent.load();
  if ((sig == SIGTRAP || sig == SIGABRT) && parent != 0 && static_cast<pid_t>(syscall(SYS_getppid)) != parent)
    _exit(kCrashExitBase + sig);

  pid_t expected = 0;
  if (!g_dumpingThread.compare_exchange_strong(expected, tid)) {
    if (expected == tid) endProcess(sig);
    waitForEnd();
  }
  // Nothing but a fault of the dump writer itself may interrupt it now.
  sigset_t others;
  sigfillset(&others);
  for (int fault : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS}) sigdelset(&others, fault);
  syscall(SYS_rt_sigprocmask, SIG_BLOCK, &others, nullptr, sizeof(uint64_t));
  dumpAndEnd(sig, info, uc, tid);
}

struct AltStack {
  void* base = nullptr;
  size_t length = 0;
  ~AltStack() {
    if (!base) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(base, length);
  }
};

}  // namespace

void prepareThreadForCrashes() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  long wanted = sysconf(_SC_SIGSTKSZ);
  size_t size = 64 * 1024;
  if (wanted > 0 && static_cast<size_t>(wanted) * 4 > size) size = static_cast<size_t>(wanted) * 4;
  size = (size + page - 1) / page * page;
  void* mem = mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) return;
  mprotect(mem, page, PROT_NONE);  // guard page below the stack
  stack_t ss{};
  ss.ss_sp = static_cast<char*>(mem) + page;
  ss.ss_size = size;
  if (sigaltstack(&ss, nullptr) != 0) {
    munmap(mem, size + page);
    return;
  }
  static thread_local AltStack owner;
  owner.base = mem;
  owner.length = size + page;
}

void endWithoutDumpOnceOrphaned() { g_programParent.store(getppid()); }

bool installCrashHandler(const char* dumpFileName) {
  if (g_standingAside) return false;
  const std::string path = dumpFileName ? confinedPath(dumpFileName) : std::string();
  std::memset(g_dumpPath, 0, sizeof g_dumpPath);
  if (!path.empty() && path.size() < sizeof g_dumpPath) std::memcpy(g_dumpPath, path.data(), path.size());
  if (!g_dumpPath[0]) debugPrint("crash handler: no usable dump path; a crash will write no dump");
  if (g_installed) return g_dumpPath[0] != 0;
  g_installed = true;
  if (isGuardedByAnotherCopy()) {
    // Its handlers and its dump stay; a second layer would only hide library handlers from it.
    debugPrint("crash handler: already installed in this process by another module");
    g_dumpPath[0] = 0;
    g_standingAside = true;
    return false;
  }

  // libc will jump into this code for good: the module that holds it must never be unloaded.
  Dl_info self{};
  if (dladdr(reinterpret_cast<void*>(&guardedSigaction), &self) && self.dli_fname)
    dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);

  collectMinidumpSystemFacts(&g_facts);
  prepareThreadForCrashes();
  for (int sig : kFatalSignals) {
    struct sigaction ours {}, before {};
    ours.sa_sigaction = onFatalSignal;
    ours.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&ours.sa_mask);
    if (sigaction(sig, &ours, &before) != 0) continue;
    if (isLibraryHandler(before)) writeSlot(sig, before);
    g_guarded[sig] = true;
  }
  KernelSigaction current{};
  if (syscall(SYS_rt_sigaction, SIGSEGV, nullptr, &current, sizeof current.mask) == 0) g_restorer = current.restorer;
  if (!g_restorer || !patchLibcSigaction())
    debugPrint("crash handler: libc's sigaction could not be guarded; a later handler may replace ours");
  return g_dumpPath[0] != 0;
}

}  // namespace lm
