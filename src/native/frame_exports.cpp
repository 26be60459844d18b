// Library frame, configuration and machine-fact exports.
#include <cstring>

#include "common/ini_profile.h"
#include "common/suite_files.h"
#include "machine_facts.h"
#include "platform/monitors.h"
#include "native_internal.h"

namespace {

constexpr const char* kConfigSection = "LocalInfo";
constexpr std::size_t kConfigBufferSize = 1000;

// getConfig's buffer: owned by the library, valid until the next getConfig call.
char g_configBuffer[kConfigBufferSize];

// Cuts text to at most max bytes without splitting a UTF-8 character: when the cut
// falls inside one (a lead byte at most 3 bytes back whose sequence reaches past it), the
// cut moves to its start. Other bytes (GBK values, stray continuation bytes) are cut
// where they are, so at most 3 bytes are given up.
std::size_t cutLength(const std::string& text, std::size_t max) {
  if (text.size() <= max) return text.size();
  auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  if ((byte(max) & 0xC0) != 0x80) return max;
  for (std::size_t back = 1; back <= 3 && back <= max; ++back) {
    unsigned char b = byte(max - back);
    if ((b & 0xC0) == 0x80) continue;
    std::size_t length = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
    return length > back ? max - back : max;
  }
  return max;
}

}  // namespace

using namespace lm::native;

LM_NATIVE_EXPORT void freeStr(char* text) { releaseString(text); }

LM_NATIVE_EXPORT int setConfig(const char* key, const char* value, const char* iniName) {
  return guarded(0, [&] {
    std::string path = confinedFile(iniName);
    // Any ini file, but none the suite reads itself (setting.ini's keys aside) and no code.
    if (path.empty() || !key || !value || lm::suite::refusesPageWrite(path, lm::suite::PageWriter::Settings))
      return 0;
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
