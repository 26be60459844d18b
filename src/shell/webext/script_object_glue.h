// Installs the script object `__cc__` in a frame's script context. Calls go through
// JavaScriptCore's C interface: a call is a plain function call with the handler as the
// callable object's private data, which keeps a `__cc__` call within a few microseconds.
#pragma once
#include <JavaScriptCore/JavaScript.h>
#include <webkit2/webkit-web-extension.h>

#include <string>
#include <string_view>
#include <vector>

#include "shell/script_object.h"

namespace lm::shell {

// One hidden native: its handler (null: every call throws) and the message of the Error
// its calls throw.
struct NativeEntry {
  const ScriptHandler* handler = nullptr;
  std::string exceptionText;
};

// A script value as text in UTF-8 (ToString, then lm::wideToUtf8: lone surrogates become
// U+FFFD, nothing is cut off). Every text that leaves a page goes through this.
std::string scriptText(JSContextRef ctx, JSValueRef value);
// A script string from UTF-8 (lm::utf8ToWide: malformed bytes become U+FFFD, the rest is
// kept). Every text that reaches a page goes through this.
JSValueRef scriptString(JSContextRef ctx, std::string_view utf8);

// Evaluates source (see buildScriptSource) in the frame's context of the world and hands
// it one hidden native per entry (the entries must outlive every context).
void installScriptObject(WebKitFrame* frame, WebKitScriptWorld* world, const std::string& source,
                         const std::vector<NativeEntry>& natives);

}  // namespace lm::shell
