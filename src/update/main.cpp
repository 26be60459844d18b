// Entry point of the updater `update`.
//   update -check [-url=<base>/]   fetch a newer release (type 1: also swap it in)
//   update [-url=<base>/]          apply what a check left, then start the cashier
#include <cstdio>
#include <glib.h>
#include <string>
#include <vector>

#include "common/crash_handler.h"
#include "common/debug_log.h"
#include "common/single_instance.h"
#include "update/command_line.h"
#include "update/privilege.h"
#include "update/update_manager.h"
#include "update/update_settings.h"
#include "update/update_utils.h"
#include "update/update_window.h"

namespace {
GMainLoop* g_loop = nullptr;
bool g_quitByCommand = false;
}  // namespace

int main(int argc, char** argv) {
  using namespace lm::update;
  lm::setDiagnosticsName("update");
  std::vector<std::string> args(argv + 1, argv + argc);
  StartOptions options = parseCommandLine(args, readSetting("env"), defaultBaseAddress());
  if (!options.channelReport.empty()) debugLog("%s", options.channelReport.c_str());

  if (!lm::acquireSingleInstance("lmupdate")) {
    debugLog("update already running...\r\n");
    return 0;
  }
  debugLog("create Success\r\n");
  debugLog("start updating...\r\n");
  lm::installCrashHandler("CrashDumpFile4Update.dmp");
  debugLog("update is running...\r\n");
  enableDebugPrivilege();

  g_loop = g_main_loop_new(nullptr, FALSE);
  UpdateManager::Hooks hooks;
  hooks.openWindow = openUpdateWindow;
  hooks.quit = [] {
    g_quitByCommand = true;
    g_main_context_invoke(nullptr, [](gpointer) -> gboolean {
      g_main_loop_quit(g_loop);
      return G_SOURCE_REMOVE;
    }, nullptr);
  };
  // Threads of the manager run until the process ends: the manager is never destroyed.
  auto* manager = new UpdateManager(options.checkMode, options.versionAddress, std::move(hooks));
  manager->startManager();
  g_main_loop_run(g_loop);
  if (!g_quitByCommand) debugLog("update process exit...\r\n");
  return 0;
}
