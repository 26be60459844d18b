// USB printer ports: the kernel's USB printer class devices (usblp, "/dev/usb/lp*"),
// written raw with the waits of a port write (1 s, or 6 s once the device has
// started taking the data).
#pragma once
#include <cstddef>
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

}  // namespace native
}  // namespace lm
