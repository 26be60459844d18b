// Log file and process exports.
#include <unistd.h>

#include "common/program_folder.h"
#include "native_internal.h"
#include "pos_log.h"
#include "processes.h"

using namespace lm::native;

LM_NATIVE_EXPORT int posLog(const void* bytes, int count) {
  return guarded(-1, [&] {
    // Null bytes or a count of zero or less become an empty entry: the log is still opened, locked
    // and trimmed if due, so -1 remains possible.
    std::size_t n = bytes && count > 0 ? static_cast<std::size_t>(count) : 0;
    return appendToLog(lm::programFolder() + kLogFileName, bytes, n);
  });
}

LM_NATIVE_EXPORT bool externalExcute(const char* file, const char* parameters, const char* workDir, int show) {
  return guarded(false, [&] {
    if (!file) return false;
    const std::string params = parameters ? parameters : "";
    const std::string dir = workDir ? workDir : "";
    // With show at -1 the name is first opened as given; if that fails, or for other values, it
    // must resolve to an existing path.
    if (show == -1 && shellOpen(file, params, dir)) return true;
    std::string path = programPath(file);
    if (path.empty() || access(path.c_str(), F_OK) != 0) return false;
    return shellOpen(path, params, dir);
  });
}

LM_NATIVE_EXPORT bool terminProgram(const char* name) {
  guarded(0, [&] {
    std::string path = programPath(name);
    if (!path.empty()) endProcessesRunning(path);
    return 0;
  });
  return true;
}
