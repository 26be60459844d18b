// The browser process's client object: it creates and watches every web view of the
// program (main view, popups, inspector windows), answers the page's queries through the
// message router, shapes the context menu, replaces failed loads, and ends the main loop
// when the last view has closed. Main thread only.
#pragma once
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/message_router.h"
#include "shell/program_profile.h"

namespace lm::shell {

// Hands every web process of the context its initialisation data; filesRefused: no page
// loads a file:// address.
void setWebProcessData(WebKitWebContext* context, const ProgramProfile& profile, bool filesRefused);

// A private temporary folder, removed with everything in it when this object ends.
struct TempFilterFolder {
  std::string path;  // empty: none
  TempFilterFolder() = default;
  TempFilterFolder(const TempFilterFolder&) = delete;
  TempFilterFolder& operator=(const TempFilterFolder&) = delete;
  ~TempFilterFolder();
};

class ClientHandler {
 public:
  // The start address: switch "url" when set, else the program's local start address.
  ClientHandler(WebKitWebContext* context, const ProgramProfile& profile, std::string startUrl, bool debugMode);
  ~ClientHandler();
  ClientHandler(const ClientHandler&) = delete;
  ClientHandler& operator=(const ClientHandler&) = delete;

  const std::string& startUrl() const { return startUrl_; }
  WebKitWebView* mainView() const { return mainView_; }
  // Set once the main view of a plain window has agreed to close; never cleared.
  bool mainViewClosing() const { return mainViewClosing_; }
  int viewCount() const { return viewCount_; }

  // Creates the main view (not yet loading anything).
  WebKitWebView* createMainView();
  // Closes a view as window.close() does: a popup with its window, the main view alone.
  void closeView(WebKitWebView* view);
  // Loads an address, mapping the local prefix onto the archive's scheme.
  void load(WebKitWebView* view, const std::string& url);

  // The program's handler of window commands; owned by the caller, added when the first
  // view is created and removed when the last one closes.
  void setWindowCommandHandler(QueryHandler* handler) { windowCommands_ = handler; }
  // Called when the focused element of a page becomes editable or not.
  void setFocusedNodeListener(std::function<void(bool)> listener) { focusListener_ = std::move(listener); }
  // Called when the last view has closed (default: gtk_main_quit).
  void setLastViewClosed(std::function<void()> f) { lastViewClosed_ = std::move(f); }

 private:
  WebKitWebView* newView(WebKitWebView* related);
  void afterCreated(WebKitWebView* view, bool popup);
  void beforeClose(WebKitWebView* view);
  void onInspectorOpened();
  void createMenuActions();
  // WebKit's items without its inspector item, then the DevTools items (and the test
  // sub-menu when the profile asks for it).
  void appendDebugItems(WebKitContextMenu* menu);
  void onInspectorClosed();

  // Hands an address that starts with one of the profile's desktop scheme prefixes to the
  // desktop's handler for its scheme; false for any other address.
  bool handOverToDesktop(const char* uri) const;
  // Whether a view, or any view that can script it (its openers and their popups), holds a
  // document that is not local (a main document or a frame's), as its web process says.
  bool mixedGroup(WebKitWebView* view) const;
  // Ends the view's web process and then loads the address in a new one. Only a process that
  // no other open view uses is ended (see sharesWebProcess).
  void restartWebProcess(WebKitWebView* view, const std::string& address);
  // Ends the view's web process once the process has answered that its page's earlier work has
  // left it (at the latest after kEndingAnswerWait); then onWebProcessTerminated loads the restart.
  void endWebProcess(WebKitWebView* view);
  // Loads the view's remembered local address as the program's own load (in a new web process
  // where the view's is mixed), once the signal being handled has returned.
  void loadLocalAddressSoon(WebKitWebView* view);
  // Whether another open view is in the view's web process, as the processes said.
  bool sharesWebProcess(WebKitWebView* view) const;
  // Takes the view's address as the local address it starts again at, when it is a local
  // document and the view's web process has held only local documents.
  void rememberLocalAddress(WebKitWebView* view) const;
  bool isOpenView(WebKitWebView* view) const;
  // A local file, the archive's private scheme or the local prefix.
  bool isLocalPageAddress(const char* uri) const;
  static void onPageCommitted(WebKitWebView* view, WebKitLoadEvent event, ClientHandler* self);
  static void onUriChanged(WebKitWebView* view, GParamSpec*, ClientHandler* self);
  static void onDownloadStarted(WebKitWebContext* context, WebKitDownload* download, ClientHandler* self);
  static GtkWidget* onCreate(WebKitWebView* view, WebKitNavigationAction* action, ClientHandler* self);
  static void onPopupReady(WebKitWebView* view, ClientHandler* self);
  static void onClose(WebKitWebView* view, ClientHandler* self);
  static void onDestroy(GtkWidget* view, ClientHandler* self);
  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, ClientHandler* self);
  static gboolean onLoadFailed(WebKitWebView* view, WebKitLoadEvent event, const char* uri, GError* error,
                               ClientHandler* self);
  static gboolean onContextMenu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                                WebKitHitTestResult* hit, ClientHandler* self);
  static gboolean onUserMessage(WebKitWebView* view, WebKitUserMessage* message, ClientHandler* self);
  static void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                     ClientHandler* self);
  static gboolean onPermissionRequest(WebKitWebView* view, WebKitPermissionRequest* request, ClientHandler* self);
  static gboolean onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 ClientHandler* self);
  static gboolean onDragMotion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                               ClientHandler* self);
  static gboolean onInspectorOpenWindow(WebKitWebInspector* inspector, ClientHandler* self);
  static void onInspectorClosedSignal(WebKitWebInspector* inspector, ClientHandler* self);

  WebKitWebContext* context_;  // owned reference
  WebKitSettings* settings_;   // owned reference
  TempFilterFolder tempFilters_;                   // where the rules were built when the cache could not hold them
  WebKitUserContentFilter* fileFilter_ = nullptr;  // owned reference; null if it could not be built
  ProgramProfile profile_;
  std::string startUrl_;
  bool debugMode_;

  // Test sub-menu state of the debug context menu.
  bool testChecked_ = true;
  int testRadio_ = 0;
  GSimpleActionGroup* menuActions_ = nullptr;

  WebKitWebView* mainView_ = nullptr;    // weak: the view owns itself through its window
  bool mainViewClosing_ = false;
  std::vector<WebKitWebView*> popups_;   // weak
  int viewCount_ = 0;                    // views and inspector windows not yet closed
  std::unique_ptr<MessageRouter> router_;
  QueryHandler* windowCommands_ = nullptr;
  std::function<void(bool)> focusListener_;
  std::function<void()> lastViewClosed_;
  // Deaths of each view's web process within the last kReloadWindow.
  std::map<WebKitWebView*, std::vector<std::chrono::steady_clock::time_point>> webProcessDeaths_;
  // When each view's web process was last ended for a load in a new one.
  std::map<WebKitWebView*, std::chrono::steady_clock::time_point> lastRestart_;
};

// A view whose web process ends is reloaded, up to kMaxReloads times within
// kReloadWindow; the next death leaves it on a plain error page.
inline constexpr std::size_t kMaxReloads = 3;
inline constexpr std::chrono::seconds kReloadWindow{60};
// A view's web process is ended for a load in a new one at most once in this time.
inline constexpr std::chrono::seconds kRestartInterval{1};
// How long a web process that is to be ended for a restart is given to answer.
inline constexpr std::chrono::milliseconds kEndingAnswerWait{500};

// Zoom factor for a primary monitor primaryWidth pixels wide: 1.2^level below narrowWidth,
// else 1.
double narrowScreenZoom(int primaryWidth, int narrowWidth, double level);

// Whether the view's web process runs the shell's extension, as the process said when it made
// the view's page (before it asks for any navigation of it). A process that has not said so is
// taken as one without the extension; the first time, one line says so.
bool guardedWebProcess(WebKitWebView* view);

// Maps an address that starts with the local prefix onto the archive's private scheme.
std::string toLocalSchemeUrl(const std::string& url, const std::string& localPrefix);
// The address a page used for an address of the archive's private scheme.
std::string fromLocalSchemeUrl(const std::string& url, const std::string& localPrefix);

}  // namespace lm::shell
