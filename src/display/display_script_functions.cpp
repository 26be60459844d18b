/*
 * Declares the display page's script functions, binds their names to handlers and implements the
 * two that work on media files. A download call only queues the address and sees that a worker
 * runs; the transfer itself happens on the worker's thread. A deletion is finished within the
 * call. Both put their outcome, refusals included, into ret and return true.
 */
#include "display/display_script_functions.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "display/download_manager.h"
#include "shell/shared_script_functions.h"

namespace lm::display {

using lm::shell::ScriptValue;

const std::vector<lm::shell::DeclaredFunction>& displayDeclaredFunctions() {
  static const std::vector<lm::shell::DeclaredFunction> functions = lm::shell::declaredFunctions({
      "initDll",
      "encodeData",
      "decodeData",
      {"downloadResource", {"url"}},
      {"deleteResource", {"filepath"}},
  });
  return functions;
}

void registerDisplayFunctions(lm::shell::HandlerTable& t) {
  t.set("initDll", lm::shell::jsInitDll);
  t.set("encodeData", lm::shell::jsEncodeData);
  t.set("decodeData", lm::shell::jsDecodeData);
  t.set("downloadResource", jsDownloadResource);
  t.set("deleteResource", jsDeleteResource);
}

bool jsDownloadResource(const std::vector<ScriptValue>& a, ScriptValue& ret) {
  if (a.empty() || !a[0].isString()) return ret = ScriptValue::ofString(lm::shell::texts::kParamIsWrong), true;
  const std::string url = a[0].text();
  // A NUL would cut the file name the address gives.
  if (url.find('\0') != std::string::npos) return ret = ScriptValue::ofString(lm::shell::texts::kParamIsWrong), true;
  DownloadManager& manager = displayDownloadManager();
  int result = manager.enqueue(url);
  // Only a newly queued address needs a worker. If one is running, startWorker does nothing and
  // that worker still takes the address: it clears its busy flag under the queue's lock, and only
  // when the queue is empty.
  if (result == 1) manager.startWorker();
  ret = ScriptValue::ofNumber(result);
  return true;
}

bool jsDeleteResource(const std::vector<ScriptValue>& a, ScriptValue& ret) {
  if (a.empty() || !a[0].isString()) return ret = ScriptValue::ofString(lm::shell::texts::kParamIsWrong), true;
  const std::string path = a[0].text();
  // A NUL would cut the path and name another file.
  if (path.find('\0') != std::string::npos) return ret = ScriptValue::ofBool(false), true;
  // lstat looks at a link itself, so a dangling link counts as present, and the link is what gets
  // unlinked, not its target.
  struct stat st {};
  if (path.empty() || lstat(path.c_str(), &st) != 0) return ret = ScriptValue::ofBool(true), true;
  bool removed = false;
  if (!S_ISDIR(st.st_mode)) {
    // A file another program holds exclusively (an exclusive flock) stays, as a file
    // opened without delete sharing does.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // A failed open, as on a link because of O_NOFOLLOW, counts as not locked and leaves the
    // decision to unlink. LOCK_NB turns a held exclusive lock into an immediate failure instead of
    // a wait.
    bool locked = fd >= 0 && flock(fd, LOCK_SH | LOCK_NB) != 0;
    removed = !locked && unlink(path.c_str()) == 0;
    if (fd >= 0) close(fd);
  }
  ret = ScriptValue::ofBool(removed);
  return true;
}

}  // namespace lm::display
