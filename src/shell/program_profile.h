// Per-program values of the browser shell. Each browser program hands one of these to
// the shared shell; nothing in the shell hard-codes a program's values.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace lm::shell {

// The top-level window: the cashier's undecorated frame as large as the primary screen,
// or a plain decorated window opened maximised whose close request first asks the page
// (before-unload may refuse) and closes only once the main view has agreed.
enum class WindowKind { Frame, Plain };

// The context menu: only with "-debug" (WebKit's items and the DevTools items), or always
// the single item "刷新", preceded by WebKit's items and the DevTools items with "-debug".
enum class ContextMenuKind { DebugOnly, Reload };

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
  bool secondStartActivates = true;   // a second start's request raises and activates the window (else only shows it)
  bool frameTakesFocus = true;        // the frame is presented focused (else mapped without focus)
  bool debugTestMenu = true;          // the debug context menu carries the test sub-menu

  WindowKind window = WindowKind::Frame;
  ContextMenuKind contextMenu = ContextMenuKind::DebugOnly;
  // Downloads: false drops them; true asks where to save them (the documents folder and
  // the suggested name proposed) and runs alert('下载成功') in the page when one completes.
  bool saveDownloads = false;
  // Address prefixes handed to the desktop's handler for their scheme; the page stays.
  std::vector<std::string> desktopSchemePrefixes;
  // On a primary monitor narrower than narrowScreenWidth pixels every load ends with the
  // zoom level narrowScreenZoomLevel (factor 1.2^level); 0: never.
  int narrowScreenWidth = 0;
  double narrowScreenZoomLevel = 0;
  // Shown when the start address is empty (no web service configured).
  std::string noStartAddressHtml;
};

}  // namespace lm::shell
