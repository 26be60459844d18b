// One video played by the helper process: a VideoPlayer on the display's player window,
// driven over the channel to the display (helper_channel.h) from a GLib main loop.
#pragma once

namespace lm::display {

// Makes SDL, FFmpeg and a renderer on a hidden child of the X window `window` (client area
// width x height) ready, waits for the display's "play" and plays that video until the
// display closes the channel; returns the exit code (0). Every end is quick: the process is
// expected to exit right after (its threads are not joined).
int runVideoHelper(int channel, unsigned long window, int width, int height);

}  // namespace lm::display
