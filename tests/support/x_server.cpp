#include "x_server.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace lm::test {
namespace {

// True once a window manager has announced itself on the display's root window.
bool windowManagerRuns(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type;
  int format;
  unsigned long n = 0, after;
  unsigned char* data = nullptr;
  bool found = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &n, &after,
                                  &data) == Success &&
               n == 1;
  if (data) XFree(data);
  XCloseDisplay(d);
  return found;
}

}  // namespace

PrivateXServer::PrivateXServer(int width, int height) {
  int fds[2];
  if (pipe(fds) != 0) return;
  server_ = fork();
  if (server_ == 0) {
    close(fds[0]);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 1);
    dup2(devnull, 2);
    const std::string fd = std::to_string(fds[1]);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  // The number ends with a newline, which may come in a write of its own: read up to it
  // before closing, or the server dies of SIGPIPE.
  std::string number;
  char ch = 0;
  while (server_ > 0 && read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
  close(fds[0]);
  if (number.empty() || ch != '\n') return;
  display_ = ":" + number;
  windowManager_ = std::make_unique<Process>(std::vector<std::string>{"/usr/bin/openbox"},
                                             std::map<std::string, std::string>{{"DISPLAY", display_}});
  ok_ = waitUntil([&] { return windowManagerRuns(display_); }, std::chrono::seconds(10));
  // A quiet moment for the window manager to settle before the first window maps.
  if (ok_) usleep(300 * 1000);
}

PrivateXServer::~PrivateXServer() {
  windowManager_.reset();
  if (server_ > 0) {
    kill(server_, SIGTERM);
    waitpid(server_, nullptr, 0);
  }
}

}  // namespace lm::test
