#include "shell/browser_shell.h"

#include <cstring>

#include "common/debug_log.h"
#include "common/program_folder.h"
#include "common/single_instance.h"
#include "shell/frame_window.h"
#include "shell/second_start.h"
#include "shell/shell_messages.h"

namespace lm::shell {

CommandLine g_command_line;
std::string g_start_url;
bool g_debug_mode = false;
ClientHandler* g_handler = nullptr;

namespace {

struct SchemeContext {
  ProgramProfile profile;
  ShellDelegate delegate;
};

void onLocalRequest(WebKitURISchemeRequest* request, gpointer data) {
  auto* ctx = static_cast<SchemeContext*>(data);
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  const std::string schemePrefix = std::string(messages::kLocalScheme) + "://local/";
  std::optional<LocalResource> res;
  if (uri.compare(0, schemePrefix.size(), schemePrefix) == 0 && ctx->delegate.localResource)
    res = ctx->delegate.localResource(ctx->profile.localPrefix + uri.substr(schemePrefix.size()));
  if (!res) {
    // As for an address of a host that does not exist.
    GError* error = g_error_new(G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, "No local resource %s", uri.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The stream keeps the cached bytes alive; nothing is copied.
  auto* holder = new std::shared_ptr<const std::string>(res->bytes);
  GBytes* bytes = g_bytes_new_with_free_func((*holder)->data(), (*holder)->size(),
                                             [](gpointer p) { delete static_cast<std::shared_ptr<const std::string>*>(p); },
                                             holder);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)), res->mime.c_str());
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

WebKitWebContext* createWebContext(const ProgramProfile& profile, const ShellSettings& settings,
                                   const ShellDelegate& delegate) {
  const std::string& base = settings.cachePath;
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                                                   "base-cache-directory", base.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  webkit_web_context_set_sandbox_enabled(context, settings.noSandbox ? FALSE : TRUE);
  const std::string extensions = lm::programFolder() + "webext";
  webkit_web_context_set_web_extensions_directory(context, extensions.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new(messages::kInitDataFormat, profile.programName.c_str(), profile.crashDumpFile.c_str(),
                             profile.localPrefix.c_str()));
  const char* languages[] = {settings.locale.c_str(), nullptr};
  webkit_web_context_set_preferred_languages(context, languages);

  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(data);
  G_GNUC_END_IGNORE_DEPRECATIONS
  webkit_cookie_manager_set_accept_policy(cookies, WEBKIT_COOKIE_POLICY_ACCEPT_ALWAYS);
  webkit_cookie_manager_set_persistent_storage(cookies, (base + "/cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  g_object_unref(data);

  auto* schemeContext = new SchemeContext{profile, delegate};
  webkit_web_context_register_uri_scheme(context, messages::kLocalScheme, onLocalRequest, schemeContext,
                                         [](gpointer p) { delete static_cast<SchemeContext*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, messages::kLocalScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, messages::kLocalScheme);

  // Downloads are dropped.
  g_signal_connect(context, "download-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                     webkit_download_cancel(download);
                   }),
                   nullptr);
  return context;
}

int runBrowserProgram(const ProgramProfile& profile, const ShellDelegate& delegate, int argc, char** argv) {
  lm::setDiagnosticsName(profile.programName);
  installProgramCrashHandler(profile.crashDumpFile);

  g_command_line = CommandLine(argc, argv);
  if (!lm::acquireSingleInstance(profile.instanceName)) {
    raiseRunningInstance(profile.windowTitle);
    return 0;
  }

  const std::string cachePath = lm::programFolder() + profile.cacheFolder;
  ShellSettings settings = fillShellSettings(g_command_line, cachePath);

  gtk_init(&argc, &argv);

  ProgramArguments args = readProgramArguments(g_command_line);
  g_debug_mode = args.debugMode;
  g_start_url = args.startUrl;

  WebKitWebContext* context = createWebContext(profile, settings, delegate);
  auto handler = std::make_unique<ClientHandler>(context, profile, clientStartUrl(g_command_line, profile.defaultStartUrl),
                                                 g_debug_mode);
  g_object_unref(context);
  g_handler = handler.get();
  handler->setFocusedNodeListener(
      [](bool editable) { lm::debugPrint(std::string("focused node editable: ") + (editable ? "true" : "false")); });

  FrameWindow frame(profile, *handler);
  frame.createWindow();
  std::unique_ptr<QueryHandler> windowCommands;
  if (delegate.windowCommands) windowCommands = delegate.windowCommands(frame.window(), *handler);
  handler->setWindowCommandHandler(windowCommands.get());
  frame.createBrowser(!g_start_url.empty() ? g_start_url : handler->startUrl());
  gtk_main();
  g_handler = nullptr;
  return 0;
}

}  // namespace lm::shell
