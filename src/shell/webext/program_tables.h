// Script object tables of the browser programs, chosen by program name in the web process.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "shell/script_object.h"

namespace lm::shell {

struct ProgramTables {
  std::vector<DeclaredFunction> declared;
  std::function<void(HandlerTable&)> registerHandlers;
  // A call that throws (no handler, or the handler answered false) throws an Error whose
  // message is the called function's name; otherwise kInvalidArguments.
  bool throwsFunctionName = false;
};

// Tables of the named program; an unknown name gets an empty object. The shell declares
// it and the extension module defines it (src/extension), above the programs.
ProgramTables programTables(const std::string& programName);

}  // namespace lm::shell
