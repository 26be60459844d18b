// Test support: an X server with two monitors that GDK and RandR report as two (the
// X server with the dummy video driver; Xvfb cannot). Started with -displayfd, so it
// takes a free display number. Needs root and the packages xserver-xorg-core and
// xserver-xorg-video-dummy: available() says whether it can run here.
#pragma once
#include <sys/types.h>

#include <memory>
#include <string>

namespace lm::test {

class TempDir;

class TwoMonitorServer {
 public:
  // True when this machine can run it (root, Xorg, the dummy driver).
  static bool available();

  // Starts the server and adds the mode "1366x768_t" to DUMMY1; ok() tells whether that worked.
  TwoMonitorServer();
  ~TwoMonitorServer();
  TwoMonitorServer(const TwoMonitorServer&) = delete;
  TwoMonitorServer& operator=(const TwoMonitorServer&) = delete;

  bool ok() const { return ok_; }
  const std::string& display() const { return display_; }  // ":<n>"
  // Runs "xrandr <args>" on this server; its exit code.
  int xrandr(const std::string& args) const;
  // Lays out the outputs with xrandr and waits until the server lists that many monitors.
  bool layout(const std::string& xrandrArgs, int monitors) const;

  // The usual layouts: DUMMY0 1920x1080 (primary unless noPrimary) and DUMMY1 1366x768
  // at the given positions, or DUMMY1 off.
  bool primaryOnly();
  bool twoMonitors(int primaryX, int secondX, bool noPrimary = false);

 private:
  bool start();
  void stop();

  pid_t pid_ = -1;
  bool ok_ = false;
  std::unique_ptr<TempDir> dir_;
  std::string display_;
};

}  // namespace lm::test
