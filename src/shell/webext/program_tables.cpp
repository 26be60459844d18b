/*
 * Maps a browser program's name to the functions it declares and the routine that registers their
 * handlers; names must match exactly, including case.
 */
#include "shell/webext/program_tables.h"

#include "display/display_script_functions.h"
#include "backoffice/desk_script_functions.h"
#include "shell/till_script_functions.h"

namespace lm::shell {

ProgramTables programTables(const std::string& programName) {
  if (programName == "lmtill") return {tillDeclaredFunctions(), registerTillFunctions};
  if (programName == "Vitrine") return {lm::display::displayDeclaredFunctions(), lm::display::registerDisplayFunctions};
  if (programName == "lmdesk") return {deskDeclaredFunctions(), registerDeskFunctions, true};
  // The empty lambda keeps registerHandlers callable; calling an empty std::function would throw.
  return {{}, [](HandlerTable&) {}};
}

}  // namespace lm::shell
