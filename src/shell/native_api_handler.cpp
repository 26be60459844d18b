/*
 * Runs a page's query as a command on the window that holds the page, and keeps the titles of
 * followed popups in step with their pages. onQuery answers, points the shared QueryTarget at that
 * window's own GtkWindowTarget, runs the command handler and then clears the target. After a title
 * command on a followed popup, a CommandTitle record attached to the view holds back page titles
 * until the document's title has changed.
 */
#include "shell/native_api_handler.h"

#include <string>

namespace lm::shell {
namespace {

WebKitWebView* g_queryingView = nullptr;  // main thread only

constexpr char kFollowsPageTitle[] = "lm-follows-page-title";
constexpr char kCommandTitle[] = "lm-command-title";

// A title set by command: held until the document's title differs from the one it had
// when the command came (known once the page has answered).
struct CommandTitle {
  // False while the script's answer is outstanding; onPageTitle drops every notification in that
  // time.
  bool known = false;
  std::string documentTitle;
};

// Falls back to the address when the title is null or empty. A view that sits in no window changes
// nothing.
void applyPageTitle(WebKitWebView* view) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  const char* title = webkit_web_view_get_title(view);
  if (!title || !*title) title = webkit_web_view_get_uri(view);
  if (GTK_IS_WINDOW(top)) gtk_window_set_title(GTK_WINDOW(top), boundWindowText(title ? title : "").c_str());
}

void onPageTitle(WebKitWebView* view, GParamSpec*, gpointer) {
  // With a held documentTitle of "Menu", a notification that still reads "Menu" is dropped, while
  // "Receipt" ends the hold and reaches the window.
  if (auto* held = static_cast<CommandTitle*>(g_object_get_data(G_OBJECT(view), kCommandTitle))) {
    const char* title = webkit_web_view_get_title(view);
    if (!held->known || held->documentTitle == (title ? title : "")) return;
    // Clearing the data runs the deleter, so held must not be used after this line.
    g_object_set_data(G_OBJECT(view), kCommandTitle, nullptr);
  }
  applyPageTitle(view);
}

void onDocumentTitle(GObject* source, GAsyncResult* result, gpointer) {
  auto* view = WEBKIT_WEB_VIEW(source);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(view, result, &error);
  if (auto* held = static_cast<CommandTitle*>(g_object_get_data(G_OBJECT(view), kCommandTitle))) {
    if (value && jsc_value_is_string(value)) {
      char* text = jsc_value_to_string(value);
      held->documentTitle = text ? text : "";
      g_free(text);
    } else {
      // The script failed or gave no string, so the title WebKit last reported serves as the one
      // to compare with.
      const char* title = webkit_web_view_get_title(view);
      held->documentTitle = title ? title : "";
    }
    held->known = true;
  }
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
  // Balances the reference holdCommandTitle took for this callback.
  g_object_unref(view);
}

// The popup's window got its title from the page's command.
void holdCommandTitle(WebKitWebView* view) {
  // Views that never went through followPageTitle have no title handler here, so there is nothing
  // to hold back.
  if (!view || !g_object_get_data(G_OBJECT(view), kFollowsPageTitle)) return;
  // A second title command replaces the record and frees the earlier one, so known starts as false
  // again.
  g_object_set_data_full(G_OBJECT(view), kCommandTitle, new CommandTitle,
                         [](gpointer p) { delete static_cast<CommandTitle*>(p); });
  webkit_web_view_evaluate_javascript(view, "document.title", -1, nullptr, nullptr, nullptr, onDocumentTitle,
                                      g_object_ref(view));
}

}  // namespace

void followPageTitle(WebKitWebView* popup) {
  g_object_set_data(G_OBJECT(popup), kFollowsPageTitle, GINT_TO_POINTER(1));
  g_signal_connect(popup, "notify::title", G_CALLBACK(onPageTitle), nullptr);
  // The address stands in for a missing title, so its changes must be followed too.
  g_signal_connect(popup, "notify::uri", G_CALLBACK(onPageTitle), nullptr);
}

// Forwards to the window of the query being handled.
class NativeApiQueryHandler::QueryTarget final : public WindowTarget {
 public:
  // Not owned: points into windows_, and is set only while onQuery runs a command.
  WindowTarget* current = nullptr;

  bool hasWindow() const override { return current && current->hasWindow(); }
  Rect frameRect() const override { return current ? current->frameRect() : Rect{}; }
  Size clientSize() const override { return current ? current->clientSize() : Size{}; }
  Rect normalRect() const override { return current ? current->normalRect() : Rect{}; }
  ShowState showState() const override { return current ? current->showState() : ShowState::Normal; }
  // Monitors, primary screen size and button state still get an answer without a window, from
  // noWindow_; the window's own values come back empty instead.
  std::vector<MonitorArea> monitors() const override { return current ? current->monitors() : noWindow_.monitors(); }
  Size primaryScreenSize() const override { return current ? current->primaryScreenSize() : noWindow_.primaryScreenSize(); }
  void setFrameRect(const Rect& frame) override { if (current) current->setFrameRect(frame); }
  void restoreToRect(const Rect& frame) override { if (current) current->restoreToRect(frame); }
  void setTitle(const std::string& utf8) override { if (current) current->setTitle(utf8); }
  void minimize() override { if (current) current->minimize(); }
  void maximize() override { if (current) current->maximize(); }
  void restore() override { if (current) current->restore(); }
  void hide() override { if (current) current->hide(); }
  void show() override { if (current) current->show(); }
  bool primaryButtonDown() const override { return current ? current->primaryButtonDown() : noWindow_.primaryButtonDown(); }
  void beginMoveDrag() override { if (current) current->beginMoveDrag(); }
  void requestClose() override { if (current) current->requestClose(); }
  void failNoWindow() override { noWindow_.failNoWindow(); }

 private:
  GtkWindowTarget noWindow_{nullptr};
};

// handler_ is built on *target_, so target_ must stay declared before it in the class.
NativeApiQueryHandler::NativeApiQueryHandler(GtkWindow* frame, WindowCommandOptions options)
    : target_(std::make_unique<QueryTarget>()), handler_(*target_, std::move(options)) {
  // The frame is watched from the start, so its normal rectangle is known before the
  // first command.
  if (frame) targetFor(frame);
}

// A window may outlive this object; a handler left connected would then call onWindowDestroyed
// with a dangling self.
NativeApiQueryHandler::~NativeApiQueryHandler() {
  for (auto& [window, target] : windows_)
    g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(onWindowDestroyed), this);
}

void NativeApiQueryHandler::onWindowDestroyed(GtkWidget* window, gpointer self) {
  static_cast<NativeApiQueryHandler*>(self)->windows_.erase(GTK_WINDOW(window));
}

// The lookup inserts an empty slot for a new window, so the target is made and "destroy" connected
// once per entry. The entry goes when the window is destroyed, so a later window at the same
// address gets a fresh target.
GtkWindowTarget& NativeApiQueryHandler::targetFor(GtkWindow* window) {
  auto& slot = windows_[window];
  if (!slot) {
    slot = std::make_unique<GtkWindowTarget>(window);
    g_signal_connect(window, "destroy", G_CALLBACK(onWindowDestroyed), this);
  }
  return *slot;
}

WebKitWebView* NativeApiQueryHandler::queryingView() { return g_queryingView; }

bool NativeApiQueryHandler::onQuery(WebKitWebView* view, uint64_t, const std::string& request, bool,
                                    std::shared_ptr<QueryCallback> callback) {
  // Answer first: a command may end the page (close, quit) before a later answer could go.
  callback->success("");
  GtkWidget* top = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
  // gtk_widget_get_toplevel returns the topmost ancestor even when that is no window, hence the
  // further checks. Without a real window the command still runs, with no current target.
  const bool rooted = top && GTK_IS_WINDOW(top) && gtk_widget_is_toplevel(top);
  target_->current = rooted ? &targetFor(GTK_WINDOW(top)) : nullptr;
  // Saved and put back rather than set to null, so a query handled inside another leaves the outer
  // one its view.
  WebKitWebView* previous = g_queryingView;
  g_queryingView = view;
  handler_.onQuery(std::string_view(request));
  // Matches by prefix, as the title text follows the command name. It comes after the handler has
  // run, so the hold begins once the command has been carried out.
  if (rooted && request.compare(0, kWindowSetTitle.size(), kWindowSetTitle) == 0) holdCommandTitle(view);
  g_queryingView = previous;
  target_->current = nullptr;
  // Takes the query whatever its text, so no handler after this one is offered it.
  return true;
}

}  // namespace lm::shell
