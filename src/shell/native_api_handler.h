// The page's window-command queries: every query goes to the program's window-command
// handler and is answered with success and an empty text. A command acts on the root
// window of the view that sent it: the frame for the main view, a popup's own window for
// the popup.
#pragma once
#include <gtk/gtk.h>

#include <map>
#include <memory>

#include "shell/gtk_window_target.h"
#include "shell/message_router.h"
#include "shell/window_commands.h"

namespace lm::shell {

class NativeApiQueryHandler : public QueryHandler {
 public:
  NativeApiQueryHandler(GtkWindow* frame, WindowCommandOptions options);
  ~NativeApiQueryHandler() override;
  bool onQuery(WebKitWebView* view, uint64_t queryId, const std::string& request, bool persistent,
               std::shared_ptr<QueryCallback> callback) override;

  // The view whose query is being handled (null outside a query); for a program's own
  // commands ("Window.Quit" closes the querying view).
  static WebKitWebView* queryingView();

 private:
  class QueryTarget;
  GtkWindowTarget& targetFor(GtkWindow* window);
  static void onWindowDestroyed(GtkWidget* window, gpointer self);

  std::unique_ptr<QueryTarget> target_;  // outlives the handler's table
  std::map<GtkWindow*, std::unique_ptr<GtkWindowTarget>> windows_;
  nativeApi::Handler handler_;
};

// A popup's window title is the last one its page set: the page's title (its address while
// it has none), or the title of its "Window.SetTitle". A command's title stays until the
// document's title changes after the command (WebKit reports a title the page set before
// the command only after it: the document's title at the command is asked of the page).
// Called for each popup when it is created.
void followPageTitle(WebKitWebView* popup);

}  // namespace lm::shell
