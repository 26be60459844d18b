// "Window.Reception": the customer display and the back office start the cashier
// program of their program folder, with no arguments. A cashier that already runs
// handles its own second start; a missing one changes nothing.
#pragma once

namespace lm::shell {

// Starts program folder + "lmtill" detached (GLib reaps it); false when it cannot start.
bool startCashier();

}  // namespace lm::shell
