#include "shell/second_start.h"

#include "common/crash_handler.h"
#include "platform/x11_windows.h"

namespace lm::shell {

void installProgramCrashHandler(const std::string& dumpFile) { lm::installCrashHandler(dumpFile.c_str()); }

void raiseRunningInstance(const std::string& windowTitle) {
  if (lm::X11WindowId w = lm::findTopLevelWindow(windowTitle)) lm::showAndActivateWindow(w);
}

}  // namespace lm::shell
