#include "shell/native_api_handler.h"

namespace lm::shell {

NativeApiQueryHandler::NativeApiQueryHandler(GtkWindow* frame, WindowCommandOptions options)
    : target_(std::make_unique<GtkWindowTarget>(frame)), handler_(*target_, std::move(options)) {}

bool NativeApiQueryHandler::onQuery(WebKitWebView*, uint64_t, const std::string& request, bool,
                                    std::shared_ptr<QueryCallback> callback) {
  // Answer first: a command may end the page (close, quit) before a later answer could go.
  callback->success("");
  handler_.onQuery(std::string_view(request));
  return true;
}

}  // namespace lm::shell
