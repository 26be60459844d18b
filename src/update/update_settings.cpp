#include "update/update_settings.h"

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
  const bool written = lm::writeProfileString(settingsPath(), kSection, key, value, &unflushed);
  if (unflushed) reportFlushFailure(settingsPath());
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
  if (!writeSetting("version", version, notFlushed)) return false;
  stopPoint("version");
  return writeSetting("updateDate", date, notFlushed);
}

std::string defaultBaseAddress() { return ownSetting("BaseUrl", LM_UPDATE_BASE_URL); }
std::string requestKey() { return ownSetting("RequestKey", LM_UPDATE_REQUEST_KEY); }
std::string caFile() { return ownSetting("CaFile", LM_UPDATE_CA_FILE); }

namespace {
long positiveSetting(const char* key, long builtIn) {
  std::string text = ownSetting(key, "");
  if (text.empty()) return builtIn;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  return (end != text.c_str() && v > 0) ? v : builtIn;
}
}  // namespace

long stallSeconds() { return positiveSetting("StallSeconds", 60); }
long renameWaitMs() { return positiveSetting("RenameWaitMs", 1000); }
long lockWaitMs() { return positiveSetting("LockWaitMs", 30000); }

}  // namespace lm::update
