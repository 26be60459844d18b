// Files the suite reads itself, which page writes (saveFile, setConfig) never change:
// the manifests, the updater's journal and lock file, staged, backup and temporary files, the settings,
// the archives, the web extension's folder, the engines' data folders, the crash dumps,
// the certificate files the settings name, and code (isProgramFile).
//
// A name is checked on the file it resolves to (every link followed, missing parts kept as
// named) and on the name itself in its real folder, so a link to a protected file and a
// link planted under a protected name are both refused. Files are also compared by
// identity (hard links, letter case on a folder that ignores it).
#pragma once
#include <string>
#include <vector>

namespace lm::suite {

// Names below the program folder.
inline constexpr const char* kInstalledManifest = "update.xml";
inline constexpr const char* kFetchedManifest = "update_new.xml";
inline constexpr const char* kSwapJournal = "update_swap.xml";
inline constexpr const char* kUpdateLock = "update.lock";  // the updater's lock of the folder
inline constexpr const char* kStagedSuffix = "__newverison";  // the updater's staged file
inline constexpr const char* kBackupSuffix = "__del";         // the updater's backup during a swap
inline constexpr const char* kSettingsFile = "setting.ini";
inline constexpr const char* kTillArchive = "skin";
inline constexpr const char* kDisplayArchive = "adskin";
inline constexpr const char* kArchiveFont = "MSYH.TTF";
inline constexpr const char* kExtensionFolder = "webext";
inline constexpr const char* kTillDataFolder = "tmp";
inline constexpr const char* kDisplayDataFolder = "adtmp";
inline constexpr const char* kDeskDataFolder = "pctmp";
inline constexpr const char* kTillDump = "CrashDumpFile.dmp";
inline constexpr const char* kDisplayDump = "VitrineCrashDumpFile.dmp";
inline constexpr const char* kDeskDump = "storedeskCrashDumpFile.dmp";
inline constexpr const char* kUpdaterDump = "CrashDumpFile4Update.dmp";

// Who writes for a page: saveFile (any file), or setConfig (one key of [LocalInfo] of an
// ini file; it may write the settings file, as the updater reads only its own keys there).
enum class PageWriter { File, Settings };

struct ProtectedName {
  std::string name;     // relative to the program folder, or absolute (a certificate file)
  bool folder = false;  // the folder and everything below it
  bool settingsMayWrite = false;
};

// The protected names of the program folder whose path is folder (trailing "/"): the
// fixed list above plus the certificate files that setting.ini's [Update] and [Display]
// "CaFile" name (relative names count from the folder).
std::vector<ProtectedName> protectedNames(const std::string& folder);

// path with every symbolic link followed, "." and ".." applied; parts that do not exist
// are kept as named. Empty for a relative path or a loop of links.
std::string resolvedPath(const std::string& path);

// True when a page may not write the file at path (absolute, below folder): a protected
// name, a staged, backup or temporary file of the updater or of a protected file, or code.
// An empty or unresolvable path counts as refused.
bool refusesPageWrite(const std::string& path, PageWriter writer, const std::string& folder);
// The same for the installation's own program folder.
bool refusesPageWrite(const std::string& path, PageWriter writer);

}  // namespace lm::suite
