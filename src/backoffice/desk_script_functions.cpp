#include "backoffice/desk_script_functions.h"

#include "shell/machine_functions.h"
#include "shell/native_binding.h"
#include "shell/till_script_functions.h"

namespace lm::shell {
namespace {

using Args = std::vector<ScriptValue>;
const NativeExports& ex() { return NativeBinding::instance().exports(); }

// A text argument read without a type test: anything but a string reads as "".
const char* textOf(const ScriptValue& v) { return v.isString() ? v.text().c_str() : ""; }

bool jsGetMacAddrDesk(const Args&, ScriptValue& ret) {
  ret = ScriptValue::ofString(lm::getDeskMacAddr());
  return true;
}

bool jsInitPluSetting(const Args& a, ScriptValue& ret) {
  ret = ScriptValue::ofBool(false);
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

const std::vector<DeclaredFunction>& deskDeclaredFunctions() {
  static const std::vector<DeclaredFunction> functions = {
      {"initDll", {}},
      {"getUsbPort", {}},
      {"createFile", {"port"}},
      {"writeFile", {"handle", "dataStr", "len", "flag"}},
      {"closeHandle", {"handle"}},
      {"isCapsLock", {}},
      {"getMacAddr", {}},
      {"encodeData", {"data", "key"}},
      {"decodeData", {"data", "key"}},
      {"getMemorySize", {}},
      {"getDiskSize", {}},
      {"setConfig", {"key", "val", "fileName"}},
      {"getConfig", {"key", "val"}},
      {"customerScreen", {"port", "kbps", "type", "data"}},
      {"getCpuID", {}},
      {"initPluSetting", {"ip", "type"}},
      {"savePluInfo", {"plu"}},
      {"sendPluToScale", {}},
      {"djAclasInit", {"ip"}},
      {"djSendPluToScale", {}},
      {"djClose", {}},
      {"tldSendPluToScale", {"taskid", "taskFileName"}},
      {"saveFile", {"content", "fileName", "is_append"}},
  };
  return functions;
}

void registerDeskFunctions(HandlerTable& t) {
  registerSharedFunctions(t);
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

}  // namespace lm::shell
