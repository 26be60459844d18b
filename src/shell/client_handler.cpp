#include "shell/client_handler.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <utility>

#include "common/debug_log.h"
#include "common/program_folder.h"
#include "shell/downloads.h"
#include "shell/file_access.h"
#include "shell/load_error_page.h"
#include "shell/native_api_handler.h"
#include "shell/shell_messages.h"
#include "shell/window_commands.h"

namespace lm::shell {
namespace {

// Context-menu command ids, as the debug menu's actions are named.
constexpr int kShowDevTools = 26500;
constexpr int kCloseDevTools = 26501;
constexpr int kInspectElement = 26502;
constexpr int kTestMenu = 26503;
constexpr int kCheckItem = 26504;
constexpr int kRadioItem1 = 26505;

std::string actionName(int id) { return "cmd" + std::to_string(id); }
constexpr const char* kReloadAction = "reload";

WebKitWebView* menuTarget = nullptr;  // view whose context menu is open (main thread)

// Names in a folder that start with prefix.
std::set<std::string> namesStartingWith(const std::string& folder, const std::string& prefix) {
  std::set<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* e = readdir(dir))
      if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) names.insert(e->d_name);
    closedir(dir);
  }
  return names;
}

// An entry of the folder that is ours: not followed, owned by this user, of the given kind.
bool ownEntry(const std::string& path, mode_t kind) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind && st.st_uid == geteuid();
}

// The engine compiles the rules into a file "ContentRuleList-XXXXXX" of the temporary folder
// and moves it into the store; when the store cannot take it, the file stays there.
constexpr const char* kCompileFilePrefix = "ContentRuleList-";

// Compiles the content rules that refuse file:// loads to documents that are not local
// files (the engine applies them to every load, workers' included) into a store folder;
// waits for the store. Null when they could not be stored there; the compile file of that
// attempt is removed.
WebKitUserContentFilter* buildFileFilter(const std::string& folder, const std::string& localPrefix) {
  const std::string tmp = g_get_tmp_dir();
  const std::set<std::string> before = namesStartingWith(tmp, kCompileFilePrefix);
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(folder.c_str());
  const std::string rules = fileLoadRules(localPrefix);
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  struct Wait {
    GMainLoop* loop;
    const std::string& folder;
    WebKitUserContentFilter* filter = nullptr;
  } wait{g_main_loop_new(nullptr, FALSE), folder};
  webkit_user_content_filter_store_save(
      store, "file-access", source, nullptr,
      [](GObject* object, GAsyncResult* result, gpointer data) {
        auto* w = static_cast<Wait*>(data);
        GError* error = nullptr;
        w->filter = webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(object), result,
                                                                 &error);
        if (!w->filter)
          lm::debugPrint("file rules not built in " + w->folder + ": " + (error ? error->message : "?"));
        g_clear_error(&error);
        g_main_loop_quit(w->loop);
      },
      &wait);
  g_main_loop_run(wait.loop);
  g_main_loop_unref(wait.loop);
  g_bytes_unref(source);
  g_object_unref(store);
  if (!wait.filter)
    for (const std::string& name : namesStartingWith(tmp, kCompileFilePrefix)) {
      const std::string path = tmp + "/" + name;
      if (!before.count(name) && ownEntry(path, S_IFREG)) unlink(path.c_str());
    }
  return wait.filter;
}

// A folder the rules can be stored in: made when missing, a folder we may write into.
bool usableFolder(const std::string& folder) {
  return g_mkdir_with_parents(folder.c_str(), 0755) == 0 && g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR) &&
         access(folder.c_str(), W_OK | X_OK) == 0;
}

// The private temporary folders of the rules are "<program>-filters-<pid>-XXXXXX" (mode 0700):
// those of the same program whose process has ended (killed before it could remove its own)
// go at the next start. Only folders of this user go, never through a link.
std::string tempRulesPrefix(const std::string& program) { return program + "-filters-"; }

void removeDeadRulesFolders(const std::string& tmp, const std::string& program) {
  const std::string prefix = tempRulesPrefix(program);
  for (const std::string& name : namesStartingWith(tmp, prefix)) {
    const std::string rest = name.substr(prefix.size());
    const auto dash = rest.find('-');
    if (dash == 0 || dash == std::string::npos || rest.find_first_not_of("0123456789") != dash) continue;
    const long pid = std::strtol(rest.c_str(), nullptr, 10);
    if (pid <= 0 || pid == getpid() || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    const std::string path = tmp + "/" + name;
    if (!ownEntry(path, S_IFDIR)) continue;
    std::error_code error;
    std::filesystem::remove_all(path, error);  // removes links, never follows them
  }
}

}  // namespace

void setWebProcessData(WebKitWebContext* context, const ProgramProfile& profile, bool filesRefused) {
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new(messages::kInitDataFormat, profile.programName.c_str(), profile.crashDumpFile.c_str(),
                             profile.localPrefix.c_str(), filesRefused ? TRUE : FALSE));
}

TempFilterFolder::~TempFilterFolder() {
  if (path.empty()) return;
  std::error_code error;
  std::filesystem::remove_all(path, error);
}

std::string toLocalSchemeUrl(const std::string& url, const std::string& localPrefix) {
  if (localPrefix.empty() || url.compare(0, localPrefix.size(), localPrefix) != 0) return url;
  return std::string(messages::kLocalScheme) + "://local/" + url.substr(localPrefix.size());
}

std::string fromLocalSchemeUrl(const std::string& url, const std::string& localPrefix) {
  const std::string scheme = std::string(messages::kLocalScheme) + "://local/";
  if (localPrefix.empty() || url.compare(0, scheme.size(), scheme) != 0) return url;
  return localPrefix + url.substr(scheme.size());
}

ClientHandler::ClientHandler(WebKitWebContext* context, const ProgramProfile& profile, std::string startUrl,
                             bool debugMode)
    : context_(WEBKIT_WEB_CONTEXT(g_object_ref(context))),
      settings_(webkit_settings_new()),
      profile_(profile),
      startUrl_(std::move(startUrl)),
      debugMode_(debugMode),
      lastViewClosed_([] { gtk_main_quit(); }) {
  webkit_settings_set_enable_developer_extras(settings_, TRUE);
  // Chosen by measurement (bench/engine_bench.cpp, on the demo till page against a bare view):
  // composited painting, WebKit's default (without it every key repaints the whole page,
  // 130-180 ms a key at 1920x1080), and a steady caret (a blinking one repaints twice a
  // second: most of the idle cost under software GL).
  webkit_settings_set_hardware_acceleration_policy(settings_, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  if (GtkSettings* gtk = gtk_settings_get_default()) g_object_set(gtk, "gtk-cursor-blink", FALSE, nullptr);
  webkit_settings_set_disable_web_security(settings_, TRUE);
  webkit_settings_set_allow_file_access_from_file_urls(settings_, TRUE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings_, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings_, TRUE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings_, FALSE);
  // No document is kept for going back: a till gains nothing from it, and a kept document
  // would come back with whatever its frames left in it.
  webkit_settings_set_enable_page_cache(settings_, FALSE);
  const std::string tmp = g_get_tmp_dir();
  removeDeadRulesFolders(tmp, profile_.programName);
  const std::string cacheRules = lm::programFolder() + profile_.cacheFolder + "/filters";
  if (usableFolder(cacheRules)) {
    fileFilter_ = buildFileFilter(cacheRules, profile_.localPrefix);
  } else {
    lm::debugPrint("file rules not built in " + cacheRules + ": not a folder that can be written");
  }
  // The rules guard local files: when the cache cannot hold them they are built in a private
  // temporary folder, and when that fails too, no web process loads a local file.
  if (!fileFilter_) {
    const std::string pattern = tmp + "/" + tempRulesPrefix(profile_.programName) + std::to_string(getpid()) + "-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data())) {
      tempFilters_.path = name.data();
      fileFilter_ = buildFileFilter(tempFilters_.path, profile_.localPrefix);
    } else {
      lm::debugPrint("cannot create a folder for the file rules in " + tmp);
    }
  }
  if (!fileFilter_) {
    lm::debugPrint("file rules not built: every local file is refused");
    setWebProcessData(context_, profile_, true);
  }
}

ClientHandler::~ClientHandler() {
  if (fileFilter_) webkit_user_content_filter_unref(fileFilter_);
  if (menuActions_) g_object_unref(menuActions_);
  g_object_unref(settings_);
  g_object_unref(context_);
}

WebKitWebView* ClientHandler::newView(WebKitWebView* related) {
  GtkWidget* w = related ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings",
                                                   settings_, nullptr))
                         : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "settings",
                                                   settings_, nullptr));
  auto* view = WEBKIT_WEB_VIEW(w);
  if (fileFilter_) webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(view), fileFilter_);
  g_signal_connect(view, "create", G_CALLBACK(onCreate), this);
  g_signal_connect(view, "close", G_CALLBACK(onClose), this);
  g_signal_connect(view, "destroy", G_CALLBACK(onDestroy), this);
  g_signal_connect(view, "load-failed", G_CALLBACK(onLoadFailed), this);
  g_signal_connect(view, "context-menu", G_CALLBACK(onContextMenu), this);
  g_signal_connect(view, "user-message-received", G_CALLBACK(onUserMessage), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), this);
  g_signal_connect(view, "permission-request", G_CALLBACK(onPermissionRequest), this);
  g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), this);
  if (profile_.narrowScreenWidth > 0) g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(onPageCommitted), this);
  g_signal_connect(view, "notify::uri", G_CALLBACK(onUriChanged), this);
  g_signal_connect(view, "drag-motion", G_CALLBACK(onDragMotion), this);
  g_signal_connect(view, "drag-drop", G_CALLBACK(onDragMotion), this);
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
  // The inspector opens in a window of its own: when WebKit attaches it to the page's view,
  // it is detached at once.
  g_signal_connect(inspector, "attach", G_CALLBACK(+[](WebKitWebInspector* i, gpointer) -> gboolean {
                     g_idle_add(
                         [](gpointer p) -> gboolean {
                           webkit_web_inspector_detach(WEBKIT_WEB_INSPECTOR(p));
                           g_object_unref(p);
                           return G_SOURCE_REMOVE;
                         },
                         g_object_ref(i));
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(inspector, "open-window", G_CALLBACK(onInspectorOpenWindow), this);
  g_signal_connect(inspector, "closed", G_CALLBACK(onInspectorClosedSignal), this);
  return view;
}

WebKitWebView* ClientHandler::createMainView() {
  g_signal_connect(context_, "download-started", G_CALLBACK(onDownloadStarted), this);
  WebKitWebView* view = newView(nullptr);
  afterCreated(view, false);
  return view;
}

// The address the program itself loads in a view: a local file is allowed there even from a
// page that is not one (kept in WebKit's own spelling of the address).
constexpr const char* kProgramLoad = "lm-program-load";

// The engine refuses a redirect from http to a local file itself, and its web process then
// reports the failed load with the file's address. The browser process takes a file address
// from a web process that the program never sent a local load for as forged, and ends that
// process: every such redirect (a frame's too) would end the page. An empty document on a
// file:/// base, started and at once replaced by the program's own load, marks the view's web
// process as one that may name local files. It never commits (its navigation is refused in
// onDecidePolicy), so the page, its history and what it may load are unchanged: which
// documents load local files is decided by the navigation policy, the extension and the
// content rules, never by this mark. Popups share their opener's web process.
constexpr const char* kFileMark = "lm-file-mark";
constexpr const char* kFileMarkBase = "file:///";

// The program's own load in a web process that has just started: it opens where it is, even
// while a view that can script the view holds a document that is not local.
constexpr const char* kFreshLoad = "lm-fresh-load";

// The local address a view starts again at in a new web process (WebKit's spelling): the
// address the program loaded in it, or the one its page had while its web process had held
// only local documents. What a mixed process does to the page's address never changes it.
constexpr const char* kLocalAddressKey = "lm-local-address";
// Set from the start of a load of the main frame until it commits or fails: the view's
// address is then the one being loaded, not the page's.
constexpr const char* kProvisionalKey = "lm-provisional";
// The id of the view's web process, as its extension said (0: not known). A web process says
// it when it makes the view's page, before it asks for any navigation of it: a process that
// has not said it runs without the extension, and loads no local page.
constexpr const char* kProcessKey = "lm-web-process";
// Set once the view's web process has been logged as one without the extension.
constexpr const char* kUnguardedKey = "lm-web-process-unguarded";

namespace {
void markForLocalAddresses(WebKitWebView* view) {
  g_object_set_data(G_OBJECT(view), kFileMark, GINT_TO_POINTER(1));
  webkit_web_view_load_html(view, "", kFileMarkBase);
}

// The address as the engine spells it once it has read it (percent-encoded, dots resolved):
// the engine reads an address it loads as UTF-8, but one it is handed for a request as
// Latin-1, so every byte past ASCII is escaped before the request reads it.
std::string engineSpelling(const std::string& address) {
  static const char hex[] = "0123456789ABCDEF";
  std::string ascii;
  for (const unsigned char c : address) {
    if (c < 0x80) {
      ascii += static_cast<char>(c);
    } else {
      ascii += '%';
      ascii += hex[c >> 4];
      ascii += hex[c & 0xF];
    }
  }
  WebKitURIRequest* request = webkit_uri_request_new(ascii.c_str());
  std::string spelled = webkit_uri_request_get_uri(request);
  g_object_unref(request);
  return spelled;
}

// Set on an entry of a view's session history that was there when its page last started
// afresh in a new web process: a web process that had held web content may have written it
// (pushState, replaceState, its documents' own entries). Going back or forward to it, or
// reloading it, loads the view's remembered local address instead. The list keeps one object
// for an entry as long as the entry is in it.
constexpr const char* kStaleEntry = "lm-stale-entry";

void markHistoryStale(WebKitWebView* view) {
  WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(view);
  auto mark = [](gpointer item, gpointer) { g_object_set_data(G_OBJECT(item), kStaleEntry, GINT_TO_POINTER(1)); };
  for (GList* entries : {webkit_back_forward_list_get_back_list(list), webkit_back_forward_list_get_forward_list(list)}) {
    g_list_foreach(entries, mark, nullptr);
    g_list_free(entries);
  }
  if (WebKitBackForwardListItem* current = webkit_back_forward_list_get_current_item(list)) mark(current, nullptr);
}

// How the program's own load treats the view's session history.
enum class History {
  kKept,
  // The load starts afresh in a new web process: every entry already in the history is stale
  // (kStaleEntry), and only entries made from here on are gone back or forward to.
  kFresh,
};

// The program's own load of an address: allowed whatever the page held. fresh: the view's
// web process has just ended, and the load opens in a new one.
void loadAsProgram(WebKitWebView* view, const std::string& address, bool fresh = false,
                   History history = History::kKept) {
  if (history == History::kFresh) markHistoryStale(view);
  markForLocalAddresses(view);
  g_object_set_data_full(G_OBJECT(view), kProgramLoad, g_strdup(engineSpelling(address).c_str()), g_free);
  g_object_set_data(G_OBJECT(view), kFreshLoad, fresh ? GINT_TO_POINTER(1) : nullptr);
  webkit_web_view_load_uri(view, address.c_str());
}

// Runs f with the view from the main loop, delayMs from now (out of the signal being handled),
// holding the view until then.
void runSoon(WebKitWebView* view, guint delayMs, std::function<void(WebKitWebView*)> f) {
  struct Call {
    WebKitWebView* view;
    std::function<void(WebKitWebView*)> f;
  };
  g_timeout_add_full(
      G_PRIORITY_HIGH_IDLE, delayMs,
      [](gpointer p) -> gboolean {
        auto* call = static_cast<Call*>(p);
        call->f(call->view);
        return G_SOURCE_REMOVE;
      },
      new Call{WEBKIT_WEB_VIEW(g_object_ref(view)), std::move(f)},
      [](gpointer p) {
        auto* call = static_cast<Call*>(p);
        g_object_unref(call->view);
        delete call;
      });
}

const char* localAddress(WebKitWebView* view) {
  return static_cast<const char*>(g_object_get_data(G_OBJECT(view), kLocalAddressKey));
}
void setLocalAddress(WebKitWebView* view, const char* uri) {
  g_object_set_data_full(G_OBJECT(view), kLocalAddressKey, g_strdup(uri), g_free);
}
}  // namespace

void ClientHandler::load(WebKitWebView* view, const std::string& url) {
  if (url.empty() && !profile_.noStartAddressHtml.empty()) {
    markForLocalAddresses(view);
    return webkit_web_view_load_html(view, profile_.noStartAddressHtml.c_str(), nullptr);
  }
  loadAsProgram(view, toLocalSchemeUrl(url, profile_.localPrefix));
}

double narrowScreenZoom(int primaryWidth, int narrowWidth, double level) {
  return primaryWidth < narrowWidth ? std::pow(1.2, level) : 1.0;
}

// At the end of every load on a narrow primary monitor the page gets the smaller zoom;
// on a wide one the zoom is never touched.
void ClientHandler::onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, ClientHandler* self) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(view));
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  if (!primary) primary = gdk_display_get_monitor(display, 0);
  if (!primary) return;
  GdkRectangle geometry{};
  gdk_monitor_get_geometry(primary, &geometry);
  if (geometry.width < self->profile_.narrowScreenWidth)
    webkit_web_view_set_zoom_level(
        view, narrowScreenZoom(geometry.width, self->profile_.narrowScreenWidth, self->profile_.narrowScreenZoomLevel));
}

void ClientHandler::afterCreated(WebKitWebView* view, bool popup) {
  if (!router_) {
    router_ = std::make_unique<MessageRouter>();
    if (windowCommands_) router_->addHandler(windowCommands_, false);
  }
  if (!mainView_)
    mainView_ = view;
  else if (popup)
    popups_.push_back(view);
  ++viewCount_;
}

void ClientHandler::beforeClose(WebKitWebView* view) {
  if (menuTarget == view) menuTarget = nullptr;
  webProcessDeaths_.erase(view);
  lastRestart_.erase(view);
  if (view == mainView_) {
    mainView_ = nullptr;
  } else {
    auto it = std::find(popups_.begin(), popups_.end(), view);
    if (it != popups_.end()) popups_.erase(it);
  }
  if (--viewCount_ == 0) {
    if (router_ && windowCommands_) router_->removeHandler(windowCommands_);
    router_.reset();
    if (lastViewClosed_) lastViewClosed_();
  }
}

void ClientHandler::onInspectorOpened() { ++viewCount_; }

void ClientHandler::onInspectorClosed() {
  if (--viewCount_ == 0 && lastViewClosed_) lastViewClosed_();
}

constexpr const char* kCommittedKey = "lm-page-committed";
constexpr const char* kOpenerKey = "lm-opener";

void ClientHandler::onPageCommitted(WebKitWebView* view, WebKitLoadEvent event, ClientHandler* self) {
  if (event == WEBKIT_LOAD_STARTED) g_object_set_data(G_OBJECT(view), kProvisionalKey, GINT_TO_POINTER(1));
  if (event != WEBKIT_LOAD_COMMITTED) return;
  g_object_set_data(G_OBJECT(view), kCommittedKey, GINT_TO_POINTER(1));
  g_object_set_data(G_OBJECT(view), kProvisionalKey, nullptr);
  self->rememberLocalAddress(view);
}

// Outside a load, the address changes by the page's own history and fragment navigations.
void ClientHandler::onUriChanged(WebKitWebView* view, GParamSpec*, ClientHandler* self) {
  if (!g_object_get_data(G_OBJECT(view), kProvisionalKey)) self->rememberLocalAddress(view);
}

void ClientHandler::rememberLocalAddress(WebKitWebView* view) const {
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri || mixedGroup(view) || !isFileDocument(uri, profile_.localPrefix)) return;
  setLocalAddress(view, uri);
}

// A popup that never showed a page of its own was opened for this download (window.open
// of an attachment): the download belongs to its opener, and the popup closes now that
// the download has started, so no empty window stays open and keeps the program running.
void ClientHandler::onDownloadStarted(WebKitWebContext*, WebKitDownload* download, ClientHandler* self) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  if (!view || std::find(self->popups_.begin(), self->popups_.end(), view) == self->popups_.end() ||
      g_object_get_data(G_OBJECT(view), kCommittedKey))
    return;
  if (auto* ref = static_cast<GWeakRef*>(g_object_get_data(G_OBJECT(view), kOpenerKey))) {
    if (GObject* opener = static_cast<GObject*>(g_weak_ref_get(ref))) {
      setDownloadOwner(download, WEBKIT_WEB_VIEW(opener));
      g_object_unref(opener);
    }
  }
  self->closeView(view);
}

// A popup gets its own top-level window at once (so its queries always have a window to
// act on); it is sized as the page asked, titled with the page's title, and shown with
// the focus when WebKit says it is ready.
// A popup of an address that goes to the desktop's handler is not made at all.
GtkWidget* ClientHandler::onCreate(WebKitWebView* view, WebKitNavigationAction* action, ClientHandler* self) {
  const char* uri = action ? webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)) : nullptr;
  if (self->handOverToDesktop(uri)) return nullptr;
  WebKitWebView* popup = self->newView(view);
  auto* opener = g_new0(GWeakRef, 1);
  g_weak_ref_init(opener, view);
  g_object_set_data_full(G_OBJECT(popup), kOpenerKey, opener, [](gpointer p) {
    g_weak_ref_clear(static_cast<GWeakRef*>(p));
    g_free(p);
  });
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "");
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(popup));
  g_signal_connect(popup, "ready-to-show", G_CALLBACK(onPopupReady), self);
  // Titled like a browser's window (the page's title, or its address while it has none),
  // or by the page's command when that came last.
  followPageTitle(popup);
  self->afterCreated(popup, true);
  return GTK_WIDGET(popup);
}

void ClientHandler::onPopupReady(WebKitWebView* view, ClientHandler*) {
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (!GTK_IS_WINDOW(window)) return;
  WebKitWindowProperties* props = webkit_web_view_get_window_properties(view);
  GdkRectangle geometry{};
  webkit_window_properties_get_geometry(props, &geometry);
  std::vector<MonitorArea> monitors;
  GdkDisplay* display = gtk_widget_get_display(window);
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle g;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &g);
    monitors.push_back({{g.x, g.y, g.width, g.height}, {g.x, g.y, g.width, g.height}});
  }
  const Rect wanted{geometry.x, geometry.y, geometry.width > 0 ? geometry.width : 800,
                    geometry.height > 0 ? geometry.height : 600};
  const Rect bounded = boundToMonitors(wanted, monitors);
  gtk_window_set_default_size(GTK_WINDOW(window), bounded.width, bounded.height);
  if (geometry.x || geometry.y) gtk_window_move(GTK_WINDOW(window), bounded.x, bounded.y);
  gtk_widget_show_all(window);
  g_idle_add(
      [](gpointer w) -> gboolean {
        gtk_window_present(GTK_WINDOW(w));
        if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(w))) gtk_widget_grab_focus(child);
        g_object_unref(w);
        return G_SOURCE_REMOVE;
      },
      g_object_ref(window));
}

void ClientHandler::closeView(WebKitWebView* view) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (view != mainView_ && GTK_IS_WINDOW(top) && top != GTK_WIDGET(view))
    gtk_widget_destroy(top);
  else
    gtk_widget_destroy(GTK_WIDGET(view));
}

// The page agreed to close (window.close(), or a close request its unload handling let
// through). The main view of a plain window sets the closing flag and closes the window,
// which now lets itself be destroyed; any other view closes as closeView says.
void ClientHandler::onClose(WebKitWebView* view, ClientHandler* self) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (view == self->mainView_ && self->profile_.window == WindowKind::Plain && GTK_IS_WINDOW(top) &&
      top != GTK_WIDGET(view)) {
    self->mainViewClosing_ = true;
    gtk_window_close(GTK_WINDOW(top));
    return;
  }
  self->closeView(view);
}

void ClientHandler::onDestroy(GtkWidget* view, ClientHandler* self) { self->beforeClose(WEBKIT_WEB_VIEW(view)); }

gboolean ClientHandler::onLoadFailed(WebKitWebView* view, WebKitLoadEvent event, const char* uri, GError* error,
                                     ClientHandler* self) {
  if (event != WEBKIT_LOAD_FINISHED) g_object_set_data(G_OBJECT(view), kProvisionalKey, nullptr);
  LoadError e = mapLoadError(error ? g_quark_to_string(error->domain) : "", error ? error->code : 0,
                             error ? error->message : "");
  const char* current = webkit_web_view_get_uri(view);
  if (ignoreLoadError(e, current ? current : "")) return TRUE;
  // The page sees the address it used, not the archive's private scheme.
  std::string html = loadErrorHtml(fromLocalSchemeUrl(uri ? uri : "", self->profile_.localPrefix), e);
  webkit_web_view_load_alternate_html(view, html.c_str(), uri, nullptr);
  return TRUE;
}

gboolean ClientHandler::onContextMenu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                      ClientHandler* self) {
  const bool reloadMenu = self->profile_.contextMenu == ContextMenuKind::Reload;
  if (!self->debugMode_ && !reloadMenu) return TRUE;  // no menu at all
  menuTarget = view;
  self->createMenuActions();
  if (self->debugMode_) {
    self->appendDebugItems(menu);
  } else {
    webkit_context_menu_remove_all(menu);
  }
  if (reloadMenu)
    webkit_context_menu_append(
        menu, webkit_context_menu_item_new_from_gaction(
                  g_action_map_lookup_action(G_ACTION_MAP(self->menuActions_), kReloadAction), "刷新", nullptr));
  return FALSE;
}

void ClientHandler::appendDebugItems(WebKitContextMenu* menu) {
  // WebKit's own inspector item (and the separator that leads to it) is replaced by the
  // debug items below.
  GList* items = webkit_context_menu_get_items(menu);
  WebKitContextMenuItem* previous = nullptr;
  std::vector<WebKitContextMenuItem*> drop;
  for (GList* l = items; l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    if (webkit_context_menu_item_get_stock_action(item) == WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT) {
      if (previous && webkit_context_menu_item_is_separator(previous) && !l->next) drop.push_back(previous);
      drop.push_back(item);
    }
    previous = item;
  }
  for (WebKitContextMenuItem* item : drop) webkit_context_menu_remove(menu, item);
  auto action = [&](int id) {
    return g_action_map_lookup_action(G_ACTION_MAP(menuActions_), actionName(id).c_str());
  };
  if (webkit_context_menu_get_n_items(menu) > 0)
    webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
  webkit_context_menu_append(menu, webkit_context_menu_item_new_from_gaction(action(kShowDevTools), "_Show DevTools", nullptr));
  webkit_context_menu_append(menu, webkit_context_menu_item_new_from_gaction(action(kCloseDevTools), "Close DevTools", nullptr));
  webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
  webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action_with_label(
                                       WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT, "Inspect Element"));
  if (!profile_.debugTestMenu) return;
  // Test sub-menu (id kTestMenu).
  webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
  WebKitContextMenu* sub = webkit_context_menu_new();
  webkit_context_menu_append(sub, webkit_context_menu_item_new_from_gaction(action(kCheckItem), "Check Item", nullptr));
  for (int i = 0; i < 3; ++i) {
    std::string label = "Radio Item " + std::to_string(i + 1);
    webkit_context_menu_append(sub,
                               webkit_context_menu_item_new_from_gaction(action(kRadioItem1 + i), label.c_str(), nullptr));
  }
  (void)kTestMenu;
  (void)kInspectElement;
  webkit_context_menu_append(menu, webkit_context_menu_item_new_with_submenu("Context Menu Test", sub));
}

void ClientHandler::createMenuActions() {
  if (menuActions_) return;
  ClientHandler* self = this;
  {
    self->menuActions_ = g_simple_action_group_new();
    auto add = [&](GSimpleAction* a, GCallback cb) {
      g_signal_connect(a, "activate", cb, self);
      g_action_map_add_action(G_ACTION_MAP(self->menuActions_), G_ACTION(a));
      g_object_unref(a);
    };
    add(g_simple_action_new(kReloadAction, nullptr), G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer) {
          if (menuTarget) webkit_web_view_reload(menuTarget);
        }));
    add(g_simple_action_new(actionName(kShowDevTools).c_str(), nullptr),
        G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer) {
          if (menuTarget) webkit_web_inspector_show(webkit_web_view_get_inspector(menuTarget));
        }));
    add(g_simple_action_new(actionName(kCloseDevTools).c_str(), nullptr),
        G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer) {
          if (menuTarget) webkit_web_inspector_close(webkit_web_view_get_inspector(menuTarget));
        }));
    add(g_simple_action_new_stateful(actionName(kCheckItem).c_str(), nullptr, g_variant_new_boolean(TRUE)),
        G_CALLBACK(+[](GSimpleAction* a, GVariant*, gpointer p) {
          auto* h = static_cast<ClientHandler*>(p);
          h->testChecked_ = !h->testChecked_;
          g_simple_action_set_state(a, g_variant_new_boolean(h->testChecked_));
        }));
    // The radio group: WebKit's menu items take boolean states only, so each radio item
    // is its own boolean action and choosing one clears the others.
    for (int i = 0; i < 3; ++i) {
      GSimpleAction* radio =
          g_simple_action_new_stateful(actionName(kRadioItem1 + i).c_str(), nullptr, g_variant_new_boolean(i == 0));
      g_object_set_data(G_OBJECT(radio), "lm-radio-index", GINT_TO_POINTER(i));
      add(radio, G_CALLBACK(+[](GSimpleAction* a, GVariant*, gpointer p) {
            auto* h = static_cast<ClientHandler*>(p);
            h->testRadio_ = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(a), "lm-radio-index"));
            for (int j = 0; j < 3; ++j)
              g_simple_action_set_state(
                  G_SIMPLE_ACTION(g_action_map_lookup_action(G_ACTION_MAP(h->menuActions_), actionName(kRadioItem1 + j).c_str())),
                  g_variant_new_boolean(j == h->testRadio_));
          }));
    }
  }
}

constexpr const char* kMixedKey = "lm-page-mixed";
constexpr const char* kRestartKey = "lm-restart";  // address a view loads once its web process has ended

namespace {
// The view that opened a popup while it is open; null for any other view.
WebKitWebView* openerOf(WebKitWebView* view) {
  auto* ref = static_cast<GWeakRef*>(g_object_get_data(G_OBJECT(view), kOpenerKey));
  GObject* opener = ref ? static_cast<GObject*>(g_weak_ref_get(ref)) : nullptr;
  if (opener) g_object_unref(opener);  // alive while its window is: only compared and read here
  return opener ? WEBKIT_WEB_VIEW(opener) : nullptr;
}

WebKitWebView* firstOpener(WebKitWebView* view) {
  while (WebKitWebView* opener = openerOf(view)) view = opener;
  return view;
}
}  // namespace

bool ClientHandler::mixedGroup(WebKitWebView* view) const {
  const WebKitWebView* root = firstOpener(view);
  auto mixed = [root](WebKitWebView* v) {
    return v && g_object_get_data(G_OBJECT(v), kMixedKey) && firstOpener(v) == root;
  };
  return mixed(view) || mixed(mainView_) || std::any_of(popups_.begin(), popups_.end(), mixed);
}

gboolean ClientHandler::onUserMessage(WebKitWebView* view, WebKitUserMessage* message, ClientHandler* self) {
  if (self->router_ && self->router_->onUserMessage(view, message)) return TRUE;
  if (std::strcmp(webkit_user_message_get_name(message), messages::kPageMixed) == 0) {
    GVariant* p = webkit_user_message_get_parameters(message);
    const bool mixed = p && g_variant_is_of_type(p, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(p);
    g_object_set_data(G_OBJECT(view), kMixedKey, mixed ? GINT_TO_POINTER(1) : nullptr);
    return TRUE;
  }
  if (std::strcmp(webkit_user_message_get_name(message), messages::kPageProcess) == 0) {
    GVariant* p = webkit_user_message_get_parameters(message);
    const gint64 pid = p && g_variant_is_of_type(p, G_VARIANT_TYPE_INT64) ? g_variant_get_int64(p) : 0;
    g_object_set_data(G_OBJECT(view), kProcessKey, GINT_TO_POINTER(static_cast<int>(pid)));
    return TRUE;
  }
  if (std::strcmp(webkit_user_message_get_name(message), messages::kFocusedNodeChanged) == 0) {
    GVariant* p = webkit_user_message_get_parameters(message);
    bool editable = p && g_variant_is_of_type(p, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(p);
    if (self->focusListener_) self->focusListener_(editable);
    return TRUE;
  }
  return FALSE;
}

void ClientHandler::restartWebProcess(WebKitWebView* view, const std::string& address) {
  // Ended out of the signal that asked for it, at most once per kRestartInterval for a view (a
  // frame that sends its page to its own address on every load would otherwise start web
  // processes as fast as they come up); the view loads the address when its process has ended
  // (onWebProcessTerminated). A restart already waiting takes the newer address.
  const bool waiting = g_object_get_data(G_OBJECT(view), kRestartKey) != nullptr;
  g_object_set_data_full(G_OBJECT(view), kRestartKey, g_strdup(address.c_str()), g_free);
  if (waiting) return;
  const auto last = lastRestart_.find(view);
  const auto now = std::chrono::steady_clock::now();
  const auto wait = last == lastRestart_.end() || now - last->second >= kRestartInterval
                        ? std::chrono::milliseconds(0)
                        : std::chrono::duration_cast<std::chrono::milliseconds>(last->second + kRestartInterval - now);
  runSoon(view, static_cast<guint>(wait.count()), [this](WebKitWebView* v) {
    const char* address = static_cast<const char*>(g_object_get_data(G_OBJECT(v), kRestartKey));
    if (!address || !isOpenView(v)) return;
    // A view that came to share the process meanwhile loads the address in place.
    if (sharesWebProcess(v)) {
      char* inPlace = static_cast<char*>(g_object_steal_data(G_OBJECT(v), kRestartKey));
      webkit_web_view_load_uri(v, inPlace);
      g_free(inPlace);
      return;
    }
    lm::debugPrint(std::string("loading ") + address + " in a new web process");
    lastRestart_[v] = std::chrono::steady_clock::now();
    endWebProcess(v);
  });
}

void ClientHandler::endWebProcess(WebKitWebView* view) {
  // The page's storage writes right before the navigation that asked for the restart leave its
  // process on another channel than that request: ended at once, the process could take them
  // with it. It is ended once it has answered (its extension answers after they have been
  // taken), or without an answer after kEndingAnswerWait. Nothing is done once the process has
  // ended or the restart no longer waits.
  struct Ending {
    ClientHandler* self;
    WebKitWebView* view;
    gpointer process;
    bool done = false;
  };
  auto ending = std::make_shared<Ending>(Ending{this, view, g_object_get_data(G_OBJECT(view), kProcessKey)});
  auto end = [ending](WebKitWebView* v) {
    if (ending->done) return;
    ending->done = true;
    if (!ending->self->isOpenView(v) || !g_object_get_data(G_OBJECT(v), kRestartKey) ||
        g_object_get_data(G_OBJECT(v), kProcessKey) != ending->process)
      return;
    webkit_web_view_terminate_web_process(v);
  };
  using Reply = std::pair<WebKitWebView*, std::function<void(WebKitWebView*)>>;
  webkit_web_view_send_message_to_page(
      view, webkit_user_message_new(messages::kProcessEnding, nullptr), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Reply> reply(static_cast<Reply*>(data));
        GError* error = nullptr;  // a process without the extension answers with an error
        WebKitWebView* v = WEBKIT_WEB_VIEW(source);
        if (WebKitUserMessage* answer = webkit_web_view_send_message_to_page_finish(v, result, &error))
          g_object_unref(answer);
        g_clear_error(&error);
        reply->second(reply->first);
        g_object_unref(reply->first);
      },
      new Reply(WEBKIT_WEB_VIEW(g_object_ref(view)), end));
  runSoon(view, static_cast<guint>(kEndingAnswerWait.count()), end);
}

void ClientHandler::loadLocalAddressSoon(WebKitWebView* view) {
  runSoon(view, 0, [this](WebKitWebView* v) {
    const char* local = localAddress(v);
    if (local && isOpenView(v)) loadAsProgram(v, local);
  });
}

bool ClientHandler::sharesWebProcess(WebKitWebView* view) const {
  const gpointer process = g_object_get_data(G_OBJECT(view), kProcessKey);
  auto other = [view, process](WebKitWebView* v) {
    return v && v != view && g_object_get_data(G_OBJECT(v), kProcessKey) == process;
  };
  return process && (other(mainView_) || std::any_of(popups_.begin(), popups_.end(), other));
}

bool ClientHandler::isLocalPageAddress(const char* uri) const {
  const std::string scheme = std::string(messages::kLocalScheme) + ":";
  const std::string& prefix = profile_.localPrefix;
  return isFileAddress(uri) || (uri && strncasecmp(uri, scheme.c_str(), scheme.size()) == 0) ||
         (uri && !prefix.empty() && std::strncmp(uri, prefix.c_str(), prefix.size()) == 0);
}

bool guardedWebProcess(WebKitWebView* view) {
  if (g_object_get_data(G_OBJECT(view), kProcessKey)) return true;
  if (!g_object_get_data(G_OBJECT(view), kUnguardedKey)) {
    g_object_set_data(G_OBJECT(view), kUnguardedKey, GINT_TO_POINTER(1));
    lm::debugPrint("a web process runs without the shell's extension: no local page loads in it");
  }
  return false;
}

bool ClientHandler::isOpenView(WebKitWebView* view) const {
  return view && (view == mainView_ || std::find(popups_.begin(), popups_.end(), view) != popups_.end());
}

void ClientHandler::onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                           ClientHandler* self) {
  // Whether the ended process had held web content in a view that can script this one: its
  // documents may have written the view's session history.
  const bool wasMixed = self->mixedGroup(view);
  // The new web process marks the page again and says which it is.
  g_object_set_data(G_OBJECT(view), kMixedKey, nullptr);
  g_object_set_data(G_OBJECT(view), kProcessKey, nullptr);
  g_object_set_data(G_OBJECT(view), kUnguardedKey, nullptr);
  g_object_set_data(G_OBJECT(view), kProvisionalKey, nullptr);
  if (char* restart = static_cast<char*>(g_object_steal_data(G_OBJECT(view), kRestartKey))) {
    loadAsProgram(view, restart, true, History::kFresh);
    g_free(restart);
    return;
  }
  const char* uri = webkit_web_view_get_uri(view);
  const std::string address = uri ? uri : "";
  // A local page starts again at its own address, never at one a mixed process gave it, and
  // with nothing of the history that process wrote; any other page at its address as it is
  // (Linux paths and queries keep their case).
  const char* local = localAddress(view);
  const bool localPage = local && isFileDocument(uri, self->profile_.localPrefix);
  const std::string again = localPage ? local : address;
  const History history = localPage && wasMixed ? History::kFresh : History::kKept;
  // The program ended the process for another view that used it: no crash, the page loads again.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
    lm::debugPrint("web process ended for a new one, reloading " + again);
    if (uri) loadAsProgram(view, again, true, history);
    return;
  }
  // A page whose web process keeps dying is not reloaded for ever: after a few deaths in
  // a short time it stays on a plain error page, at the address a reload from it loads.
  auto& deaths = self->webProcessDeaths_[view];
  const auto now = std::chrono::steady_clock::now();
  deaths.push_back(now);
  while (!deaths.empty() && now - deaths.front() > kReloadWindow) deaths.erase(deaths.begin());
  if (deaths.size() > kMaxReloads) {
    lm::debugPrint("web process ended (" + std::to_string(static_cast<int>(reason)) + ") " +
                   std::to_string(deaths.size()) + " times, not reloading " + again);
    if (history == History::kFresh) markHistoryStale(view);
    webkit_web_view_load_alternate_html(view, crashLoopHtml(again).c_str(), again.c_str(), nullptr);
    return;
  }
  lm::debugPrint("web process ended (" + std::to_string(static_cast<int>(reason)) + "), reloading " + again);
  if (!uri) return;
  loadAsProgram(view, again, true, history);
}

gboolean ClientHandler::onPermissionRequest(WebKitWebView*, WebKitPermissionRequest* request, ClientHandler*) {
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) {
    webkit_permission_request_allow(request);
    return TRUE;
  }
  return FALSE;
}

// Addresses that start with one of the program's desktop scheme prefixes go to the
// desktop's handler for that scheme; the navigation is cancelled.
gboolean ClientHandler::onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                       ClientHandler* self) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && g_object_steal_data(G_OBJECT(view), kFileMark) && uri &&
      std::strcmp(uri, kFileMarkBase) == 0) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Going back or forward to an entry from before the page's last fresh start, or reloading one,
  // loads the remembered local address instead (in a new web process where the page's is mixed).
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    const WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);
    WebKitBackForwardListItem* entry =
        kind == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD || kind == WEBKIT_NAVIGATION_TYPE_RELOAD
            ? webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(view))
            : nullptr;
    if (entry && g_object_get_data(G_OBJECT(entry), kStaleEntry)) {
      webkit_policy_decision_ignore(decision);
      lm::debugPrint(std::string("history entry ") + (uri ? uri : "") +
                     " is from before the page started afresh: loading its own address");
      self->loadLocalAddressSoon(view);
      return TRUE;
    }
  }
  // A web process without the extension has no guard of its own: no local page loads in it.
  if (self->isLocalPageAddress(uri) && !guardedWebProcess(view)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  const char* programLoad = static_cast<const char*>(g_object_get_data(G_OBJECT(view), kProgramLoad));
  const bool ownLoad = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && programLoad && uri &&
                       std::strcmp(programLoad, uri) == 0;
  const bool freshLoad = ownLoad && g_object_get_data(G_OBJECT(view), kFreshLoad);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    g_object_set_data(G_OBJECT(view), kProgramLoad, nullptr);
    g_object_set_data(G_OBJECT(view), kFreshLoad, nullptr);
  }
  const bool committed = g_object_get_data(G_OBJECT(view), kCommittedKey) != nullptr;
  if (ownLoad && isFileDocument(uri, self->profile_.localPrefix)) setLocalAddress(view, uri);
  // Once a document that is not local has lived in the web process of the view (or of a view
  // that can script it), that process loads no local file again. The program's own loads, and
  // the page's own address (a reload, a navigation to its current or its remembered address,
  // going back or forward to it) open the remembered address in a new web process instead;
  // while another open view uses the process, the page loads again in place and reads nothing.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && isFileDocument(uri, self->profile_.localPrefix) &&
      !freshLoad && self->mixedGroup(view)) {
    const char* current = webkit_web_view_get_uri(view);
    const char* local = localAddress(view);
    const bool ownAddress = committed && current && std::strcmp(current, uri) == 0;
    if (local && (ownLoad || ownAddress || std::strcmp(uri, local) == 0)) {
      if (self->sharesWebProcess(view)) {
        lm::debugPrint(std::string("loading ") + uri + " in place: another window uses its web process");
        webkit_web_view_send_message_to_page(
            view, webkit_user_message_new(messages::kReloadInPlace, g_variant_new_string(uri)), nullptr, nullptr,
            nullptr);
        return FALSE;
      }
      webkit_policy_decision_ignore(decision);
      self->restartWebProcess(view, local);
      return TRUE;
    }
  }
  // A local file opens only from a document that is itself one, or where the program loads it:
  // a popup or a frame of an http page never holds a file document the page could read. A
  // popup's first load is its opener's. While a view that can script this one (the view
  // itself, its openers and their popups) has held a document that is not local, no other
  // local file opens in it.
  if (isFileAddress(uri) && !ownLoad) {
    WebKitWebView* opener = committed ? nullptr : openerOf(view);
    const char* document = webkit_web_view_get_uri(opener ? opener : view);
    const bool mixed = self->mixedGroup(view);
    if (mixed || !isFileDocument(document, self->profile_.localPrefix)) {
      lm::debugPrint(std::string("refused ") + uri + " from " + (document ? document : "(no document)") +
                     (mixed ? " (a view that can reach it holds a document that is not local)" : ""));
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  if (!self->handOverToDesktop(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

bool ClientHandler::handOverToDesktop(const char* uri) const {
  const auto& prefixes = profile_.desktopSchemePrefixes;
  if (!uri || std::none_of(prefixes.begin(), prefixes.end(),
                           [uri](const std::string& p) { return std::strncmp(uri, p.c_str(), p.size()) == 0; }))
    return false;
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
    lm::debugPrint(std::string("no handler for ") + uri + ": " + (error ? error->message : "?"));
    g_clear_error(&error);
  }
  return true;
}

// Drags that offer the link operation are refused.
gboolean ClientHandler::onDragMotion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, ClientHandler*) {
  if (gdk_drag_context_get_actions(context) & GDK_ACTION_LINK) {
    gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
    return TRUE;
  }
  return FALSE;
}

// Inspector windows count as views while they are open; the inspector never attaches to
// the page, so it always opens as a window of its own.
constexpr const char* kInspectorOpen = "lm-inspector-open";

gboolean ClientHandler::onInspectorOpenWindow(WebKitWebInspector* inspector, ClientHandler* self) {
  if (!g_object_get_data(G_OBJECT(inspector), kInspectorOpen)) {
    g_object_set_data(G_OBJECT(inspector), kInspectorOpen, GINT_TO_POINTER(1));
    self->onInspectorOpened();
  }
  return FALSE;  // WebKit opens its own window
}

void ClientHandler::onInspectorClosedSignal(WebKitWebInspector* inspector, ClientHandler* self) {
  if (g_object_get_data(G_OBJECT(inspector), kInspectorOpen)) {
    g_object_set_data(G_OBJECT(inspector), kInspectorOpen, nullptr);
    self->onInspectorClosed();
  }
}

}  // namespace lm::shell
