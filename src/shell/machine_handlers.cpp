#include "shell/machine_handlers.h"

#include "platform/copy_data.h"
#include "shell/machine_functions.h"

namespace lm::shell {

bool jsIsCapsLock(const std::vector<ScriptValue>&, ScriptValue& ret) {
  ret = ScriptValue::ofBool(lm::isCapsLock());
  return true;
}

bool jsGetMacAddr(const std::vector<ScriptValue>&, ScriptValue& ret) {
  ret = ScriptValue::ofString(lm::getMacAddr());
  return true;
}

bool jsGetCpuID(const std::vector<ScriptValue>&, ScriptValue& ret) {
  ret = ScriptValue::ofString(lm::getCpuID());
  return true;
}

bool jsSendOutMessage(const std::vector<ScriptValue>& args, ScriptValue& ret) {
  if (args.empty() || !args[0].isString()) {
    ret = ScriptValue::ofBool(false);
    return true;
  }
  // Every UTF-16 code unit takes at least one UTF-8 byte: a text refused by its length
  // is refused before it is converted.
  const double units = args[0].length();
  if (units == 0 || units > static_cast<double>(lm::kCopyDataMaxText)) {
    ret = ScriptValue::ofString(lm::kOutMessageTooLong);
    return true;
  }
  auto answer = lm::sendOutMessage(args[0].text());
  if (const bool* sent = std::get_if<bool>(&answer))
    ret = ScriptValue::ofBool(*sent);
  else
    ret = ScriptValue::ofString(std::get<std::string>(answer));
  return true;
}

}  // namespace lm::shell
