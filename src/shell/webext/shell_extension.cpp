// Web process extension of the browser shell. WebKit loads it into every web process;
// it plays the render-process role: the script object `__cc__`, the page side of the
// window-command queries (window.cefQuery), focused-element tracking, and the rewrite of
// local addresses onto the archive's private scheme.
#include <webkit2/webkit-web-extension.h>

#include <map>
#include <memory>
#include <string>

#include "common/crash_handler.h"
#include "common/debug_log.h"
#include "shell/script_object.h"
#include "shell/shell_messages.h"
#include "shell/webext/script_object_glue.h"
#include "shell/webext/program_tables.h"

namespace lm::shell {
namespace {

// Process-wide state of the extension; web process main thread only.
struct ExtensionState {
  WebKitWebExtension* extension = nullptr;
  std::string localPrefix;
  std::string scriptSource;
  std::vector<const ScriptHandler*> nativeHandlers;  // per declared function; filled once
  bool lastNodeEditable = false;
  guint64 nextQueryId = 1;
  std::map<guint64, JSCValue*> pendingQueries;  // query id -> reply dispatcher (owned ref)
};
ExtensionState& state() {
  static ExtensionState s;
  return s;
}

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
using JscPtr = std::unique_ptr<JSCValue, GObjectUnref>;

WebKitWebPage* pageById(guint64 id) {
  return state().extension ? webkit_web_extension_get_page(state().extension, id) : nullptr;
}

guint64 pageIdOf(gpointer data) { return static_cast<guint64>(reinterpret_cast<uintptr_t>(data)); }
gpointer pageData(WebKitWebPage* page) {
  return reinterpret_cast<gpointer>(static_cast<uintptr_t>(webkit_web_page_get_id(page)));
}

// ---- helpers ----------------------------------------------------------------------------

void logException(JSCContext* ctx, const char* what) {
  JSCException* e = jsc_context_get_exception(ctx);
  if (!e) return;
  char* report = jsc_exception_report(e);
  lm::debugPrint(std::string(what) + ": " + (report ? report : "?"));
  g_free(report);
  jsc_context_clear_exception(ctx);
}

// Evaluates a source whose value is a function and calls it with the given arguments.
JSCValue* callInstaller(JSCContext* ctx, const std::string& source, const char* what, JSCValue* a, JSCValue* b) {
  JscPtr installer(jsc_context_evaluate(ctx, source.c_str(), static_cast<gssize>(source.size())));
  logException(ctx, what);
  if (!installer || !jsc_value_is_function(installer.get())) return nullptr;
  JSCValue* result = b ? jsc_value_function_call(installer.get(), JSC_TYPE_VALUE, a, JSC_TYPE_VALUE, b, G_TYPE_NONE)
                       : jsc_value_function_call(installer.get(), JSC_TYPE_VALUE, a, G_TYPE_NONE);
  logException(ctx, what);
  return result;
}

// ---- window-command queries -------------------------------------------------------------

const char* kQuerySource = R"JS((function(post, cancel) {
  'use strict';
  var pending = {};
  window.cefQuery = function(query) {
    if (typeof query !== 'object' || query === null || typeof query.request !== 'string')
      throw new Error('Invalid arguments; expecting a single object with a string request');
    var id = post(query.request, !!query.persistent);
    pending[id] = query;
    return id;
  };
  window.cefQueryCancel = function(id) {
    if (pending[id]) {
      delete pending[id];
      cancel(id);
    }
  };
  return function(id, ok, code, text) {
    var q = pending[id];
    if (!q) return;
    if (!q.persistent) delete pending[id];
    if (ok) { if (typeof q.onSuccess === 'function') q.onSuccess(text); }
    else if (typeof q.onFailure === 'function') q.onFailure(code, text);
  };
}))JS";

struct QueryReplyContext {
  guint64 queryId;
};

void onQueryReply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<QueryReplyContext> ctx(static_cast<QueryReplyContext*>(data));
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  auto it = state().pendingQueries.find(ctx->queryId);
  if (it == state().pendingQueries.end()) {
    if (error) g_error_free(error);
    if (reply) g_object_unref(reply);
    return;
  }
  JscPtr dispatcher(it->second);
  state().pendingQueries.erase(it);
  gboolean ok = FALSE;
  gint code = -1;
  const char* text = error ? error->message : "no reply";
  GVariant* params = reply ? webkit_user_message_get_parameters(reply) : nullptr;
  if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(bis)")))
    g_variant_get(params, "(bi&s)", &ok, &code, &text);
  JscPtr r(jsc_value_function_call(dispatcher.get(), G_TYPE_DOUBLE, static_cast<double>(ctx->queryId), G_TYPE_BOOLEAN,
                                   ok, G_TYPE_INT, code, G_TYPE_STRING, text, G_TYPE_NONE));
  logException(jsc_value_get_context(dispatcher.get()), "query reply");
  if (reply) g_object_unref(reply);
  if (error) g_error_free(error);
}

// Per script context: the page it belongs to. The reply dispatcher lives on the global
// object under kDispatcherName (read-only, hidden from enumeration).
struct QueryBinding {
  guint64 pageId;
};
constexpr const char* kDispatcherName = "__lmQueryReply";

JSCValue* queryPost(GPtrArray* args, gpointer data) {
  auto* binding = static_cast<QueryBinding*>(data);
  JSCContext* ctx = jsc_context_get_current();
  guint64 id = state().nextQueryId++;
  WebKitWebPage* page = pageById(binding->pageId);
  JscPtr global(jsc_context_get_global_object(ctx));
  JscPtr dispatcher(jsc_value_object_get_property(global.get(), kDispatcherName));
  if (page && args->len >= 2 && jsc_value_is_function(dispatcher.get())) {
    char* request = jsc_value_to_string(static_cast<JSCValue*>(g_ptr_array_index(args, 0)));
    gboolean persistent = jsc_value_to_boolean(static_cast<JSCValue*>(g_ptr_array_index(args, 1)));
    GVariant* params = g_variant_new("(tsb)", id, request ? request : "", persistent);
    g_free(request);
    state().pendingQueries[id] = dispatcher.release();
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(messages::kQuery, params), nullptr,
                                         onQueryReply, new QueryReplyContext{id});
  }
  return jsc_value_new_number(ctx, static_cast<double>(id));
}

JSCValue* queryCancel(GPtrArray* args, gpointer data) {
  auto* binding = static_cast<QueryBinding*>(data);
  JSCContext* ctx = jsc_context_get_current();
  if (args->len >= 1) {
    auto id = static_cast<guint64>(jsc_value_to_double(static_cast<JSCValue*>(g_ptr_array_index(args, 0))));
    auto it = state().pendingQueries.find(id);
    if (it != state().pendingQueries.end()) {
      g_object_unref(it->second);
      state().pendingQueries.erase(it);
    }
    if (WebKitWebPage* page = pageById(binding->pageId))
      webkit_web_page_send_message_to_view(page, webkit_user_message_new(messages::kQueryCancel, g_variant_new("t", id)),
                                           nullptr, nullptr, nullptr);
  }
  return jsc_value_new_undefined(ctx);
}

void installQueryFunctions(JSCContext* ctx, WebKitWebPage* page) {
  auto* binding = new QueryBinding{webkit_web_page_get_id(page)};
  auto freeBinding = [](gpointer p) { delete static_cast<QueryBinding*>(p); };
  // The post function owns the binding; the cancel function shares it while both live.
  JscPtr post(jsc_value_new_function_variadic(ctx, nullptr, G_CALLBACK(queryPost), binding, freeBinding, JSC_TYPE_VALUE));
  JscPtr cancel(jsc_value_new_function_variadic(ctx, nullptr, G_CALLBACK(queryCancel), binding, nullptr, JSC_TYPE_VALUE));
  JscPtr dispatcher(callInstaller(ctx, kQuerySource, "query functions", post.get(), cancel.get()));
  if (dispatcher && jsc_value_is_function(dispatcher.get())) {
    // Keep the dispatcher reachable from the global object so it lives with the context.
    JscPtr global(jsc_context_get_global_object(ctx));
    jsc_value_object_define_property_data(global.get(), kDispatcherName, static_cast<JSCValuePropertyFlags>(0),
                                          dispatcher.get());
  }
}

// ---- focused element ------------------------------------------------------------------

const char* kFocusSource = R"JS((function(report) {
  'use strict';
  var textual = /^(text|search|url|tel|email|password|number|date|datetime-local|month|time|week|)$/i;
  function editable(el) {
    if (!el || el.nodeType !== 1) return false;
    if (el.isContentEditable) return true;
    var tag = el.tagName;
    if (tag === 'TEXTAREA') return !el.readOnly && !el.disabled;
    if (tag === 'INPUT') return textual.test(el.getAttribute('type') || '') && !el.readOnly && !el.disabled;
    return false;
  }
  window.addEventListener('focusin', function(e) { report(editable(e.target)); }, true);
  window.addEventListener('focusout', function(e) { if (!e.relatedTarget) report(false); }, true);
}))JS";

JSCValue* focusReport(GPtrArray* args, gpointer data) {
  JSCContext* ctx = jsc_context_get_current();
  bool editable = args->len >= 1 && jsc_value_to_boolean(static_cast<JSCValue*>(g_ptr_array_index(args, 0)));
  if (editable != state().lastNodeEditable) {
    state().lastNodeEditable = editable;
    if (WebKitWebPage* page = pageById(pageIdOf(data)))
      webkit_web_page_send_message_to_view(
          page, webkit_user_message_new(messages::kFocusedNodeChanged, g_variant_new_boolean(editable)), nullptr,
          nullptr, nullptr);
  }
  return jsc_value_new_undefined(ctx);
}

void installFocusTracking(JSCContext* ctx, WebKitWebPage* page) {
  JscPtr report(jsc_value_new_function_variadic(ctx, nullptr, G_CALLBACK(focusReport), pageData(page), nullptr,
                                                JSC_TYPE_VALUE));
  JscPtr r(callInstaller(ctx, kFocusSource, "focus tracking", report.get(), nullptr));
}

// ---- signals ----------------------------------------------------------------------------

void onWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  JSCContext* ctx = webkit_frame_get_js_context_for_script_world(frame, world);
  if (!ctx) return;
  installQueryFunctions(ctx, page);
  installFocusTracking(ctx, page);
  g_object_unref(ctx);
  installScriptObject(frame, world, state().scriptSource, state().nativeHandlers);
}

gboolean onSendRequest(WebKitWebPage*, WebKitURIRequest* request, WebKitURIResponse*, gpointer) {
  const std::string& prefix = state().localPrefix;
  const char* uri = webkit_uri_request_get_uri(request);
  if (!prefix.empty() && uri && std::string(uri).compare(0, prefix.size(), prefix) == 0) {
    std::string local = std::string(messages::kLocalScheme) + "://local/" + (uri + prefix.size());
    webkit_uri_request_set_uri(request, local.c_str());
  }
  return FALSE;
}

void onPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(onSendRequest), nullptr);
}

}  // namespace
}  // namespace lm::shell

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                              const GVariant* userData) {
  using namespace lm::shell;
  const char* program = "";
  const char* dumpFile = "";
  const char* localPrefix = "";
  auto* data = const_cast<GVariant*>(userData);
  if (data && g_variant_is_of_type(data, G_VARIANT_TYPE(messages::kInitDataFormat)))
    g_variant_get(data, "(&s&s&s)", &program, &dumpFile, &localPrefix);
  lm::setDiagnosticsName(std::string(program) + "-web");
  lm::installCrashHandler(dumpFile);
  ExtensionState& s = state();
  s.extension = extension;
  s.localPrefix = localPrefix;
  const ProgramTables tables = programTables(program);
  s.scriptSource = buildScriptSource(tables.declared);
  tables.registerHandlers(HandlerTable::instance());
  for (const DeclaredFunction& f : tables.declared) s.nativeHandlers.push_back(HandlerTable::instance().find(f.name));
  g_signal_connect(extension, "page-created", G_CALLBACK(onPageCreated), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(onWindowObjectCleared),
                   nullptr);
}
