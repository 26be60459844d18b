/*
 * Runs an Xorg server with the dummy driver so that tests can arrange two outputs, DUMMY0 and
 * DUMMY1, without hardware. The constructor writes the configuration, has start() fork the server
 * and learn its display number, then waits until xrandr gets an answer and adds a mode for the
 * second output. primaryOnly() and twoMonitors() pass their arrangement to layout(), which
 * succeeds once the server lists the wanted number of monitors. When available() is false no
 * server is started.
 */
#include "two_monitor_server.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "test_process.h"

namespace lm::test {
namespace {

// Virtual is wide enough for both monitors side by side: 1920 + 1366 = 3286.
const char kXorgConf[] = R"(Section "ServerFlags"
  Option "DontVTSwitch" "true"
  Option "AutoAddDevices" "false"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 3286 1080
  EndSubSection
EndSection
)";

int shell(const std::string& command) {
  int rc = std::system(command.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

}  // namespace

bool TwoMonitorServer::available() {
  return geteuid() == 0 && fileExists("/usr/lib/xorg/modules/drivers/dummy_drv.so") &&
         shell("command -v Xorg >/dev/null") == 0;
}

TwoMonitorServer::TwoMonitorServer() : dir_(std::make_unique<TempDir>("lm_xorg")) {
  if (!available()) return;
  writeFile(*dir_ / "xorg.conf", kXorgConf);
  // Servers of other test runs on this machine may race for the same display number:
  // a server that does not answer on the number it reported is replaced.
  for (int attempt = 0; attempt < 3 && !ok_; ++attempt) {
    // Ends the server of a failed attempt before start() overwrites pid_.
    stop();
    if (!start()) continue;
    bool answering = false;
    // A busy machine can take several seconds to bring the server up.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(answering = xrandr("--query >/dev/null 2>&1") == 0) && std::chrono::steady_clock::now() < end) {
      // The server's end is collected here, so pid_ is cleared: stop() must not signal or wait for
      // a pid that is no longer its child.
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {  // the server gave up
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The mode has to exist before it can be added to DUMMY1, and twoMonitors() selects it by this
    // name. Its refresh rate is 85.5 MHz / (1792 * 798), about 59.8 Hz.
    ok_ = answering &&
          xrandr("--newmode 1366x768_t 85.50 1366 1436 1579 1792 768 771 774 798 -hsync +vsync") == 0 &&
          xrandr("--addmode DUMMY1 1366x768_t") == 0;
  }
}

bool TwoMonitorServer::start() {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const std::string conf = *dir_ / "xorg.conf", log = *dir_ / "xorg.log";
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    close(fds[0]);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 1);
    dup2(devnull, 2);
    std::string fd = std::to_string(fds[1]);
    // -displayfd makes the server pick a free display and write its number to the pipe: "5\n"
    // becomes ":5" below.
    execlp("Xorg", "Xorg", "-displayfd", fd.c_str(), "-noreset", "-config", conf.c_str(), "-logfile", log.c_str(),
           "-nolisten", "tcp", "-configdir", dir_->path().c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // With this end closed in the parent, read() returns 0 if the server exits without reporting a
  // display; left open, it would block for good. On that failure pid_ stays set, so that stop()
  // can reap the child.
  close(fds[1]);
  char buf[32] = {};
  ssize_t n = read(fds[0], buf, sizeof buf - 1);
  close(fds[0]);
  if (n <= 0) return false;
  display_ = ":" + std::to_string(atoi(buf));
  return true;
}

void TwoMonitorServer::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
}

TwoMonitorServer::~TwoMonitorServer() { stop(); }

int TwoMonitorServer::xrandr(const std::string& args) const {
  return shell("DISPLAY=" + display_ + " xrandr " + args + (args.find("2>") == std::string::npos ? " 2>/dev/null" : ""));
}

bool TwoMonitorServer::layout(const std::string& args, int monitors) const {
  if (xrandr(args) != 0) return false;
  const std::string want = "Monitors: " + std::to_string(monitors);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    if (shell("DISPLAY=" + display_ + " xrandr --listmonitors | grep -q '" + want + "'") == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool TwoMonitorServer::primaryOnly() {
  return layout("--output DUMMY0 --mode 1920x1080 --pos 0x0 --primary --output DUMMY1 --off", 1);
}

// With (0, 1920, false) DUMMY0 covers x 0 to 1919 and DUMMY1 1920 to 3285, the full width of
// Virtual; (1366, 0, false) swaps the sides.
bool TwoMonitorServer::twoMonitors(int primaryX, int secondX, bool noPrimary) {
  return layout("--output DUMMY0 --mode 1920x1080 --pos " + std::to_string(primaryX) + "x0" +
                    (noPrimary ? "" : " --primary") + " --output DUMMY1 --mode 1366x768_t --pos " +
                    std::to_string(secondX) + "x0" + (noPrimary ? " --noprimary" : ""),
                2);
}

}  // namespace lm::test
