// Conversions between JavaScriptCore values and the script object's plain values.
#pragma once
#include <jsc/jsc.h>

#include "shell/script_value.h"

namespace lm::shell {

// Reads a value; objects keep their indexed elements (arrays, typed arrays, and other
// objects with a numeric length), at most kMaxElements of them.
inline constexpr size_t kMaxElements = 64 * 1024 * 1024;
ScriptValue fromJsc(JSCValue* value);

// New reference to a JavaScriptCore value in the context.
JSCValue* toJsc(JSCContext* context, const ScriptValue& value);

}  // namespace lm::shell
