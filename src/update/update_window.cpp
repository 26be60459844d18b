#include "update/update_window.h"

namespace lm::update {
UpdateWindowPort* openUpdateWindow(UpdateManager&, const UpdateInfo&, const std::string&) { return nullptr; }
void installUpdaterCrashHandler() {}
}  // namespace lm::update
