// The updater's main loop: runs the default GLib context on the main thread until a quit
// is requested from any thread. A request made before the loop runs, or while it is
// between two iterations, is kept: the loop then does not start, or ends at once.
#pragma once
#include <atomic>

namespace lm::update {

class MainLoop {
 public:
  // Runs the default context until requestQuit; returns at once when it was requested.
  void run();
  // Thread-safe; may come before run.
  void requestQuit();
  bool quitRequested() const { return quit_.load(); }

 private:
  std::atomic<bool> quit_{false};
};

}  // namespace lm::update
