/*
 * Plays a printer with a pseudo-terminal: the test holds the master side, and a uevent file under
 * sys_ names the slave side as the device. Plugging in again opens a new pair and rewrites that
 * file.
 */
#include "fake_usb_printer.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace lm::test {

FakeUsbPrinter::FakeUsbPrinter() { open(); }

void FakeUsbPrinter::unplug() {
  if (master_ >= 0) close(master_);
  master_ = -1;
}

void FakeUsbPrinter::plugIn() {
  unplug();
  open();
}

void FakeUsbPrinter::open() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) return;
  if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
    close(master_);
    master_ = -1;
    return;
  }
  slave_ = ptsname(master_);
  const std::string dir = sys_ / "class/usbmisc/lp0";
  std::filesystem::create_directories(dir);
  // Drops the leading "/dev/", so "/dev/pts/3" is written as "pts/3".
  std::ofstream(dir + "/uevent") << "MAJOR=180\nMINOR=0\nDEVNAME=" << slave_.substr(5) << "\n";
}

FakeUsbPrinter::~FakeUsbPrinter() { unplug(); }

std::string FakeUsbPrinter::readUntil(const std::function<bool(const std::string&)>& done,
                                      std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (master_ >= 0) {
    char buf[512];
    pollfd pfd{master_, POLLIN, 0};
    // Takes all waiting bytes before done is asked, so even a zero limit sees them. Text from
    // earlier calls stays in received_.
    while (poll(&pfd, 1, 0) > 0) {
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      received_.append(buf, static_cast<size_t>(n));
    }
    if (done(received_) || std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return received_;
}

}  // namespace lm::test
