// Script functions served inside the web process without libnative.so.
#pragma once
#include <vector>

#include "shell/script_value.h"

namespace lm::shell {

bool jsIsCapsLock(const std::vector<ScriptValue>& args, ScriptValue& ret);
bool jsGetMacAddr(const std::vector<ScriptValue>& args, ScriptValue& ret);
bool jsGetCpuID(const std::vector<ScriptValue>& args, ScriptValue& ret);
bool jsSendOutMessage(const std::vector<ScriptValue>& args, ScriptValue& ret);

}  // namespace lm::shell
