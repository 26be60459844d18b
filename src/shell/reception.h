// "Window.Reception": the customer display and the back office start the cashier
// program of their program folder, with no arguments. A cashier that already runs
// handles its own second start; a missing one changes nothing.
#pragma once

namespace lm::shell {

// Starts program folder + "lmtill" detached (lm::startProgram: no shell fallback, so a
// file there that is not a program does not run); false when it cannot start.
bool startCashier();

}  // namespace lm::shell
