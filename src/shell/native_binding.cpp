/*
 * Loads the device library into the process and fills a table of function pointers that callers
 * reach through the single instance. The pointers are null until load has succeeded, and one whose
 * name the library lacks stays null without making load fail. A caller therefore needs both a
 * successful load and a check of the pointer it is about to call.
 */
#include "shell/native_binding.h"

#include <dlfcn.h>

#include "common/debug_log.h"
#include "common/program_folder.h"

namespace lm::shell {

NativeBinding& NativeBinding::instance() {
  static NativeBinding binding;
  return binding;
}

// A path set later counts only until a load succeeds, since load then returns early.
NativeBinding::NativeBinding() : path_(lm::programFolder() + "libnative.so") {}

namespace {
template <typename F>
void bind(void* module, const char* name, F& slot) {
  // The type comes from the slot alone; dlsym cannot check it, so each declaration in
  // NativeExports must match the library's function.
  slot = reinterpret_cast<F>(dlsym(module, name));
}
}  // namespace

bool NativeBinding::load() {
  if (module_) return true;
  // RTLD_NOW makes unresolved functions fail here rather than at their first call; RTLD_LOCAL
  // keeps the library's symbols from resolving those of libraries loaded later.
  void* m = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m) {
    // Read once into a variable, because dlerror clears the error it returns.
    const char* err = dlerror();
    lm::debugPrint(std::string("cannot load ") + path_ + ": " + (err ? err : "?"));
    return false;
  }
  module_ = m;
  NativeExports& e = exports_;
  bind(m, "getUsbPort", e.getUsbPort);
  bind(m, "createFile", e.createFile);
  bind(m, "writeFile", e.writeFile);
  bind(m, "closeHandle", e.closeHandle);
  bind(m, "freeStr", e.freeStr);
  bind(m, "encodeData", e.encodeData);
  bind(m, "decodeData", e.decodeData);
  bind(m, "getDiskSize", e.getDiskSize);
  bind(m, "getMemorySize", e.getMemorySize);
  bind(m, "setConfig", e.setConfig);
  bind(m, "getConfig", e.getConfig);
  bind(m, "customerScreen", e.customerScreen);
  bind(m, "scaleDaHua", e.scaleDaHua);
  bind(m, "djGetWeight", e.djGetWeight);
  bind(m, "scaleClear", e.scaleClear);
  bind(m, "enumPrinterNames", e.enumPrinterNames);
  bind(m, "printerPrint", e.printerPrint);
  bind(m, "posLog", e.posLog);
  bind(m, "externalExcute", e.externalExcute);
  bind(m, "terminProgram", e.terminProgram);
  bind(m, "rawPrint", e.rawPrint);
  bind(m, "downloadResource", e.downloadResource);
  bind(m, "deleteResource", e.deleteResource);
  bind(m, "checkDoubleMonitor", e.checkDoubleMonitor);
  bind(m, "initPluSetting", e.initPluSetting);
  bind(m, "savePluInfo", e.savePluInfo);
  bind(m, "sendPluToScale", e.sendPluToScale);
  bind(m, "djAclasInit", e.djAclasInit);
  bind(m, "djSendPluToScale", e.djSendPluToScale);
  bind(m, "djClose", e.djClose);
  bind(m, "tldSendPluToScale", e.tldSendPluToScale);
  bind(m, "saveFile", e.saveFile);
  return true;
}

}  // namespace lm::shell
