/*
 * Adapts script calls to the function pointers held by the shared native binding. Most handlers
 * work the same way: an export is called when its pointer is set and the arguments pass their
 * test, otherwise a fallback stays in ret. The handlers return true in either case, so a script
 * learns of a failure from the value alone. One exported function supplies the declared names, the
 * other binds names to handlers.
 */
#include "backoffice/desk_script_functions.h"

#include "shell/machine_functions.h"
#include "shell/native_binding.h"
#include "shell/shared_script_functions.h"

namespace lm::desk {
namespace {

using lm::shell::NativeBinding;
using lm::shell::NativeExports;
using lm::shell::ScriptValue;
using Args = std::vector<ScriptValue>;
// Asked afresh on every call, so the null tests below see the pointers as they stand at that
// moment, not as they were at registration.
const NativeExports& ex() { return NativeBinding::instance().exports(); }

// A text argument read without a type test: anything but a string reads as "".
const char* textOf(const ScriptValue& v) { return v.isString() ? v.text().c_str() : ""; }

bool jsGetMacAddrDesk(const Args&, ScriptValue& ret) {
  ret = ScriptValue::ofString(lm::getDeskMacAddr());
  return true;
}

bool jsInitPluSetting(const Args& a, ScriptValue& ret) {
  ret = ScriptValue::ofBool(false);
  // The count must match exactly: a third argument gives false just as a missing one does.
  if (ex().initPluSetting && a.size() == 2 && a[0].isString() && a[1].isString())
    ret = ScriptValue::ofBool(ex().initPluSetting(a[0].text().c_str(), a[1].text().c_str()));
  return true;
}

bool jsSavePluInfo(const Args& a, ScriptValue& ret) {
  ret = ScriptValue::ofBool(false);
  if (ex().savePluInfo && a.size() == 1 && a[0].isString()) ret = ScriptValue::ofBool(ex().savePluInfo(a[0].text().c_str()));
  return true;
}

bool jsSendPluToScale(const Args&, ScriptValue& ret) {
  ret = ScriptValue::ofBool(ex().sendPluToScale ? ex().sendPluToScale() : false);
  return true;
}

bool jsDjAclasInit(const Args& a, ScriptValue& ret) {
  ret = ScriptValue::ofBool(false);
  if (ex().djAclasInit && a.size() == 1 && a[0].isString()) ret = ScriptValue::ofBool(ex().djAclasInit(a[0].text().c_str()));
  return true;
}

bool jsDjSendPluToScale(const Args&, ScriptValue& ret) {
  // The answer is a number, not a boolean; -1 stands in when the export is absent.
  ret = ScriptValue::ofNumber(ex().djSendPluToScale ? ex().djSendPluToScale() : -1);
  return true;
}

bool jsDjClose(const Args&, ScriptValue& ret) {
  if (ex().djClose) ex().djClose();
  ret = ScriptValue::ofBool(true);
  return true;
}

bool jsTldSendPluToScale(const Args& a, ScriptValue& ret) {
  ret = ScriptValue::ofBool(false);
  // The second argument must be present but may have another type: ("7", 5) calls the export with
  // "7" and "".
  if (ex().tldSendPluToScale && a.size() == 2 && a[0].isString())
    ret = ScriptValue::ofBool(ex().tldSendPluToScale(a[0].text().c_str(), textOf(a[1])));
  return true;
}

// The append flag is set only by the boolean true (the number 1 overwrites).
bool jsSaveFile(const Args& a, ScriptValue& ret) {
  ret = ScriptValue::ofBool(false);
  if (ex().saveFile && a.size() == 3 && a[0].isString())
    ret = ScriptValue::ofBool(ex().saveFile(a[0].text().c_str(), textOf(a[1]), a[2].boolValue()));
  return true;
}

}  // namespace

const std::vector<lm::shell::DeclaredFunction>& deskDeclaredFunctions() {
  // Built once, on the first call; the returned reference stays valid afterwards.
  static const std::vector<lm::shell::DeclaredFunction> functions = lm::shell::declaredFunctions({
      "initDll", "getUsbPort", "createFile", "writeFile", "closeHandle", "isCapsLock", "getMacAddr", "encodeData",
      "decodeData", "getMemorySize", "getDiskSize", "setConfig", "getConfig", "customerScreen", "getCpuID",
      "initPluSetting", "savePluInfo", "sendPluToScale",
      {"djAclasInit", {"ip"}},
      {"djSendPluToScale", {}},
      {"djClose", {}},
      {"tldSendPluToScale", {"taskid", "taskFileName"}},
      {"saveFile", {"content", "fileName", "is_append"}},
  });
  return functions;
}

void registerDeskFunctions(lm::shell::HandlerTable& t) {
  // The shared handlers go in first because a later entry replaces one of the same name; in the
  // reverse order a shared getMacAddr would win over the one set below.
  lm::shell::registerSharedFunctions(t);
  t.set("getMacAddr", jsGetMacAddrDesk);
  t.set("initPluSetting", jsInitPluSetting);
  t.set("savePluInfo", jsSavePluInfo);
  t.set("sendPluToScale", jsSendPluToScale);
  t.set("djAclasInit", jsDjAclasInit);
  t.set("djSendPluToScale", jsDjSendPluToScale);
  t.set("djClose", jsDjClose);
  t.set("tldSendPluToScale", jsTldSendPluToScale);
  t.set("saveFile", jsSaveFile);
}

}  // namespace lm::desk
