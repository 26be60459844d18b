#include "display/vitrine_profile.h"

#include "display/vitrine_build_settings.h"
#include "common/suite_files.h"

namespace lm::display {

lm::shell::ProgramProfile vitrineProfile() {
  lm::shell::ProgramProfile p;
  p.programName = "Vitrine";
  p.instanceName = "lmVitrine";
  p.windowTitle = "ad";
  p.windowClass = "NomalFrame";
  p.crashDumpFile = lm::suite::kDisplayDump;
  p.cacheFolder = lm::suite::kDisplayDataFolder;
  p.localPrefix = "file:///local/";
  p.archiveName = lm::suite::kDisplayArchive;
  p.archivePassword = kArchivePassword;
  p.defaultStartUrl = "file:///local/" "/index.html";
  p.iconResourcePath = "/lm/vitrine/icons";
  p.iconSizes = {64};
  p.startUrlFromArguments = false;  // width and height stand where the cashier reads "-url"
  p.secondStartActivates = false;   // shown, never brought to the front
  p.frameTakesFocus = false;        // the customer's screen never takes the cashier's focus
  p.debugTestMenu = false;
  return p;
}

}  // namespace lm::display
