// Crash handler: every process of every program installs it first thing. A fatal
// signal that nothing else resolves writes a minidump (minidump_writer.h) to the
// program folder under the program's dump file name, replacing an earlier dump, then
// prints "Fatal Error" on stderr and ends the process with exit status 128 + signal.
//
// Signals: SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS and SIGTRAP. SIGTRAP is
// how WebKit and GLib end a process on a failed release assertion (int3); a debugger
// still receives its breakpoints, since ptrace sees the trap before any handler does.
// The handler runs on an alternate signal stack (installCrashHandler gives the calling
// thread one; other threads get one through prepareThreadForCrashes), so a stack
// overflow still ends in a dump. The dump path is composed at installation; a name
// that is absolute, climbs out with "..", or makes the path 260 bytes or longer means
// no dump, but the process still ends the same way.
//
// The dump file is opened without following a symbolic link and locked
// (flock, non-blocking) before it is truncated: when two processes of one program crash
// at once, the first keeps its dump and the second writes none. It holds stack memory,
// so it is made readable and writable by its owner only (0600), and written only into a
// file made new for it or one the process's user owns: a file another user made under
// the name beforehand gets no dump.
//
// Handlers of libraries. A library that installs a handler for one of these signals,
// before or after us, keeps its place as the first to see the signal, like a vectored
// handler on other systems, but cannot displace this handler:
// - Installation replaces the entry of libc's sigaction (through which signal(),
//   sysv_signal(), sigset() and every library's sigaction() go) with a jump to a
//   guard: for the guarded signals it only records the caller's disposition and
//   reports the one recorded before (at first, what was installed before us); every
//   other signal goes to the kernel unchanged. This works the same in our own programs
//   and in WebKit's web processes, where our extension module is dlopen'ed locally into
//   WebKit's executable and no symbol of ours could interpose. The bytes are written
//   through /proc/self/mem (mprotect where that is refused). Code that issues the
//   rt_sigaction system call itself (sanitizer runtimes) is not covered. The module
//   that holds this code is pinned (RTLD_NODELETE) since libc jumps into it from then on.
//   When patching fails, start-up goes on with a diagnostic line and an unguarded handler.
// - On a signal, the recorded handler of that signal (if any, honouring its mask less
//   the guarded signals, and SA_NODEFER/SA_RESETHAND/SA_SIGINFO) is called first. When it changed the
//   interrupted registers (e.g. moved the instruction pointer past a trapping access)
//   or does not return, it handled the signal. When it returns without a change after
//   a fault raised by an instruction (SIGSEGV, SIGBUS, SIGILL, SIGFPE from the kernel),
//   the instruction runs again: the library may have repaired the cause; when the same
//   fault comes back at once, or the library has reset its disposition, it is a
//   crash. A signal sent or raised (kill, abort, SIGTRAP, SIGSYS) is a crash once the
//   library's handler returns. A fault inside the library's handler itself is a crash
//   (the guarded signals stay unblocked while it runs); a handler may leave by
//   siglongjmp.
// - When several threads crash at once, the first writes the dump (its thread, its
//   signal) and the others wait for the end of the process.
#pragma once

namespace lm {

// Installs the crash handler (once per process; a later call only changes the dump
// file name). dumpFileName is a name relative to lm::programFolder(). Returns false
// when that name gives no usable dump path (the handlers are installed all the same),
// and when another module of the process, with its own copy of this code, installed
// the handler first (that one stays in charge, with its dump file).
bool installCrashHandler(const char* dumpFileName);

// Gives the calling thread an alternate signal stack (kept when it has one already),
// released when the thread ends. Threads our programs start call it first.
void prepareThreadForCrashes();

// For a helper process that its program's engine ends on purpose once the program has
// gone: a WebKit web process whose connection to the UI process has closed and whose main
// thread does not stop in time (a busy page) is ended seconds later by a watchdog thread
// of WebKit through g_error, a SIGTRAP. From this call on, a SIGTRAP or SIGABRT that
// arrives after the process's parent (the program) has gone ends the process with exit
// status 128 + signal and writes no dump, so the program's last real crash dump stays.
// Faults (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGSYS) still write theirs.
void endWithoutDumpOnceOrphaned();

// Exit status of a process the handler ends: kCrashExitBase + the signal number.
inline constexpr int kCrashExitBase = 128;

}  // namespace lm
