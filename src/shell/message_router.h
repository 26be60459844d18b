// Browser side of the page's queries (window.cefQuery): user messages from the web
// process extension are offered to the handlers in order until one takes the query.
// Main thread only.
#pragma once
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lm::shell {

// Answers one query, once. Owns a reference to the message it replies to.
class QueryCallback {
 public:
  explicit QueryCallback(WebKitUserMessage* message);
  ~QueryCallback();
  QueryCallback(const QueryCallback&) = delete;
  QueryCallback& operator=(const QueryCallback&) = delete;
  void success(const std::string& response);
  void failure(int code, const std::string& message);

 private:
  WebKitUserMessage* message_;
  bool answered_ = false;
};

class QueryHandler {
 public:
  virtual ~QueryHandler() = default;
  // True when the handler takes the query (and then answers through the callback).
  virtual bool onQuery(WebKitWebView* view, uint64_t queryId, const std::string& request, bool persistent,
                       std::shared_ptr<QueryCallback> callback) = 0;
  virtual void onQueryCanceled(WebKitWebView* view, uint64_t queryId) {}
};

class MessageRouter {
 public:
  void addHandler(QueryHandler* handler, bool first);
  void removeHandler(QueryHandler* handler);
  // True when the message was a query or a cancel (answered here or by a handler).
  bool onUserMessage(WebKitWebView* view, WebKitUserMessage* message);

 private:
  std::vector<QueryHandler*> handlers_;  // not owned
};

}  // namespace lm::shell
