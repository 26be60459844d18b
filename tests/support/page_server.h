// Test support: an HTTP server on 127.0.0.1 that serves test pages and collects the
// reports pages POST to /report. GET /hangup closes the connection without an answer. Runs on its own thread; stops on destruction.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lm::test {

class PageServer {
 public:
  PageServer();
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const;
  // extraHeaders: further header lines, each ending in "\r\n".
  void setPage(const std::string& path, const std::string& html, const std::string& mime = "text/html",
               const std::string& extraHeaders = "");
  // GET path answers "302 Found" with this Location.
  void setRedirect(const std::string& path, const std::string& location);

  // Reports received so far (bodies of POST /report, in arrival order).
  std::vector<std::string> reports();
  // Forgets the reports received so far.
  void clearReports();
  // Waits for a report that contains the text; returns it, or "" on time-out.
  std::string waitForReport(const std::string& contains, std::chrono::milliseconds timeout);

 private:
  void serve();
  void handle(int fd);

  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  struct Page {
    std::string body, mime, headers, status = "200 OK";
  };
  std::map<std::string, Page> pages_;
  std::vector<std::string> reports_;
};

// Script for test pages: report(text) posts one report synchronously.
inline constexpr const char* kReportScript =
    "function report(t){var x=new XMLHttpRequest();x.open('POST','/report',false);x.send(String(t));}";

}  // namespace lm::test
