#include "shell/reception.h"

#include <glib.h>

#include <string>

#include "common/debug_log.h"
#include "common/program_folder.h"

namespace lm::shell {

bool startCashier() {
  std::string path = lm::programFolder() + "lmtill";
  char* argv[] = {path.data(), nullptr};
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
    lm::debugPrint("cannot start " + path + ": " + (error ? error->message : "?"));
    g_clear_error(&error);
    return false;
  }
  return true;
}

}  // namespace lm::shell
