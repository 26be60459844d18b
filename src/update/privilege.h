// Debug privilege of the updater: CAP_SYS_PTRACE raised in the effective set when the
// process is permitted it (a process without it passes, as a token without the
// privilege does). Logs one line per outcome.
#pragma once

namespace lm::update {
bool enableDebugPrivilege();
}
