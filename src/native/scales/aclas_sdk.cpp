// Stand-in for the Aclas label-scale SDK (not included). It keeps the SDK's life cycle
// (initialise, query, task, finalise) and checks what it is given, but it cannot reach a
// scale: the device query answers false and a task that passes its checks answers
// kNoDevice. Result codes of the task call (ours; the vendor's are not known here):
//   2 not initialised, 3 bad address, 4 PLU file missing or unreadable,
//   5 PLU file empty, 6 no scale reached (the vendor's library is not included).
#include <cstdint>
#include <cstring>
#include <string>

#include "native/scales/scale_vendor_api.h"
#include "native/scales/standin_files.h"

#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

enum TaskResult { kNotInitialised = 2, kBadAddress = 3, kFileMissing = 4, kFileEmpty = 5, kNoDevice = 6 };

bool initialised = false;

}  // namespace

STANDIN_EXPORT int AclasSDK_Initialize(void* /*reserved*/) {
  initialised = true;
  return 1;
}

STANDIN_EXPORT int AclasSDK_GetDevicesInfo(std::uint32_t /*address*/, std::uint32_t /*port*/,
                                           std::uint32_t /*flags*/, void* deviceInfo) {
  if (deviceInfo) std::memset(deviceInfo, 0, LM_ACLAS_DEVICE_INFO_SIZE);
  return 0;  // no scale answers without the vendor's library
}

STANDIN_EXPORT int AclasSDK_Sync_ExecTaskA_PB(const char* address, int /*port*/, int /*deviceType*/,
                                              int /*taskType*/, int /*dataType*/, const char* fileName) {
  if (!initialised) return kNotInitialised;
  if (!address || !lm::standin::isDottedIPv4(address)) return kBadAddress;
  std::string plu;
  if (!fileName || !lm::standin::readFile(fileName, &plu)) return kFileMissing;
  if (plu.empty()) return kFileEmpty;
  return kNoDevice;
}

STANDIN_EXPORT void AclasSDK_Finalize(void) { initialised = false; }
