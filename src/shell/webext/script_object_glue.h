// Installs the script object `__cc__` in a frame's script context. Calls go through
// JavaScriptCore's C interface: a call is a plain function call with the handler as the
// callable object's private data, which keeps a `__cc__` call within a few microseconds.
#pragma once
#include <webkit2/webkit-web-extension.h>

#include <string>
#include <vector>

#include "shell/script_object.h"

namespace lm::shell {

// Evaluates source (see buildScriptSource) in the frame's context of the world and hands
// it one hidden native per entry of handlers (null: the call throws).
void installScriptObject(WebKitFrame* frame, WebKitScriptWorld* world, const std::string& source,
                         const std::vector<const ScriptHandler*>& handlers);

}  // namespace lm::shell
