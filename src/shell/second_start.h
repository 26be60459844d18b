// Start-up pieces that run before the toolkit (the crash handler and the second start),
// and the running program's answer to a second start.
#pragma once
#include <gtk/gtk.h>

#include <string>

namespace lm::shell {

// Installs the crash handler with the program's dump file name.
void installProgramCrashHandler(const std::string& dumpFile);

// A second start: asks the running program to show its window (found by its exact title
// on the X display; see answerShowRequests). Nothing happens when no such window exists.
void showRunningInstance(const std::string& windowTitle);

// The running program's side, for its realized top-level window: on a second start's
// request the window is shown (also when the page hid it) and restored from minimised;
// with activate it is also raised and given the focus, without it the focus stays where
// it is, also when the window comes back from minimised (a window that never takes the
// focus). Main thread.
void answerShowRequests(GtkWindow* frame, bool activate);

}  // namespace lm::shell
