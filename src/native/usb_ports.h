// USB printer ports: the kernel's USB printer class devices (usblp, "/dev/usb/lp*"),
// written raw with the waits of a port write (1 s, or 6 s once the device has
// started taking the data).
#pragma once
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace lm {
namespace native {

// Device paths of the USB printer class devices listed under <sysfs root>/class/usbmisc
// ("lp<n>" entries; the node is "/dev/" + the DEVNAME of their uevent, else
// "/dev/usb/lp<n>"), in natural sort order (lp2 before lp10).
std::vector<std::string> usbPrinterPaths();

// The paths joined by ","; empty when there are none.
std::string joinPaths(const std::vector<std::string>& paths);

// Opens a device path for non-blocking reading and writing. Only character devices
// and FIFOs are accepted. Returns the descriptor, or -1.
int openPort(const char* path);

struct PortWaits {
  int immediateMs = 1000;  // a write the device did not start taking
  int pendingMs = 6000;    // a write the device took in part or could not take yet
};

// Writes all count bytes to the non-blocking descriptor within the waits.
// Returns 1 when everything was written in time, 0 otherwise (the rest is dropped and
// nothing refers to bytes on return), -1 on an internal failure.
int writePort(int fd, const void* bytes, std::size_t count, const PortWaits& waits = {});

// The port handles handed out to pages (createFile, writeFile, closeHandle). Only
// handles it opened and has not closed are written to or closed, so a stray number
// never reaches another descriptor of the host process. Safe to use from any thread: a
// handle closed while another thread writes to it stays open (and its number taken)
// until that write returns, then it is closed.
class PortHandles {
 public:
  PortHandles() = default;
  PortHandles(const PortHandles&) = delete;
  PortHandles& operator=(const PortHandles&) = delete;
  ~PortHandles();

  // openPort and remember the descriptor; -1 when it does not open.
  int open(const char* path);
  // writePort on an open handle. A handle that is not open answers as a failed write
  // does (0, after the short wait).
  int write(int handle, const void* bytes, std::size_t count, const PortWaits& waits = {});
  // Closes an open handle (once its writes are done); other numbers are ignored.
  void close(int handle);
  // Handles open and not closed.
  std::size_t size() const;

 private:
  struct Entry {
    int writers = 0;
    bool closed = false;
  };
  // Ends one write; closes the handle when it was closed meanwhile and this was the last.
  void release(int handle);

  mutable std::mutex mutex_;
  std::map<int, Entry> handles_;
};

// The library's table.
PortHandles& portHandles();

}  // namespace native
}  // namespace lm
