/*
 * Starts the cashier program from the program folder and logs the reason when that fails.
 */
#include "shell/reception.h"

#include <cstring>
#include <string>

#include "common/debug_log.h"
#include "common/program_folder.h"
#include "common/spawn.h"

namespace lm::shell {

bool startCashier() {
  const std::string path = lm::programFolder() + "lmtill";
  // Non-zero means failure; strerror turns the code into text.
  if (int rc = lm::startProgram(path, {})) {
    lm::debugPrint("cannot start " + path + ": " + std::strerror(rc));
    return false;
  }
  return true;
}

}  // namespace lm::shell
