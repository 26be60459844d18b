// Privileges of the updater.
//
// The debug privilege: CAP_SYS_PTRACE raised in the effective set when the process is
// permitted it (a process without it passes, as a token without the privilege does).
// Logs one line per outcome.
//
// The identity of a root run. The updater works on its program folder with the rights
// of whoever runs it; a root run on a folder of another user would act with root's rights
// on files that user controls. So a root run first checks every folder above the program
// folder, up to "/": each must belong to root or to the folder's owner and be writable by
// nobody else (no write bit for group or others, unless the sticky bit is set), so that
// no other user can move the program folder under it. It then becomes the folder's owner
// (the owner's supplementary groups, then primary group, then user, for real, effective
// and saved ids, with HOME, USER and LOGNAME of the owner's account) before anything in
// the folder is read or written: everything it makes, the cashier it starts and its crash
// dump are then the owner's. Runs that are not root, and root runs on root's own folder,
// keep their identity.
#pragma once
#include <string>

namespace lm::update {

bool enableDebugPrivilege();

enum class RunIdentity {
  Kept,     // not root, or root on root's folder
  Became,   // root now runs as the folder's owner
  Refused,  // another user can move the folder, or the owner's identity could not be taken
};

// Checks the folder (absolute, its real path) and takes its owner's identity as said
// above; logs one line when it becomes that user or refuses.
RunIdentity takeFolderOwnersIdentity(const std::string& folder);

}  // namespace lm::update
