// The script object `__cc__`: its declared functions, the source text that builds it in
// every script context, the process-wide handler table and the dispatch.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "shell/script_value.h"

namespace lm::shell {

// A function the source declares, with its named parameters.
struct DeclaredFunction {
  std::string name;
  std::vector<std::string> params;
};

// Source text evaluated in each new script context. Its value is a function that takes
// an array of hidden native functions, one per declared function in declaration order:
// `__cc__` (created when absent) gets one wrapper per declared function, which calls its
// native with exactly the wrapper's own parameters.
std::string buildScriptSource(const std::vector<DeclaredFunction>& functions);

// A handler reads the argument list and may set the return value; false means the call
// throws "Invalid method arguments".
using ScriptHandler = std::function<bool(const std::vector<ScriptValue>& args, ScriptValue& ret)>;

inline constexpr const char* kInvalidArguments = "Invalid method arguments";

// One per web process: filled once, never emptied; a second fill replaces same-named entries.
class HandlerTable {
 public:
  static HandlerTable& instance();
  void set(const std::string& name, ScriptHandler handler) { handlers_[name] = std::move(handler); }
  const ScriptHandler* find(const std::string& name) const;
  size_t size() const { return handlers_.size(); }
  std::vector<std::string> names() const;

 private:
  std::map<std::string, ScriptHandler> handlers_;
};

struct CallOutcome {
  bool threw = false;
  std::string exception;  // message of the script Error when threw
  ScriptValue value;      // the call's value otherwise
};

// Looks the name up; unknown name or a handler answering false throws exceptionText.
CallOutcome dispatchCall(const HandlerTable& table, const std::string& name, const std::vector<ScriptValue>& args,
                         const std::string& exceptionText = kInvalidArguments);
// The same for a handler already looked up (null: no handler).
CallOutcome callHandler(const ScriptHandler* handler, const std::vector<ScriptValue>& args,
                        const std::string& exceptionText = kInvalidArguments);

// Diagnostics trace: printf-style, cut to 99,999 bytes, one line on the diagnostics channel.
void debugTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace lm::shell
