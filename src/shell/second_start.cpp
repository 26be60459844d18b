#include "shell/second_start.h"

namespace lm::shell {

void installProgramCrashHandler(const std::string&) {}
void raiseRunningInstance(const std::string&) {}

}  // namespace lm::shell
