// The cashier's script object: its 31 declared functions and the 28 handlers that serve
// them (the shared device and machine functions, and the cashier's own: scales,
// printers, the sale log and the programs it starts).
#pragma once
#include <vector>

#include "shell/script_object.h"

namespace lm::till {

const std::vector<lm::shell::DeclaredFunction>& tillDeclaredFunctions();

// Fills the table with the cashier's handlers (same-named entries are replaced).
void registerTillFunctions(lm::shell::HandlerTable& table);

}  // namespace lm::till
