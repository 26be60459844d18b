// Privileges of the updater.
//
// The debug privilege: CAP_SYS_PTRACE raised in the effective set when the process is
// permitted it (a process without it passes, as a token without the privilege does).
// Logs one line per outcome.
//
// The identity of a root run. The updater works on its program folder with the rights
// of whoever runs it; a root run on a folder of another user would act with root's rights
// on files that user controls. So a root run first makes sure which folder it works on:
// the folder that holds the running `update`, as /proc/self/exe names it (a path that
// cannot be read back, or is not absolute, is refused), reached from "/" one folder at a
// time without a link, and holding the very file that runs (device and inode). Every
// folder above it, up to "/", must belong to root or to the folder's owner and be
// writable by nobody else (no write bit for group or others, unless the sticky bit is
// set), so that no other user can move the program folder under it; the program folder
// itself, the cashier it would start and the folders on the way to the cashier must
// belong to root or the owner and have no write bit for group or others (a cashier that
// is a link is refused). The run then becomes the folder's owner (the owner's
// supplementary groups, then primary group, then user, for real, effective and saved
// ids) before anything in the folder is read or written, and keeps of root's environment
// only the display (DISPLAY, XAUTHORITY, WAYLAND_DISPLAY), the locale (LANG, LANGUAGE,
// LC_*), TZ and PATH, with the owner's HOME, USER, LOGNAME and SHELL; the strings the
// process started with are wiped. Everything it makes, the cashier it starts and its
// crash dump are then the owner's. Runs that are not root, and root runs on root's own
// folder, keep their identity (and their environment).
#pragma once
#include <functional>
#include <string>
#include <sys/types.h>

namespace lm::update {

bool enableDebugPrivilege();

enum class RunIdentity {
  Kept,     // not root, or root on root's folder
  Became,   // root now runs as the folder's owner
  Refused,  // the folder is not known for sure, another user can change it or what root
            // would start, or the owner's identity could not be taken
};

// Checks the folder of the running updater and takes its owner's identity as said
// above; logs one line when it becomes that user or refuses. cashier gives the path of
// the program a start would run, relative to the program folder (it is called once the
// run is the owner, or root on root's folder). initialEnvironment: main's envp, wiped
// when the run becomes the owner.
RunIdentity takeFolderOwnersIdentity(const std::function<std::string()>& cashier, char** initialEnvironment);

// A run of root's that now runs as the folder's owner.
bool switchedFromRoot();
// For a run of root's: false (logged) when a user other than root and the folder's owner
// owns or can change the program at relative (to the program folder) or a folder on the
// way to it, or it is a link. Always true for other runs.
bool mayStartProgram(const std::string& relative);

// The name of uid's account (its number when it has none).
std::string accountName(uid_t uid);

}  // namespace lm::update
