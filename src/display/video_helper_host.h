// The display's video player: each video is played by a helper process of its own
// ("vitrine_video", helper_channel.h) that draws on the player window and lives under the
// video budget as a kernel limit. One helper is started ahead (the spare): it loads the
// video stack and waits for the next video; before it is given one it must be running (not
// stopped) and answer a short check, else a new helper takes the video. At most three
// places hold helpers at once (the one that opens or plays, those still ending, the spare);
// a video asked for while none is free waits, only the latest one. A helper killed that has
// not ended a while later is stuck in the kernel: it holds no place, but counts toward a cap
// of helpers not yet reaped. Past the cap a video waits while retired helpers end, and fails
// at once when stuck ones hold the cap. Whatever a file does to its helper (memory, a crash, a read that never
// returns, an open without end), the display goes on: it never waits for a helper. A
// helper that is stopped is told so, killed after a short grace and reaped from the main
// loop. A helper that fails, ends or crashes, that owes an answer and shows no progress (no
// line, no CPU time) for a while, or that has not opened its video within a bound of time
// or CPU time, makes the video unplayable (`failed` is called). Main thread only.
#pragma once
#include <gtk/gtk.h>

#include <memory>

#include "display/video/video_host.h"

namespace lm::display {

// A VideoHostFactory for the player window.
std::unique_ptr<VideoHost> makeHelperVideoHost(GtkWidget* window);

}  // namespace lm::display
