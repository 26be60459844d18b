#include "shell/second_start.h"

#include "common/crash_handler.h"
#include "platform/x11_windows.h"

namespace lm::shell {

void installProgramCrashHandler(const std::string& dumpFile) { lm::installCrashHandler(dumpFile.c_str()); }

void raiseRunningInstance(const std::string& windowTitle, bool activate) {
  lm::X11WindowId w = lm::findTopLevelWindow(windowTitle);
  if (!w) return;
  if (activate)
    lm::showAndActivateWindow(w);
  else
    lm::showWindow(w);
}

}  // namespace lm::shell
