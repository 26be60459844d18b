// A USB receipt printer for tests: a pseudo-terminal listed in a fake sysfs tree as the
// kernel's USB printer class device lp0. Point the program at it with LM_SYSFS_ROOT.
#pragma once
#include <chrono>
#include <functional>
#include <string>

#include "test_process.h"

namespace lm::test {

class FakeUsbPrinter {
 public:
  FakeUsbPrinter();
  ~FakeUsbPrinter();
  FakeUsbPrinter(const FakeUsbPrinter&) = delete;
  FakeUsbPrinter& operator=(const FakeUsbPrinter&) = delete;

  bool ok() const { return master_ >= 0; }
  // Takes the printer away (its device node goes, opening it fails) and brings a new
  // one in its place (another device node, listed the same way).
  void unplug();
  void plugIn();
  const std::string& devicePath() const { return slave_; }  // what getUsbPort lists
  const std::string& sysfsRoot() const { return sys_.path(); }

  // Reads what has arrived until `done` holds for it or the time is up; returns it all.
  std::string readUntil(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit);

 private:
  void open();
  int master_ = -1;
  std::string slave_;
  TempDir sys_{"sysfs"};
  std::string received_;
};

}  // namespace lm::test
