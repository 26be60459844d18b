// Web process extension for the crash test: installs the crash handler as our real
// extension does, then says which process it runs in.
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <string>

#include "common/crash_handler.h"

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  lm::installCrashHandler("CrashDumpFile.dmp");
  std::string line = "webprocess " + std::to_string(getpid()) + "\n";
  (void)!write(STDERR_FILENO, line.data(), line.size());
}
