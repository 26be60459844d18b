/*
 * Routes query messages from the web process to registered handlers and sends back one reply for
 * each. Handlers are asked in list order until one returns true; it may keep the shared callback
 * and answer later. If nobody answers, the router or the callback's destructor sends a failure, so
 * the page is not left waiting.
 */
#include "shell/message_router.h"

#include <algorithm>
#include <cstring>

#include "shell/shell_messages.h"

namespace lm::shell {

QueryCallback::QueryCallback(WebKitUserMessage* message) : message_(WEBKIT_USER_MESSAGE(g_object_ref(message))) {}

// Runs when the last holder lets go of the callback. The failure must come before the unref,
// because the reply needs the message.
QueryCallback::~QueryCallback() {
  if (!answered_) failure(-1, "The query was not answered");
  g_object_unref(message_);
}

void QueryCallback::success(const std::string& response) {
  if (answered_) return;
  answered_ = true;
  // The reply is (success, code, text), the same shape as in failure(). The text ends at the first
  // NUL byte.
  webkit_user_message_send_reply(
      message_, webkit_user_message_new(messages::kQuery, g_variant_new("(bis)", TRUE, 0, response.c_str())));
}

void QueryCallback::failure(int code, const std::string& text) {
  if (answered_) return;
  answered_ = true;
  webkit_user_message_send_reply(
      message_, webkit_user_message_new(messages::kQuery, g_variant_new("(bis)", FALSE, code, text.c_str())));
}

void MessageRouter::addHandler(QueryHandler* handler, bool first) {
  // A handler already in the list keeps its place, even when first is set.
  if (std::find(handlers_.begin(), handlers_.end(), handler) != handlers_.end()) return;
  if (first)
    handlers_.insert(handlers_.begin(), handler);
  else
    handlers_.push_back(handler);
}

void MessageRouter::removeHandler(QueryHandler* handler) {
  handlers_.erase(std::remove(handlers_.begin(), handlers_.end(), handler), handlers_.end());
}

bool MessageRouter::onUserMessage(WebKitWebView* view, WebKitUserMessage* message) {
  const char* name = webkit_user_message_get_name(message);
  GVariant* params = webkit_user_message_get_parameters(message);
  if (std::strcmp(name, messages::kQuery) == 0) {
    auto callback = std::make_shared<QueryCallback>(message);
    if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(tsb)"))) {
      callback->failure(-2, "Malformed query");
      return true;
    }
    guint64 id = 0;
    const char* request = "";
    gboolean persistent = FALSE;
    // "&s" borrows the string from the message parameters; a handler that needs the request after
    // the message is gone must copy it.
    g_variant_get(params, "(t&sb)", &id, &request, &persistent);
    // Looping over a copy lets a handler add or remove handlers during the call without
    // invalidating the iteration.
    for (QueryHandler* h : std::vector<QueryHandler*>(handlers_))
      if (h->onQuery(view, id, request, persistent, callback)) return true;
    // Has no effect if a handler answered but still returned false, as the first answer wins.
    callback->failure(-1, "Unhandled query");
    return true;
  }
  if (std::strcmp(name, messages::kQueryCancel) == 0) {
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE_UINT64)) {
      guint64 id = g_variant_get_uint64(params);
      // No record is kept of who took a query, so every handler is told and must ignore ids it
      // does not know.
      for (QueryHandler* h : std::vector<QueryHandler*>(handlers_)) h->onQueryCanceled(view, id);
    }
    return true;
  }
  return false;
}

}  // namespace lm::shell
