/*
 * Builds the JavaScript text that defines the script object, keeps the table of C++ handlers and
 * turns a handler's answer into a call outcome. Natives are matched to functions by position
 * alone, so the array given to the generated function must follow the order of the declarations.
 */
#include "shell/script_object.h"

#include <cstdarg>
#include <cstdio>
#include <memory>

#include "common/debug_log.h"

namespace lm::shell {

std::string buildScriptSource(const std::vector<DeclaredFunction>& functions) {
  std::string s = "var __cc__;\nif (!__cc__)\n  __cc__ = {};\n(function(natives) {\n  'use strict';\n";
  for (size_t n = 0; n < functions.size(); ++n) {
    const auto& f = functions[n];
    std::string params;
    for (size_t i = 0; i < f.params.size(); ++i) params += (i ? ", " : "") + f.params[i];
    s += "  var " + f.name + " = natives[" + std::to_string(n) + "];\n";
    // With name "add" and parameters a and b this yields __cc__.add = function(a, b) { return
    // add(a, b); }, where the inner add is the local variable holding the native.
    s += "  __cc__." + f.name + " = function(" + params + ") {\n    return " + f.name + "(" + params + ");\n  };\n";
  }
  s += "})";
  return s;
}

HandlerTable& HandlerTable::instance() {
  static HandlerTable table;
  return table;
}

// The pointer leads into the map, so it survives later insertions, and a same-named set() replaces
// the handler behind it.
const ScriptHandler* HandlerTable::find(const std::string& name) const {
  auto it = handlers_.find(name);
  return it == handlers_.end() ? nullptr : &it->second;
}

std::vector<std::string> HandlerTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, h] : handlers_) out.push_back(name);
  return out;
}

CallOutcome dispatchCall(const HandlerTable& table, const std::string& name, const std::vector<ScriptValue>& args,
                         const std::string& exceptionText) {
  return callHandler(table.find(name), args, exceptionText);
}

CallOutcome callHandler(const ScriptHandler* h, const std::vector<ScriptValue>& args,
                        const std::string& exceptionText) {
  CallOutcome out;
  if (!h || !(*h)(args, out.value)) {
    out.threw = true;
    out.exception = exceptionText;
    // Drops whatever the handler stored before it answered false.
    out.value = ScriptValue::undefined();
  }
  return out;
}

void debugTrace(const char* format, ...) {
  if (!format) return;
  constexpr size_t kTraceBuffer = 100000;
  auto buf = std::make_unique<char[]>(kTraceBuffer);
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf.get(), kTraceBuffer, format, ap);
  va_end(ap);
  lm::debugPrint(buf.get());
}

}  // namespace lm::shell
