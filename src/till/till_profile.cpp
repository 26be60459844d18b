#include "till/till_profile.h"

#include "till/till_build_settings.h"
#include "common/suite_files.h"

namespace lm::till {

lm::shell::ProgramProfile tillProfile() {
  lm::shell::ProgramProfile p;
  p.programName = "lmtill";
  p.instanceName = "lmtill";
  p.windowTitle = " 岚木零售收银端 ";
  p.windowClass = "NomalFrame";
  p.crashDumpFile = lm::suite::kTillDump;
  p.cacheFolder = lm::suite::kTillDataFolder;
  // The page's log (libnative.so's posLog) is written into the browser data folder; the
  // library never creates it, so the cashier does at every start.
  p.dataFolders = {"tmp/IndexedDB"};
  p.localPrefix = "http://local/";
  p.archiveName = lm::suite::kTillArchive;
  p.archivePassword = kArchivePassword;
  p.defaultStartUrl = "http://local/" "/index.html";
  p.iconResourcePath = "/lm/till/icons";
  p.iconSizes = {128, 64, 48, 32, 16};
  p.desktopSchemePrefixes = {"spotify:"};
  return p;
}

}  // namespace lm::till
