// The programs' script object tables, joined for the shared web process extension.
#include "shell/webext/program_tables.h"

#include "backoffice/desk_script_functions.h"
#include "display/display_script_functions.h"
#include "till/till_script_functions.h"

namespace lm::shell {

ProgramTables programTables(const std::string& programName) {
  if (programName == "lmtill") return {lm::till::tillDeclaredFunctions(), lm::till::registerTillFunctions};
  if (programName == "Vitrine") return {lm::display::displayDeclaredFunctions(), lm::display::registerDisplayFunctions};
  if (programName == "lmdesk") return {lm::desk::deskDeclaredFunctions(), lm::desk::registerDeskFunctions, true};
  return {{}, [](HandlerTable&) {}};
}

}  // namespace lm::shell
