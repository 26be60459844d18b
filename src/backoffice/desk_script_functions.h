// The back office's script object: its 23 declared functions. The device and machine
// functions it shares with the cashier are the cashier's handlers; its own are the MAC
// address rule and the PLU and file functions, which never answer an error text: before
// initDll or with arguments that fail their test they answer a fallback value.
#pragma once
#include <vector>

#include "shell/script_object.h"

namespace lm::desk {

const std::vector<lm::shell::DeclaredFunction>& deskDeclaredFunctions();

// Fills the table with the back office's handlers (same-named entries are replaced).
void registerDeskFunctions(lm::shell::HandlerTable& table);

}  // namespace lm::desk
