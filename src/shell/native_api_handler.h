// The page's window-command queries: every query goes to the program's window-command
// handler and is answered with success and an empty text.
#pragma once
#include <gtk/gtk.h>

#include <memory>

#include "shell/gtk_window_target.h"
#include "shell/message_router.h"
#include "shell/window_commands.h"

namespace lm::shell {

class NativeApiQueryHandler : public QueryHandler {
 public:
  NativeApiQueryHandler(GtkWindow* frame, WindowCommandOptions options);
  bool onQuery(WebKitWebView* view, uint64_t queryId, const std::string& request, bool persistent,
               std::shared_ptr<QueryCallback> callback) override;

 private:
  std::unique_ptr<GtkWindowTarget> target_;  // outlives the handler's table
  nativeApi::Handler handler_;
};

}  // namespace lm::shell
