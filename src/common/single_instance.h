// Single instance per user: an exclusive flock on a lock file named after the
// instance name, in $XDG_RUNTIME_DIR (else /tmp/<name>-<uid>.lock), held until the
// process ends. The descriptor is close-on-exec, so programs we start do not hold it.
// The lock file is opened without following a link and without waiting, and used only
// when it is a regular file of the process's (effective) user.
#pragma once
#include <string>

namespace lm {

// True when this process now holds the instance lock "name"; false when another
// process holds it. A lock file that cannot be opened, or that is a link, no regular
// file or another user's, counts as a first start.
bool acquireSingleInstance(const std::string& name);

// Path of the lock file for "name".
std::string singleInstanceLockPath(const std::string& name);

}  // namespace lm
