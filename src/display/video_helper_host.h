// The display's video player: each video is played by a helper process of its own
// ("vitrine_video", helper_channel.h) that draws on the player window and lives under the
// video budget as a kernel limit. Whatever a file does to its helper (memory, a crash, a
// read that never returns), the display goes on: it never waits for a helper. A helper
// that is stopped is told so, killed after a short grace and reaped from the main loop; a
// new video may start meanwhile. A helper that fails, ends, crashes or gives no answer for
// a while after it started makes the video unplayable (`failed` is called). Main thread
// only.
#pragma once
#include <gtk/gtk.h>

#include <memory>

#include "display/video/video_host.h"

namespace lm::display {

// A VideoHostFactory for the player window.
std::unique_ptr<VideoHost> makeHelperVideoHost(GtkWidget* window);

}  // namespace lm::display
