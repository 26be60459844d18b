/*
 * Looks up the video module's entry function once, then calls it for each window to make that
 * window's player.
 */
#include "display/video_module.h"

#include <dlfcn.h>

#include "common/debug_log.h"
#include "common/module_file.h"
#include "common/program_folder.h"

namespace lm::display {

std::unique_ptr<VideoHost> loadVideoHost(GtkWidget* window) {
  // The initializer runs on the first call only, so a failure is kept too: later calls return
  // nullptr without another try or diagnostics line.
  static VideoHostEntry entry = [] {
    const std::string path = lm::programFolder() + kVideoModuleFile;
    std::string error;
    // A damaged module fails here like a missing one, before the loader maps it.
    void* module = lm::openCheckedModule(path, RTLD_NOW | RTLD_LOCAL, error);
    if (!module) {
      lm::debugPrint("cannot load the video module: " + error);
      return VideoHostEntry{};
    }
    auto found = reinterpret_cast<VideoHostEntry>(dlsym(module, kVideoModuleEntry));
    if (!found) lm::debugPrint("cannot load the video module: " + path + ": it has no " + kVideoModuleEntry);
    return found;
  }();
  // The caller owns the player; a null entry gives an empty pointer.
  return std::unique_ptr<VideoHost>(entry ? entry(window) : nullptr);
}

}  // namespace lm::display
