// Per-program values of the browser shell. Each browser program hands one of these to
// the shared shell; nothing in the shell hard-codes a program's values.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace lm::shell {

struct ProgramProfile {
  std::string programName;        // "lmtill": diagnostics, web extension table, instance name
  std::string instanceName;       // single-instance lock name
  std::string windowTitle;        // top-level window title (also found by a second start)
  std::string windowClass;        // X11 WM_CLASS class
  std::string crashDumpFile;      // dump file name in the program folder
  std::string cacheFolder;        // cache and data folder below the program folder
  std::vector<std::string> dataFolders;  // folders below the program folder made at start
  std::string localPrefix;        // pseudo-host of the local archive, e.g. "http://local/"
  std::string archiveName;        // archive file in the program folder, e.g. "skin"
  std::string archivePassword;    // archive password (GBK bytes), from the build configuration
  std::string defaultStartUrl;    // start address without "url" switch or "-url" argument
  std::string iconResourcePath;   // GResource folder holding icon-<size>.png
  std::vector<int> iconSizes;     // e.g. {128, 64, 48, 32, 16}
  bool startUrlFromArguments = true;  // a second argument containing "-url" gives the start address
  bool secondStartActivates = true;   // a second start raises and activates the window (else only shows it)
  bool frameTakesFocus = true;        // the frame is presented focused (else mapped without focus)
  bool debugTestMenu = true;          // the debug context menu carries the test sub-menu
};

}  // namespace lm::shell
