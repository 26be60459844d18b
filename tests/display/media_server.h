// Test support: the media server (media_server.py) on 127.0.0.1, serving a folder.
#pragma once
#include <string>
#include <vector>

#include "test_process.h"

namespace lm::test {

class MediaServer {
 public:
  // certFile/keyFile: serve HTTPS with that certificate.
  explicit MediaServer(const std::string& root, const std::string& certFile = "", const std::string& keyFile = "");
  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  // "http(s)://127.0.0.1:<port>/<path>"
  std::string url(const std::string& path) const;
  // Lines "<path> <Range header or ->" in arrival order.
  std::vector<std::string> requests() const;

 private:
  std::string root_;
  bool tls_;
  Process process_;
  int port_ = 0;
};

}  // namespace lm::test
