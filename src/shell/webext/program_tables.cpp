#include "shell/webext/program_tables.h"

#include "shell/till_script_functions.h"

namespace lm::shell {

ProgramTables programTables(const std::string& programName) {
  if (programName == "lmtill") return {tillDeclaredFunctions(), registerTillFunctions};
  return {{}, [](HandlerTable&) {}};
}

}  // namespace lm::shell
