/*
 * Installs a SIGSEGV handler that prints a line, then acts by the kind last passed in; returning
 * reruns the faulting instruction, so that action decides whether the fault repeats.
 */
#include "probe_lib.h"

#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

namespace {

struct sigaction g_replaced;
void* g_page = nullptr;
int g_kind = kProbeReport;

void say() {
  static const char kText[] = "library handler\n";
  (void)!write(STDOUT_FILENO, kText, sizeof kText - 1);
}

void onSignal(int) { say(); }

void onSigaction(int sig, siginfo_t* info, void* context) {
  say();
  auto* uc = static_cast<ucontext_t*>(context);
  switch (g_kind) {
    case kProbeResetting:
      // The rerun instruction faults again, this time under the earlier disposition.
      sigaction(sig, &g_replaced, nullptr);
      break;
    case kProbeSkipping:
      uc->uc_mcontext.gregs[REG_RIP] += 6;
      break;
    case kProbeRepairing:
      // Only a fault at the page's first byte matches; the retried access then succeeds.
      if (info->si_addr == g_page) mprotect(g_page, static_cast<size_t>(getpagesize()), PROT_READ | PROT_WRITE);
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" int probe_install_handler(int kind) {
  // Set first, so a fault right after installation finds its kind.
  g_kind = kind;
  if (kind == kProbeReportSignal) return signal(SIGSEGV, onSignal) == SIG_ERR ? -1 : 0;
  struct sigaction sa {};
  sa.sa_sigaction = onSigaction;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  return sigaction(SIGSEGV, &sa, &g_replaced);
}

extern "C" void* probe_guarded_page() {
  if (!g_page)
    g_page = mmap(nullptr, static_cast<size_t>(getpagesize()), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return g_page;
}
