// Diagnostics channel: one line on stderr, prefixed with the program's name.
#pragma once
#include <string_view>

namespace lm {

// Name put before every line; set once at start-up (default: the process name).
void setDiagnosticsName(std::string_view name);
// Writes "<name>: <text>\n" to stderr in one write.
void debugPrint(std::string_view text);

}  // namespace lm
