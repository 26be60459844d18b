/*
 * Answers HTTP on a loopback port from one background thread, so that a test can plant pages and
 * read back what they post. The thread loops in serve(), which accepts one connection at a time
 * and has handle() read one request and write one answer before the socket is closed. The test's
 * thread and the server thread share pages_ and reports_, both guarded by mutex_; changed_ wakes a
 * test waiting in waitForReport() when handle() has stored a report.
 */
#include "page_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace lm::test {

PageServer::PageServer() {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, so several servers can run at once; getsockname()
  // below reads back which one it was.
  addr.sin_port = 0;
  ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listenFd_, 64);
  socklen_t len = sizeof addr;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

PageServer::~PageServer() {
  stop_ = true;
  // The join comes before the close, so the thread cannot poll or accept on a descriptor number
  // that has been given up. serve() sees stop_ within about 50 ms unless a connection is being
  // handled.
  if (thread_.joinable()) thread_.join();
  ::close(listenFd_);
}

std::string PageServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void PageServer::setPage(const std::string& path, const std::string& html, const std::string& mime,
                         const std::string& extraHeaders) {
  std::lock_guard<std::mutex> g(mutex_);
  pages_[path] = {html, mime, extraHeaders};
}

void PageServer::setRedirect(const std::string& path, const std::string& location) {
  std::lock_guard<std::mutex> g(mutex_);
  pages_[path] = {"", "text/plain", "Location: " + location + "\r\n", "302 Found"};
}

std::vector<std::string> PageServer::reports() {
  std::lock_guard<std::mutex> g(mutex_);
  return reports_;
}

void PageServer::clearReports() {
  std::lock_guard<std::mutex> lock(mutex_);
  reports_.clear();
}

std::string PageServer::waitForReport(const std::string& contains, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  std::string found;
  // The reports already there are looked through before any waiting, so one that came early is not
  // missed. A match stays in reports_, so a later call with the same text gets it again unless
  // clearReports() ran in between.
  changed_.wait_for(lock, timeout, [&] {
    for (const auto& r : reports_)
      if (r.find(contains) != std::string::npos) {
        found = r;
        return true;
      }
    return false;
  });
  return found;
}

void PageServer::serve() {
  while (!stop_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    handle(fd);
    ::close(fd);
  }
}

void PageServer::handle(int fd) {
  std::string req;
  char buf[65536];
  size_t headerEnd = std::string::npos;
  size_t contentLength = 0;
  while (true) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) return;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return;
    req.append(buf, static_cast<size_t>(n));
    if (headerEnd == std::string::npos) {
      headerEnd = req.find("\r\n\r\n");
      if (headerEnd != std::string::npos) {
        std::string lower = req.substr(0, headerEnd);
        for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        auto cl = lower.find("content-length:");
        if (cl != std::string::npos) contentLength = std::stoul(lower.substr(cl + 15));
      }
    }
    // The blank line takes 4 bytes: with headerEnd at 100 and a content length of 12, the request
    // is complete at 116 bytes. Without a Content-Length the body counts as empty.
    if (headerEnd != std::string::npos && req.size() >= headerEnd + 4 + contentLength) break;
  }
  std::string method = req.substr(0, req.find(' '));
  size_t pathStart = method.size() + 1;
  std::string path = req.substr(pathStart, req.find(' ', pathStart) - pathStart);
  if (path == "/hangup") return;  // closes the connection without an answer
  std::string status = "200 OK", body, mime = "text/plain", headers;
  if (method == "POST" && path == "/report") {
    std::lock_guard<std::mutex> g(mutex_);
    reports_.push_back(req.substr(headerEnd + 4, contentLength));
    changed_.notify_all();
  } else if (method == "OPTIONS") {
    body = "";
  } else {
    std::lock_guard<std::mutex> g(mutex_);
    // Pages are looked up without the query: "/a?x=1" finds "/a". With no '?' find() gives npos
    // and substr() keeps the whole path.
    auto it = pages_.find(path.substr(0, path.find('?')));
    if (it == pages_.end()) {
      status = "404 Not Found";
    } else {
      body = it->second.body;
      mime = it->second.mime;
      headers = it->second.headers;
      status = it->second.status;
    }
  }
  std::string resp = "HTTP/1.1 " + status + "\r\nContent-Type: " + mime +
                     "\r\nAccess-Control-Allow-Origin: *\r\nAccess-Control-Allow-Headers: *\r\n" + headers + "Content-Length: " +
                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  size_t off = 0;
  while (off < resp.size()) {
    ssize_t n = ::write(fd, resp.data() + off, resp.size() - off);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
}

}  // namespace lm::test
