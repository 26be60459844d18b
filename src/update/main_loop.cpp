#include "update/main_loop.h"

#include <glib.h>

namespace lm::update {

void MainLoop::run() {
  // The flag is looked at before every blocking iteration, and a request wakes the
  // context, so a request can fall into no gap.
  while (!quit_.load()) g_main_context_iteration(nullptr, TRUE);
}

void MainLoop::requestQuit() {
  quit_.store(true);
  g_main_context_wakeup(nullptr);
}

}  // namespace lm::update
