// One video played by the helper process: a VideoPlayer on the display's player window,
// driven over the channel to the display (helper_channel.h) from a GLib main loop.
#pragma once

namespace lm::display {

// Makes SDL and FFmpeg ready, waits for the display's "play" and plays that video until the
// display closes the channel; returns the exit code (0). Every end is quick: the process is
// expected to exit right after (its threads are not joined).
int runVideoHelper(int channel);

}  // namespace lm::display
