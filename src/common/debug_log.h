// Diagnostics channel: one line on stderr, prefixed with the program's name.
#pragma once
#include <string_view>

namespace lm {

// Name put before every line; set once at start-up (default: the name the process
// inherited in LM_DIAGNOSTICS_NAME from the program that loaded this copy, else the
// process name). Setting it also sets LM_DIAGNOSTICS_NAME, so libraries loaded later
// (libnative.so in a web process) write under the same name.
void setDiagnosticsName(std::string_view name);
// Writes "<name>: <text>\n" to stderr in one write.
void debugPrint(std::string_view text);

}  // namespace lm
