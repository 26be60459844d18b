/*
 * Reads and writes the updater's values in the settings file, with build-time defaults behind its
 * own section. Reads of the updater's own keys go through ownSetting, and numeric ones also
 * through positiveSetting, which forces them into a usable range. Writes go through writeSetting
 * into the shared section; saveUpdateRecord pairs two of them, and repairVersionRecord repeats
 * that record when it differs from the installed release.
 */
#include "update/update_settings.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "common/ini_profile.h"
#include "common/program_folder.h"
#include "common/suite_files.h"
#include "update/update_utils.h"

#ifndef LM_UPDATE_BASE_URL
#define LM_UPDATE_BASE_URL ""
#endif
#ifndef LM_UPDATE_REQUEST_KEY
#define LM_UPDATE_REQUEST_KEY ""
#endif
#ifndef LM_UPDATE_CA_FILE
#define LM_UPDATE_CA_FILE ""
#endif

namespace lm::update {
namespace {
constexpr const char* kSection = "LocalInfo";
constexpr const char* kOwnSection = "Update";

std::string ownSetting(const char* key, const char* builtIn) {
  return lm::readProfileString(settingsPath(), kOwnSection, key, builtIn);
}
}  // namespace

std::string settingsPath() { return lm::programFolder() + lm::suite::kSettingsFile; }

std::string readSetting(const std::string& key) {
  std::string value = lm::readProfileString(settingsPath(), kSection, key, "");
  if (value.size() > 999) value.resize(999);
  return value;
}

bool writeSetting(const std::string& key, const std::string& value, bool* notFlushed) {
  bool unflushed = false;
  // Never through a link: whoever made one, the updater writes nothing outside the folder.
  const bool written = lm::writeProfileString(settingsPath(), kSection, key, value, &unflushed, lm::IniLinks::NoLinks);
  if (!written) debugLog("cannot write %s of %s\r\n", key.c_str(), settingsPath().c_str());
  if (unflushed) reportFlushFailure(settingsPath());
  // Only ever raised here, so saveUpdateRecord can pass one flag through both writes and a failed
  // flush of the first survives a clean second. A value can be stored and still be unflushed.
  if (notFlushed && unflushed) *notFlushed = true;
  return written;
}

bool saveUpdateRecord(const std::string& version, bool* notFlushed) {
  if (notFlushed) *notFlushed = false;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char date[32] = {};
  std::strftime(date, sizeof date, "%Y-%m-%d", &local);
  // The record belongs to the release: a write that fails fails the run, and the next
  // start writes it again (repairVersionRecord).
  if (!writeSetting("version", version, notFlushed)) {
    markRunFailed();
    return false;
  }
  // Lies between the two writes: a run halted here has the new version beside the former
  // updateDate.
  stopPoint("version");
  if (writeSetting("updateDate", date, notFlushed)) return true;
  markRunFailed();
  return false;
}

void repairVersionRecord(const std::string& installedVersion) {
  // An empty version means no installed release is known, and recording it would wipe the existing
  // entry.
  if (installedVersion.empty() || readSetting("version") == installedVersion) return;
  debugLog("setting.ini does not name the installed release %s, recorded again\r\n", installedVersion.c_str());
  saveUpdateRecord(installedVersion);
}

std::string defaultBaseAddress() { return ownSetting("BaseUrl", LM_UPDATE_BASE_URL); }
std::string requestKey() { return ownSetting("RequestKey", LM_UPDATE_REQUEST_KEY); }
std::string caFile() { return ownSetting("CaFile", LM_UPDATE_CA_FILE); }

namespace {
// A whole number above 0, at most max (a larger or overflowing one is max); anything else
// is builtIn.
long positiveSetting(const char* key, long builtIn, long max) {
  std::string text = ownSetting(key, "");
  if (text.empty()) return builtIn;
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would be
  // mistaken for one.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  // No digits at all gives the default; trailing text is ignored, so "45s" counts as 45.
  if (end == text.c_str()) return builtIn;
  if (errno == ERANGE) return v > 0 ? max : builtIn;
  if (v <= 0) return builtIn;
  // Compared as long long before narrowing. For lockWaitMs, "90000000" becomes 86400000, while "0"
  // and "-5" have already given 30000.
  return v > max ? max : static_cast<long>(v);
}
constexpr long kDayMs = 24L * 3600 * 1000;
constexpr long kYearSeconds = 366L * 24 * 3600;
}  // namespace

long stallSeconds() { return positiveSetting("StallSeconds", 60, kYearSeconds); }
long renameWaitMs() { return positiveSetting("RenameWaitMs", 1000, kDayMs); }
long lockWaitMs() { return positiveSetting("LockWaitMs", 30000, kDayMs); }

}  // namespace lm::update
