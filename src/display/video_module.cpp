#include "display/video_module.h"

#include <dlfcn.h>

#include "common/debug_log.h"
#include "common/program_folder.h"

namespace lm::display {

std::unique_ptr<VideoHost> loadVideoHost(GtkWidget* window) {
  static VideoHostEntry entry = [] {
    const std::string path = lm::programFolder() + kVideoModuleFile;
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      const char* why = dlerror();
      lm::debugPrint("cannot load the video module: " + std::string(why ? why : path));
      return VideoHostEntry{};
    }
    auto found = reinterpret_cast<VideoHostEntry>(dlsym(module, kVideoModuleEntry));
    if (!found) lm::debugPrint(std::string("the video module has no ") + kVideoModuleEntry);
    return found;
  }();
  return std::unique_ptr<VideoHost>(entry ? entry(window) : nullptr);
}

}  // namespace lm::display
