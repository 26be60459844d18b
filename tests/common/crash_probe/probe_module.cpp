// The crash handler packaged as a module that a foreign program loads.
#include "common/crash_handler.h"

extern "C" __attribute__((visibility("default"))) bool probe_module_install(const char* dumpFileName) {
  return lm::installCrashHandler(dumpFileName);
}

extern "C" __attribute__((visibility("default"))) void probe_module_prepare_thread() { lm::prepareThreadForCrashes(); }
