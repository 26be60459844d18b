// Binding of the device library libnative.so inside a web process: loaded from the
// program folder by full path on the page's first initDll, bound by name, never unloaded.
#pragma once
#include <string>

namespace lm::shell {

struct NativeExports {
  char* (*getUsbPort)() = nullptr;
  int (*createFile)(const char*) = nullptr;
  int (*writeFile)(int, const unsigned char*, int) = nullptr;
  void (*closeHandle)(int) = nullptr;
  void (*freeStr)(char*) = nullptr;
  char* (*encodeData)(const char*, const char*) = nullptr;
  char* (*decodeData)(const char*, const char*) = nullptr;
  int (*getDiskSize)() = nullptr;
  int (*getMemorySize)() = nullptr;
  int (*setConfig)(const char*, const char*, const char*) = nullptr;
  const char* (*getConfig)(const char*, const char*) = nullptr;
  bool (*customerScreen)(const char*, int, int, const char*) = nullptr;
  bool (*scaleDaHua)(const char*, int, char*, int) = nullptr;
  int (*djGetWeight)(const char*, int, char*, int) = nullptr;
  bool (*scaleClear)() = nullptr;
  char* (*enumPrinterNames)() = nullptr;
  bool (*printerPrint)(const char*, const unsigned char*, int, int) = nullptr;
  int (*posLog)(const char*, int) = nullptr;
  bool (*externalExcute)(const char*, const char*, const char*, int) = nullptr;
  bool (*terminProgram)(const char*) = nullptr;
  bool (*rawPrint)(const char*, const char*, int) = nullptr;
  void* downloadResource = nullptr;  // not exported by libnative.so: stays unbound
  void* deleteResource = nullptr;    // likewise
  bool (*checkDoubleMonitor)() = nullptr;
  // PLU downloads to label scales and the file writer.
  bool (*initPluSetting)(const char*, const char*) = nullptr;
  bool (*savePluInfo)(const char*) = nullptr;
  bool (*sendPluToScale)() = nullptr;
  bool (*djAclasInit)(const char*) = nullptr;
  int (*djSendPluToScale)() = nullptr;
  void (*djClose)() = nullptr;
  bool (*tldSendPluToScale)(const char*, const char*) = nullptr;
  bool (*saveFile)(const char*, const char*, bool) = nullptr;
};

class NativeBinding {
 public:
  // The one binding of this process (main thread only).
  static NativeBinding& instance();

  // Loads the library once and binds every export by name. True when the library is
  // loaded (now or earlier); false when loading failed (the next call tries again).
  bool load();
  bool loaded() const { return module_ != nullptr; }
  const NativeExports& exports() const { return exports_; }

  // Library file, default: program folder + "libnative.so".
  void setLibraryPath(std::string path) { path_ = std::move(path); }

 private:
  NativeBinding();
  std::string path_;
  void* module_ = nullptr;
  NativeExports exports_;
};

}  // namespace lm::shell
