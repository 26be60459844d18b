// Start-up pieces that run before the toolkit: the crash handler and the second start.
#pragma once
#include <string>

namespace lm::shell {

// Installs the crash handler with the program's dump file name.
void installProgramCrashHandler(const std::string& dumpFile);

// A second start: restores and raises the running program's window (found by its exact
// title on the X display); with activate false it is only shown (mapped, restored from
// iconic), not raised or focused. Nothing happens when no such window exists.
void raiseRunningInstance(const std::string& windowTitle, bool activate = true);

}  // namespace lm::shell
