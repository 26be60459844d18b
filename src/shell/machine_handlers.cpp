#include "shell/machine_handlers.h"

// Interim: answers of the right types until the machine functions land.
namespace lm::shell {

bool jsIsCapsLock(const std::vector<ScriptValue>&, ScriptValue& ret) {
  ret = ScriptValue::ofBool(false);
  return true;
}
bool jsGetMacAddr(const std::vector<ScriptValue>&, ScriptValue& ret) {
  ret = ScriptValue::ofString("");
  return true;
}
bool jsGetCpuID(const std::vector<ScriptValue>&, ScriptValue& ret) {
  ret = ScriptValue::ofString("");
  return true;
}
bool jsSendOutMessage(const std::vector<ScriptValue>&, ScriptValue& ret) {
  ret = ScriptValue::ofBool(false);
  return true;
}

}  // namespace lm::shell
