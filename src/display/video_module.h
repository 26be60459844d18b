// Loads the display's video module from the program folder on first use (RTLD_LOCAL, kept
// for the life of the process) and makes its player on a window. Main thread only.
#pragma once
#include <memory>

#include "display/video/video_host.h"

namespace lm::display {

// A VideoHostFactory: nullptr (with a diagnostics line) when the module cannot be loaded.
std::unique_ptr<VideoHost> loadVideoHost(GtkWidget* window);

}  // namespace lm::display
