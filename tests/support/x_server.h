// Test support: a private Xvfb of a given screen size with openbox managing it, on a
// display number the server picks itself (-displayfd), so it never collides with others.
#pragma once
#include <sys/types.h>

#include <memory>
#include <string>

#include "test_process.h"

namespace lm::test {

class PrivateXServer {
 public:
  // Starts the server and the window manager; ok() tells whether both run.
  PrivateXServer(int width, int height);
  ~PrivateXServer();
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  bool ok() const { return ok_; }
  const std::string& display() const { return display_; }

 private:
  pid_t server_ = -1;
  std::unique_ptr<Process> windowManager_;
  std::string display_;
  bool ok_ = false;
};

}  // namespace lm::test
