/*
 * Starts the Python media server as a child process, takes its port from the first line it prints,
 * then builds URLs for it and reads its request log.
 */
#include "media_server.h"

#include <cstdlib>
#include <sstream>

namespace lm::test {

MediaServer::MediaServer(const std::string& root, const std::string& certFile, const std::string& keyFile)
    : root_(root), tls_(!certFile.empty()) {
  std::vector<std::string> argv = {"/usr/bin/env", "python3", std::string(LM_SOURCE_DIR) + "/tests/display/media_server.py", "--root",
                                   root};
  if (tls_) argv.insert(argv.end(), {"--cert", certFile, "--certkey", keyFile});
  process_ = Process(argv);
  // Waits for a whole line, so that a half-written port is not parsed. If the process exits first,
  // port_ stays 0 and ok() is false.
  waitUntil(
      [&] {
        std::string out = process_.stdoutText();
        if (out.find('\n') == std::string::npos) return !process_.running();
        port_ = std::atoi(out.c_str());
        return true;
      },
      std::chrono::seconds(10), std::chrono::milliseconds(10));
}

std::string MediaServer::url(const std::string& path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

std::vector<std::string> MediaServer::requests() const {
  std::vector<std::string> lines;
  std::istringstream in(readFile(root_ + "/requests.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace lm::test
