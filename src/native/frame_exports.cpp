// Library frame, configuration and machine-fact exports.
#include <cstring>

#include "common/ini_profile.h"
#include "machine_facts.h"
#include "platform/monitors.h"
#include "native_internal.h"

namespace {

constexpr const char* kConfigSection = "LocalInfo";
constexpr std::size_t kConfigBufferSize = 1000;

// getConfig's buffer: owned by the library, valid until the next getConfig call.
char g_configBuffer[kConfigBufferSize];

// Cuts text to at most max bytes without splitting a UTF-8 sequence.
std::size_t cutLength(const std::string& text, std::size_t max) {
  if (text.size() <= max) return text.size();
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace

using namespace lm::native;

LM_NATIVE_EXPORT void freeStr(char* text) { releaseString(text); }

LM_NATIVE_EXPORT int setConfig(const char* key, const char* value, const char* iniName) {
  return guarded(0, [&] {
    std::string path = confinedFile(iniName);
    if (path.empty() || !key || !value) return 0;
    return lm::writeProfileString(path, kConfigSection, key, value) ? 1 : 0;
  });
}

LM_NATIVE_EXPORT const char* getConfig(const char* key, const char* iniName) {
  g_configBuffer[0] = '\0';
  guarded(0, [&] {
    std::string path = confinedFile(iniName);
    if (path.empty() || !key) return 0;
    std::string value = lm::readProfileString(path, kConfigSection, key, "");
    std::size_t n = cutLength(value, kConfigBufferSize - 1);
    std::memcpy(g_configBuffer, value.data(), n);
    g_configBuffer[n] = '\0';
    return 1;
  });
  return g_configBuffer;
}

LM_NATIVE_EXPORT const char* getCpuVID() { return cpuTypeText(); }

LM_NATIVE_EXPORT int getMemorySize() { return guarded(0, [] { return memorySizeMiB(); }); }

LM_NATIVE_EXPORT int getDiskSize() {
  return guarded(0, [] { return diskSizeGiB(localDiskCapacities("/proc/self/mounts")); });
}

namespace {
// The monitor record of the last checkDoubleMonitor call.
lm::CustomerMonitor g_monitorRecord;
}  // namespace

LM_NATIVE_EXPORT bool checkDoubleMonitor() {
  return guarded(false, [] {
    g_monitorRecord = lm::findCustomerMonitor();
    return g_monitorRecord.found();
  });
}
