// A stand-in for a third-party library that installs its own fault handler.
#pragma once

extern "C" {
// How the library installs its SIGSEGV handler and what the handler does; every
// handler first writes "library handler\n" to stdout.
enum ProbeHandlerKind {
  kProbeReport = 0,      // sigaction, returns
  kProbeReportSignal,    // signal(), returns
  kProbeResetting,       // sigaction; the handler restores the disposition it replaced and returns
  kProbeSkipping,        // sigaction; the handler moves the instruction pointer past a 6-byte store
  kProbeRepairing,       // sigaction; the handler makes probe_guarded_page() writable
};
// Returns 0 on success.
int probe_install_handler(int kind);
// A page with no access; only the repairing handler opens it.
void* probe_guarded_page();
}
