/*
 * Runs a WebKitGTK browser program from start to exit and serves its local URI scheme.
 * runBrowserProgram settles the command line and the single instance first, then sets up GTK, the
 * web context, the handler, the frame and the browser, and stays in gtk_main until the program
 * ends. createWebContext registers the scheme; a request for it starts on the main thread, is
 * looked up on a worker and is answered on the main thread again. What differs between programs
 * comes in through the ProgramProfile and the optional ShellDelegate callbacks.
 */
#include "shell/browser_shell.h"

#include <cstring>

#include "common/debug_log.h"
#include "common/program_folder.h"
#include "common/single_instance.h"
#include "shell/downloads.h"
#include "shell/frame_window.h"
#include "shell/second_start.h"
#include "shell/shell_messages.h"

namespace lm::shell {

// These are filled in by runBrowserProgram as it starts up. g_handler does not own its object: it
// is null until the handler exists and again once the main loop has ended.
CommandLine g_command_line;
std::string g_start_url;
bool g_debug_mode = false;
ClientHandler* g_handler = nullptr;

namespace {

// Holds copies, because requests arrive long after createWebContext has returned and its reference
// parameters may be gone.
struct SchemeContext {
  ProgramProfile profile;
  ShellDelegate delegate;
};

// One local request on its way: the lookup runs on a worker thread, the answer is given
// on the main thread.
struct LocalJob {
  std::function<std::optional<LocalResource>(const std::string&)> lookup;  // a copy: outlives nothing
  std::string url;
  std::optional<LocalResource> result;
};

// Gives the request its one final answer, either an error or a stream. It is called directly for
// refused requests and from onLocalLookedUp after a lookup.
void finishLocalRequest(WebKitURISchemeRequest* request, const std::string& uri, std::optional<LocalResource> res) {
  if (!res) {
    // As for an address of a host that does not exist.
    GError* error = g_error_new(G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, "No local resource %s", uri.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The stream keeps the cached bytes alive; nothing is copied.
  auto* holder = new std::shared_ptr<const std::string>(res->bytes);
  // The holder is a heap copy of the shared_ptr, and the free function deletes it when the last
  // reference to the GBytes goes. The string thus lives as long as WebKit still reads the stream,
  // even if the cache drops it.
  GBytes* bytes = g_bytes_new_with_free_func((*holder)->data(), (*holder)->size(),
                                             [](gpointer p) { delete static_cast<std::shared_ptr<const std::string>*>(p); },
                                             holder);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // "*/*" names no type: WebKit sniffs the content, as for a response without one.
  const char* mime = res->mime.empty() || res->mime == "*/*" ? nullptr : res->mime.c_str();
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)), mime);
  // The stream has its own reference on the bytes and WebKit its own on the stream, so only the
  // local references end here.
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// GTask calls this in the main context that started the task, after the worker has finished with
// the job, so reading the result needs no lock. The unref pairs with the g_object_ref in
// onLocalRequest.
void onLocalLookedUp(GObject*, GAsyncResult* result, gpointer data) {
  auto* request = static_cast<WebKitURISchemeRequest*>(data);
  auto* job = static_cast<LocalJob*>(g_task_get_task_data(G_TASK(result)));
  finishLocalRequest(request, webkit_uri_scheme_request_get_uri(request), std::move(job->result));
  g_object_unref(request);
}

// Archive reads (opening, decrypting, inflating an entry) run off the main thread, so a
// large entry never holds the windows.
void onLocalRequest(WebKitURISchemeRequest* request, gpointer data) {
  auto* ctx = static_cast<SchemeContext*>(data);
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  const std::string schemePrefix = std::string(messages::kLocalScheme) + "://local/";
  // A page in a web process without the extension gets nothing local.
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  // The prefix must match from the first character. The test for a null view has to come before
  // guardedWebProcess, which is given that view.
  if (uri.compare(0, schemePrefix.size(), schemePrefix) != 0 || !ctx->delegate.localResource || !view ||
      !guardedWebProcess(view))
    return finishLocalRequest(request, uri, std::nullopt);
  // What follows the prefix is appended to the profile's localPrefix: an address ending in
  // "://local/a/b.html" is looked up as localPrefix followed by "a/b.html".
  auto* job = new LocalJob{ctx->delegate.localResource, ctx->profile.localPrefix + uri.substr(schemePrefix.size()), {}};
  // The added reference keeps the request alive until onLocalLookedUp, since the answer comes
  // after this handler has returned.
  GTask* task = g_task_new(nullptr, nullptr, onLocalLookedUp, g_object_ref(request));
  g_task_set_task_data(task, job, [](gpointer p) { delete static_cast<LocalJob*>(p); });
  // The worker touches only the job, never the request or the view, because WebKit objects belong
  // to the main thread.
  g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer taskData, GCancellable*) {
    auto* j = static_cast<LocalJob*>(taskData);
    try {
      j->result = j->lookup(j->url);
    } catch (...) {
      // An exception must not escape into GLib's C code. The lookup then counts as not found, and
      // the page gets the resolver error.
      j->result.reset();
    }
    // TRUE only says that the lookup is over; whether it found anything is in the job's result.
    g_task_return_boolean(t, TRUE);
  });
  // The running thread holds its own reference on the task, so this one can go at once.
  g_object_unref(task);
}

}  // namespace

// Builds the context with its cookies and website data under settings.cachePath. The caller owns
// the returned reference.
WebKitWebContext* createWebContext(const ProgramProfile& profile, const ShellSettings& settings,
                                   const ShellDelegate& delegate) {
  const std::string& base = settings.cachePath;
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                                                   "base-cache-directory", base.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  // The sandbox has to be chosen before the context starts a web process, so it is set right after
  // creation.
  webkit_web_context_set_sandbox_enabled(context, settings.noSandbox ? FALSE : TRUE);
  const std::string extensions = lm::programFolder() + "webext";
  webkit_web_context_set_web_extensions_directory(context, extensions.c_str());
  setWebProcessData(context, profile, false);
  const char* languages[] = {settings.locale.c_str(), nullptr};
  webkit_web_context_set_preferred_languages(context, languages);

  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(data);
  G_GNUC_END_IGNORE_DEPRECATIONS
  webkit_cookie_manager_set_accept_policy(cookies, WEBKIT_COOKIE_POLICY_ACCEPT_ALWAYS);
  webkit_cookie_manager_set_persistent_storage(cookies, (base + "/cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  // The context keeps the data manager alive from here on; the cookie manager obtained from it is
  // not used below.
  g_object_unref(data);

  // Owned by the scheme registration, whose destroy function deletes it.
  auto* schemeContext = new SchemeContext{profile, delegate};
  webkit_web_context_register_uri_scheme(context, messages::kLocalScheme, onLocalRequest, schemeContext,
                                         [](gpointer p) { delete static_cast<SchemeContext*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Marked secure, the scheme can be used from https pages without counting as mixed content;
  // marked CORS-enabled, it can be the target of cross-origin requests.
  webkit_security_manager_register_uri_scheme_as_secure(security, messages::kLocalScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, messages::kLocalScheme);

  // Downloads are saved where the user says, or dropped.
  if (profile.saveDownloads)
    g_signal_connect(context, "download-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) { saveWithDialog(download); }),
                     nullptr);
  else
    g_signal_connect(context, "download-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                       webkit_download_cancel(download);
                     }),
                     nullptr);
  return context;
}

// Returns the process exit code: the one from beforeStart if it gives one, else 0, also for a
// second start that only shows the running instance.
int runBrowserProgram(const ProgramProfile& profile, const ShellDelegate& delegate, int argc, char** argv) {
  lm::setDiagnosticsName(profile.programName);
  installProgramCrashHandler(profile.crashDumpFile);

  g_command_line = CommandLine(argc, argv);
  // Runs before the instance is claimed, so a start that ends here neither needs nor disturbs a
  // running program.
  if (delegate.beforeStart)
    if (std::optional<int> code = delegate.beforeStart(g_command_line)) return *code;
  if (!lm::acquireSingleInstance(profile.instanceName)) {
    showRunningInstance(profile.windowTitle);
    return 0;
  }

  const std::string cachePath = lm::programFolder() + profile.cacheFolder;
  for (const std::string& folder : profile.dataFolders) {
    const std::string path = lm::programFolder() + folder;
    // A folder that cannot be created is only logged, and the start goes on.
    if (g_mkdir_with_parents(path.c_str(), 0755) != 0) lm::debugPrint("cannot create " + path);
  }
  ShellSettings settings = fillShellSettings(g_command_line, cachePath);

  // gtk_init may remove the options it knows from argv. g_command_line was built from the full
  // arguments before that, and the later reads use it.
  gtk_init(&argc, &argv);

  ProgramArguments args = readProgramArguments(g_command_line);
  g_debug_mode = args.debugMode;
  if (profile.startUrlFromArguments) g_start_url = args.startUrl;

  WebKitWebContext* context = createWebContext(profile, settings, delegate);
  auto handler = std::make_unique<ClientHandler>(context, profile, clientStartUrl(g_command_line, profile.defaultStartUrl),
                                                 g_debug_mode);
  // Gives up this function's own reference; the context is not used here again.
  g_object_unref(context);
  g_handler = handler.get();
  handler->setFocusedNodeListener(
      [](bool editable) { lm::debugPrint(std::string("focused node editable: ") + (editable ? "true" : "false")); });

  // Declared after the handler it refers to, so the frame is destroyed first on return.
  FrameWindow frame(profile, *handler);
  frame.createWindow();
  if (delegate.placeFrame) delegate.placeFrame(frame.window());
  // The handler gets only a raw pointer, so this owner has to stay in scope for as long as the
  // main loop runs.
  std::unique_ptr<QueryHandler> windowCommands;
  if (delegate.windowCommands) windowCommands = delegate.windowCommands(frame.window(), *handler);
  handler->setWindowCommandHandler(windowCommands.get());
  // A start address from the arguments wins over the handler's own; g_start_url stays empty unless
  // the profile allows one.
  frame.createBrowser(!g_start_url.empty() ? g_start_url : handler->startUrl());
  answerShowRequests(frame.window(), profile.secondStartActivates);
  if (delegate.frameShown) delegate.frameShown(frame.window(), *handler);
  gtk_main();
  endDownloads();
  // Cleared before the handler is destroyed on return, so the global never points to a dead
  // object.
  g_handler = nullptr;
  return 0;
}

}  // namespace lm::shell
