// USB printer port exports. Handles are the descriptors createFile opened, kept in the
// library's thread-safe handle table (usb_ports.h).
#include "native_internal.h"
#include "usb_ports.h"

using namespace lm::native;

LM_NATIVE_EXPORT char* getUsbPort() {
  return guarded<char*>(nullptr, [] {
    std::string list = joinPaths(usbPrinterPaths());
    return list.empty() ? nullptr : allocString(list);
  });
}

LM_NATIVE_EXPORT int createFile(const char* devicePath) {
  return guarded(-1, [&] { return portHandles().open(devicePath); });
}

LM_NATIVE_EXPORT int writeFile(int handle, const void* bytes, int count) {
  if (handle == -1) return 0;
  return guarded(-1, [&] {
    if (count < 0 || (!bytes && count > 0)) return portHandles().write(-1, nullptr, 0);
    return portHandles().write(handle, bytes, static_cast<std::size_t>(count));
  });
}

LM_NATIVE_EXPORT void closeHandle(int handle) {
  guarded(0, [&] {
    portHandles().close(handle);
    return 0;
  });
}
