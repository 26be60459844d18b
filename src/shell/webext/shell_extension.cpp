// Web process extension of the browser shell. WebKit loads it into every web process;
// it plays the render-process role: the script object `__cc__`, the page side of the
// window-command queries (window.cefQuery), focused-element tracking, and the rewrite of
// local addresses onto the archive's private scheme.
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "common/crash_handler.h"
#include "common/debug_log.h"
#include "shell/file_access.h"
#include "shell/script_object.h"
#include "shell/shell_messages.h"
#include "shell/webext/script_object_glue.h"
#include "shell/webext/program_tables.h"

namespace lm::shell {
namespace {

// A query waiting for its answer: the context it came from and that context's reply
// dispatcher, both held until the answer has been handed over.
struct PendingQuery {
  JSGlobalContextRef ctx;
  JSObjectRef dispatcher;
};

// Process-wide state of the extension; web process main thread only.
struct ExtensionState {
  WebKitWebExtension* extension = nullptr;
  std::string localPrefix;
  std::string scriptSource;
  std::vector<NativeEntry> natives;  // per declared function; filled once
  bool lastNodeEditable = false;
  guint64 nextQueryId = 1;
  std::map<guint64, PendingQuery> pendingQueries;  // by query id
  // Set once a document that is not local (a page or a frame from the web) has lived in the
  // process, and never cleared: its script may have left functions behind in any page or
  // cached document of the process, and no later document of it can be told apart from one
  // that it wrote. From then on the process loads no local file at all; the browser loads a
  // local page again in a new web process. Each page's view is told once (mixedPages).
  bool mixed = false;
  std::set<guint64> pages;
  std::set<guint64> mixedPages;
  // Per page: the file address (without fragment) its main document may load once though the
  // process is mixed, as the browser said before it let the page reload in place.
  std::map<guint64, std::string> reloadsInPlace;
  bool filesRefused = false;        // the content rules could not be built: no local file loads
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

void releasePending(const PendingQuery& q) {
  JSValueUnprotect(q.ctx, q.dispatcher);
  JSGlobalContextRelease(q.ctx);
}

void logScriptException(JSContextRef ctx, JSValueRef exception, const char* what) {
  if (exception) lm::debugPrint(std::string(what) + ": " + scriptText(ctx, exception));
}

struct QueryReplyContext {
  guint64 queryId;
};

void onQueryReply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<QueryReplyContext> ctx(static_cast<QueryReplyContext*>(data));
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  auto it = state().pendingQueries.find(ctx->queryId);
  if (it != state().pendingQueries.end()) {
    const PendingQuery q = it->second;
    state().pendingQueries.erase(it);
    gboolean ok = FALSE;
    gint code = -1;
    const char* text = error ? error->message : "no reply";
    GVariant* params = reply ? webkit_user_message_get_parameters(reply) : nullptr;
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(bis)")))
      g_variant_get(params, "(bi&s)", &ok, &code, &text);
    JSValueRef args[] = {JSValueMakeNumber(q.ctx, static_cast<double>(ctx->queryId)), JSValueMakeBoolean(q.ctx, ok),
                         JSValueMakeNumber(q.ctx, code), scriptString(q.ctx, text)};
    JSValueRef exception = nullptr;
    JSObjectCallAsFunction(q.ctx, q.dispatcher, nullptr, 4, args, &exception);
    logScriptException(q.ctx, exception, "query reply");
    releasePending(q);
  }
  if (reply) g_object_unref(reply);
  if (error) g_error_free(error);
}

// The page side of the router: window.cefQuery posts through a hidden "post" function
// and window.cefQueryCancel through a hidden "cancel" function; both carry the page id.
// The reply dispatcher lives on the global object under kDispatcherName (hidden from
// enumeration, replaceable: WebKit reuses a window object, e.g. a popup's, and installs
// the functions in it again).
struct QueryBinding {
  guint64 pageId;
  bool cancel;
};
constexpr const char* kDispatcherName = "__lmQueryReply";

JSValueRef queryPost(JSContextRef ctx, const QueryBinding& binding, size_t argc, const JSValueRef argv[]) {
  guint64 id = state().nextQueryId++;
  WebKitWebPage* page = pageById(binding.pageId);
  JSObjectRef global = JSContextGetGlobalObject(ctx);
  JSStringRef name = JSStringCreateWithUTF8CString(kDispatcherName);
  JSValueRef dispatcher = JSObjectGetProperty(ctx, global, name, nullptr);
  JSStringRelease(name);
  JSObjectRef fn = dispatcher && JSValueIsObject(ctx, dispatcher) ? JSValueToObject(ctx, dispatcher, nullptr) : nullptr;
  if (page && argc >= 2 && fn && JSObjectIsFunction(ctx, fn)) {
    const std::string request = scriptText(ctx, argv[0]);
    const bool persistent = JSValueToBoolean(ctx, argv[1]);
    JSGlobalContextRef g = JSGlobalContextRetain(JSContextGetGlobalContext(ctx));
    JSValueProtect(g, fn);
    state().pendingQueries[id] = PendingQuery{g, fn};
    GVariant* params = g_variant_new("(tsb)", id, request.c_str(), persistent);
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(messages::kQuery, params), nullptr,
                                         onQueryReply, new QueryReplyContext{id});
  }
  return JSValueMakeNumber(ctx, static_cast<double>(id));
}

JSValueRef queryCancel(JSContextRef ctx, const QueryBinding& binding, size_t argc, const JSValueRef argv[]) {
  if (argc >= 1) {
    auto id = static_cast<guint64>(JSValueToNumber(ctx, argv[0], nullptr));
    auto it = state().pendingQueries.find(id);
    if (it != state().pendingQueries.end()) {
      releasePending(it->second);
      state().pendingQueries.erase(it);
    }
    if (WebKitWebPage* page = pageById(binding.pageId))
      webkit_web_page_send_message_to_view(page, webkit_user_message_new(messages::kQueryCancel, g_variant_new("t", id)),
                                           nullptr, nullptr, nullptr);
  }
  return JSValueMakeUndefined(ctx);
}

JSValueRef queryCall(JSContextRef ctx, JSObjectRef function, JSObjectRef, size_t argc, const JSValueRef argv[],
                     JSValueRef*) {
  const auto* binding = static_cast<const QueryBinding*>(JSObjectGetPrivate(function));
  if (!binding) return JSValueMakeUndefined(ctx);
  return binding->cancel ? queryCancel(ctx, *binding, argc, argv) : queryPost(ctx, *binding, argc, argv);
}

JSClassRef queryClass() {
  static JSClassRef cls = [] {
    JSClassDefinition def = kJSClassDefinitionEmpty;
    def.className = "query";
    def.callAsFunction = queryCall;
    def.finalize = [](JSObjectRef object) { delete static_cast<QueryBinding*>(JSObjectGetPrivate(object)); };
    return JSClassCreate(&def);
  }();
  return cls;
}

void installQueryFunctions(WebKitFrame* frame, WebKitScriptWorld* world, WebKitWebPage* page) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSGlobalContextRef ctx = webkit_frame_get_javascript_context_for_script_world(frame, world);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!ctx) return;
  const guint64 pageId = webkit_web_page_get_id(page);
  JSStringRef script = JSStringCreateWithUTF8CString(kQuerySource);
  JSValueRef exception = nullptr;
  JSValueRef installer = JSEvaluateScript(ctx, script, nullptr, nullptr, 1, &exception);
  JSStringRelease(script);
  if (exception || !installer || !JSValueIsObject(ctx, installer))
    return logScriptException(ctx, exception, "query functions");
  JSObjectRef fn = JSValueToObject(ctx, installer, nullptr);
  JSValueRef args[] = {JSObjectMake(ctx, queryClass(), new QueryBinding{pageId, false}),
                       JSObjectMake(ctx, queryClass(), new QueryBinding{pageId, true})};
  JSValueRef dispatcher = JSObjectCallAsFunction(ctx, fn, nullptr, 2, args, &exception);
  if (exception || !dispatcher || !JSValueIsObject(ctx, dispatcher))
    return logScriptException(ctx, exception, "query functions");
  JSStringRef name = JSStringCreateWithUTF8CString(kDispatcherName);
  JSObjectSetProperty(ctx, JSContextGetGlobalObject(ctx), name, dispatcher, kJSPropertyAttributeDontEnum, &exception);
  JSStringRelease(name);
  logScriptException(ctx, exception, "query functions");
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

// The view learns that its web process is mixed: it opens no local file in any view that this
// page can script, and loads its local page again only in a new web process. The message
// leaves before the document's script runs, and messages of a page reach the view in order.
void tellViewMixed(guint64 pageId) {
  if (!state().mixedPages.insert(pageId).second) return;
  if (WebKitWebPage* page = pageById(pageId))
    webkit_web_page_send_message_to_view(
        page, webkit_user_message_new(messages::kPageMixed, g_variant_new_boolean(TRUE)), nullptr, nullptr, nullptr);
}

// Runs before any script of the frame's new document. A document that is not local marks the
// process for the rest of its life; every page of a marked process tells its view.
void noteFrameDocument(WebKitWebPage* page, WebKitFrame* frame) {
  if (!isLocalOrWrittenDocument(webkit_frame_get_uri(frame), state().localPrefix)) state().mixed = true;
  if (!state().mixed) return;
  for (guint64 p : state().pages) tellViewMixed(p);
  tellViewMixed(webkit_web_page_get_id(page));
}

// Workers load their scripts where the extension does not see them: without the content
// rules a document gets no worker at all.
const char* kNoWorkersSource = R"JS((function() {
  delete self.Worker;
  delete self.SharedWorker;
  if (typeof Navigator !== 'undefined') delete Navigator.prototype.serviceWorker;
}))JS";

void onWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  noteFrameDocument(page, frame);
  // The page's new document has come: a load in place the browser allowed ends with it.
  if (webkit_frame_is_main_frame(frame)) state().reloadsInPlace.erase(webkit_web_page_get_id(page));
  JSCContext* ctx = webkit_frame_get_js_context_for_script_world(frame, world);
  if (!ctx) return;
  if (state().filesRefused) {
    JscPtr undefined(jsc_value_new_undefined(ctx));
    JscPtr r(callInstaller(ctx, kNoWorkersSource, "no workers", undefined.get(), nullptr));
  }
  installFocusTracking(ctx, page);
  g_object_unref(ctx);
  installQueryFunctions(frame, world, page);
  installScriptObject(frame, world, state().scriptSource, state().natives);
}

// Addresses of the local pseudo-host go to the archive's private scheme; fileLoadRefusal says
// which file:// addresses load. The page's address is that of its main document, and for the
// main document's own load it is already the address being loaded.
gboolean onSendRequest(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirect, gpointer) {
  const std::string& prefix = state().localPrefix;
  const char* uri = webkit_uri_request_get_uri(request);
  if (!prefix.empty() && uri && std::string(uri).compare(0, prefix.size(), prefix) == 0) {
    std::string local = std::string(messages::kLocalScheme) + "://local/" + (uri + prefix.size());
    webkit_uri_request_set_uri(request, local.c_str());
    return FALSE;
  }
  if (!isFileAddress(uri)) return FALSE;
  const char* document = webkit_web_page_get_uri(page);
  // The page's own document, as the browser announced it: the address being loaded is the page's.
  const auto inPlace = state().reloadsInPlace.find(webkit_web_page_get_id(page));
  const bool reloadInPlace = inPlace != state().reloadsInPlace.end() && inPlace->second == uri && document &&
                             withoutFragment(document) == inPlace->second;
  if (reloadInPlace) state().reloadsInPlace.erase(inPlace);
  const char* refusal = fileLoadRefusal(
      document, prefix, FileLoadState{redirect != nullptr, state().mixed, state().filesRefused, reloadInPlace});
  if (!refusal) return FALSE;
  lm::debugPrint(std::string("refused ") + uri + " (" + refusal + ") for " + (document ? document : "(no document)"));
  return TRUE;
}

// Returns once the network process has taken every storage write the page made before: the
// process's messages to it leave in order, and reading the document's cookies waits for its
// answer. Read in a world of its own, out of the page's reach.
void waitForStorageWrites(WebKitWebPage* page) {
  static WebKitScriptWorld* world = webkit_script_world_new_with_name("lm-process-ending");
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
  JSCContext* ctx = frame ? webkit_frame_get_js_context_for_script_world(frame, world) : nullptr;
  if (!ctx) return;
  JscPtr cookie(jsc_context_evaluate(ctx, "document.cookie", -1));
  logException(ctx, "process ending");
  g_object_unref(ctx);
}

gboolean onPageMessage(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), messages::kProcessEnding) == 0) {
    waitForStorageWrites(page);
    webkit_user_message_send_reply(message, webkit_user_message_new(messages::kProcessEnding, nullptr));
    return TRUE;
  }
  if (std::strcmp(webkit_user_message_get_name(message), messages::kReloadInPlace) != 0) return FALSE;
  GVariant* p = webkit_user_message_get_parameters(message);
  if (p && g_variant_is_of_type(p, G_VARIANT_TYPE_STRING))
    state().reloadsInPlace[webkit_web_page_get_id(page)] = withoutFragment(g_variant_get_string(p, nullptr));
  return TRUE;
}

void onPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(onSendRequest), nullptr);
  g_signal_connect(page, "user-message-received", G_CALLBACK(onPageMessage), nullptr);
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(messages::kPageProcess, g_variant_new_int64(getpid())), nullptr, nullptr, nullptr);
  state().pages.insert(webkit_web_page_get_id(page));
  g_object_weak_ref(
      G_OBJECT(page),
      [](gpointer id, GObject*) {
        state().pages.erase(pageIdOf(id));
        state().mixedPages.erase(pageIdOf(id));
        state().reloadsInPlace.erase(pageIdOf(id));
      },
      pageData(page));
}

}  // namespace
}  // namespace lm::shell

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                              const GVariant* userData) {
  using namespace lm::shell;
  const char* program = "";
  const char* dumpFile = "";
  const char* localPrefix = "";
  gboolean filesRefused = TRUE;  // without the browser's word, no local file loads
  auto* data = const_cast<GVariant*>(userData);
  if (data && g_variant_is_of_type(data, G_VARIANT_TYPE(messages::kInitDataFormat)))
    g_variant_get(data, "(&s&s&sb)", &program, &dumpFile, &localPrefix, &filesRefused);
  lm::setDiagnosticsName(std::string(program) + "-web");
  lm::installCrashHandler(dumpFile);
  lm::endWithoutDumpOnceOrphaned();
  ExtensionState& s = state();
  s.extension = extension;
  s.localPrefix = localPrefix;
  s.filesRefused = filesRefused;
  const ProgramTables tables = programTables(program);
  s.scriptSource = buildScriptSource(tables.declared);
  tables.registerHandlers(HandlerTable::instance());
  for (const DeclaredFunction& f : tables.declared)
    s.natives.push_back({HandlerTable::instance().find(f.name), tables.throwsFunctionName ? f.name : kInvalidArguments});
  g_signal_connect(extension, "page-created", G_CALLBACK(onPageCreated), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(onWindowObjectCleared),
                   nullptr);
}
