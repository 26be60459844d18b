// Start-up pieces that run before the toolkit: the crash handler and the second start.
#pragma once
#include <string>

namespace lm::shell {

// Installs the crash handler with the program's dump file name.
void installProgramCrashHandler(const std::string& dumpFile);

// A second start: restores and raises the running program's window (found by its exact
// title on the X display); nothing happens when no such window exists.
void raiseRunningInstance(const std::string& windowTitle);

}  // namespace lm::shell
