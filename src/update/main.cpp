// Entry point of the updater `update`.
//   update -check [-url=<base>/]   fetch a newer release (type 1: also swap it in)
//   update [-url=<base>/]          apply what a check left, then start the cashier
#include <cstdio>
#include <string>
#include <vector>

#include "common/crash_handler.h"
#include "common/debug_log.h"
#include "common/program_folder.h"
#include "common/single_instance.h"
#include "common/suite_files.h"
#include "update/command_line.h"
#include "update/manifest.h"
#include "update/main_loop.h"
#include "update/privilege.h"
#include "update/update_manager.h"
#include "update/update_settings.h"
#include "update/update_utils.h"
#include "update/update_window.h"

int main(int argc, char** argv, char** envp) {
  using namespace lm::update;
  lm::setDiagnosticsName("update");
  readStopSetting();  // the test seam, before a root run reduces its environment
  // Before anything in the program folder is read: a root run becomes the folder's owner,
  // or ends here.
  const RunIdentity identity = takeFolderOwnersIdentity(
      [] {
        UpdateInfo installed;
        getLocalInfo(installed, lm::suite::kInstalledManifest);
        return cashierPath(installed);
      },
      envp);
  if (identity == RunIdentity::Refused) return 1;
  // The session's lock is taken with the identity the session started the updater with
  // (its runtime folder may be closed to the folder's owner). A run that became the
  // folder's owner holds nothing of root's session: it takes no session lock, and the
  // folder's lock alone keeps it apart from other updaters of the folder.
  const bool single = identity == RunIdentity::Became || lm::acquireSingleInstance("lmupdate");
  std::vector<std::string> args(argv + 1, argv + argc);
  StartOptions options = parseCommandLine(args, readSetting("env"), defaultBaseAddress());
  if (!options.channelReport.empty()) debugLog("%s", options.channelReport.c_str());

  if (!single) {
    debugLog("update already running...\r\n");
    return 0;
  }
  debugLog("create Success\r\n");
  debugLog("start updating...\r\n");
  lm::installCrashHandler(lm::suite::kUpdaterDump);
  debugLog("update is running...\r\n");
  enableDebugPrivilege();

  // Threads of the manager run until the process ends: neither the loop nor the manager
  // is ever destroyed.
  auto* loop = new MainLoop;
  UpdateManager::Hooks hooks;
  hooks.openWindow = openUpdateWindow;
  hooks.quit = [loop] { loop->requestQuit(); };
  auto* manager = new UpdateManager(options.checkMode, options.baseAddress, std::move(hooks));
  manager->startManager();
  stopPoint("loop");
  loop->run();
  // A flush the disk refused, or a record of the release that could not be written, is
  // said in the exit status, whatever else happened.
  return runFailed() ? 1 : 0;
}
