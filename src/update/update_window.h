// The update window: a GTK window built from the skin linked into the program.
#pragma once
#include <string>

#include "update/manifest.h"
#include "update/update_manager.h"

namespace lm::update {

// Opens the window for the online release on the main thread (the toolkit is
// initialised here). When the display or the skin is unusable it shows or prints
// "加载资源文件失败" and ends the process with exit code 1.
UpdateWindowPort* openUpdateWindow(UpdateManager& manager, const UpdateInfo& online, const std::string& localVersion);

// Installs the crash handler with the updater's dump file name.
void installUpdaterCrashHandler();

}  // namespace lm::update
