// USB printer port exports. Handles are the descriptors createFile opened; the library
// accepts in writeFile and closeHandle only handles it handed out and has not closed,
// so a stray number never reaches another descriptor of the host process.
#include <unistd.h>

#include <set>

#include "native_internal.h"
#include "usb_ports.h"

namespace {
std::set<int>& openHandles() {
  static std::set<int> handles;
  return handles;
}
}  // namespace

using namespace lm::native;

LM_NATIVE_EXPORT char* getUsbPort() {
  return guarded<char*>(nullptr, [] {
    std::string list = joinPaths(usbPrinterPaths());
    return list.empty() ? nullptr : allocString(list);
  });
}

LM_NATIVE_EXPORT int createFile(const char* devicePath) {
  return guarded(-1, [&] {
    int fd = openPort(devicePath);
    if (fd >= 0 && !openHandles().insert(fd).second) {
      ::close(fd);
      return -1;
    }
    return fd;
  });
}

LM_NATIVE_EXPORT int writeFile(int handle, const void* bytes, int count) {
  if (handle == -1) return 0;
  return guarded(-1, [&] {
    if (!openHandles().count(handle) || count < 0 || (!bytes && count > 0)) return writePort(-1, nullptr, 1);
    return writePort(handle, bytes, static_cast<std::size_t>(count));
  });
}

LM_NATIVE_EXPORT void closeHandle(int handle) {
  guarded(0, [&] {
    if (openHandles().erase(handle)) ::close(handle);
    return 0;
  });
}
