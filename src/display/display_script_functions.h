// The customer display's script object: five functions. initDll, encodeData and
// decodeData are the cashier's (libnative.so); downloadResource and deleteResource are
// served in the web process (the media downloader and file removal).
#pragma once
#include <vector>

#include "shell/script_object.h"

namespace lm::display {

const std::vector<lm::shell::DeclaredFunction>& displayDeclaredFunctions();
void registerDisplayFunctions(lm::shell::HandlerTable& table);

// downloadResource(url): 1, 0, -1, -2 as DownloadManager::enqueue (a worker is started
// for an accepted address); " param is wrong!" without a string or with a NUL in it.
bool jsDownloadResource(const std::vector<lm::shell::ScriptValue>& args, lm::shell::ScriptValue& ret);
// deleteResource(filepath): false when something exists there and cannot be removed as
// a file (a folder, no permission, or a file another program holds an exclusive lock
// on) or the path holds a NUL; true when it was removed or nothing was there;
// " param is wrong!" without a string.
bool jsDeleteResource(const std::vector<lm::shell::ScriptValue>& args, lm::shell::ScriptValue& ret);

}  // namespace lm::display
