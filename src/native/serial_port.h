// Serial ports of the scales and the pole display, on termios.
//
// A port name "COMn" (any case, n >= 1) names /dev/ttyS<n-1>; any other name is used as
// the device path it is; anything but a tty is refused. Every open applies: the caller's
// baud rate (rates without a termios constant through termios2), 8 data bits, one
// stop bit, raw bytes (no echo, no line editing, no CR/LF mapping, no XON/XOFF), parity
// as the driver has it; reads return at once with what has arrived (VMIN 0, VTIME 0);
// both queues are flushed. Writes are bounded to 10 ms per byte plus 100 ms.
// The port is held exclusively (TIOCEXCL) while open. The driver's queue sizes and the
// receive event mask of the Windows serial API have no termios counterpart.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace lm::native {

// Device path for a port name: "COM3" -> "/dev/ttyS2"; other names unchanged.
std::string serialDevicePath(const std::string& portName);

// termios speed constant for a baud rate; false when the rate has none.
bool serialSpeedFor(int baudRate, unsigned* speed);
// Any positive rate on an open tty (termios2); false when the driver refuses it.
bool setSerialCustomBaud(int fd, int baudRate);
// The tty's output rate in bits per second; -1 when it cannot be read.
int serialBaudRate(int fd);

// Longest port name (characters); a longer name is refused without opening.
inline constexpr std::size_t kMaxPortName = 259;

// One serial slot: an open port or none (-1). Closes its port when destroyed.
class SerialSlot {
 public:
  SerialSlot() = default;
  ~SerialSlot();
  SerialSlot(const SerialSlot&) = delete;
  SerialSlot& operator=(const SerialSlot&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Closes a port held before; an empty name then only writes "close port finish" and
  // answers false, a name above kMaxPortName answers false. Otherwise opens and configures the port: true when it was opened,
  // whatever the configuration's outcome (a refused setting is written to diagnostics).
  bool open(const std::string& portName, int baudRate);
  // False when the slot held no port.
  bool close();
  // All bytes within the write bound; false on error, time-out or no port.
  bool write(const void* bytes, std::size_t count);
  // True exactly when one byte had arrived; never waits. A read error discards the input queue.
  bool readByte(std::uint8_t* byte);

 private:
  int fd_ = -1;
};

// Applies the line settings and time-outs to an open tty; writes the diagnostics texts.
bool configureSerialPort(int fd, int baudRate);

}  // namespace lm::native
