#include "native/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/debug_log.h"

namespace lm::native {

std::string serialDevicePath(const std::string& portName) {
  if (portName.size() > 3 && strncasecmp(portName.c_str(), "COM", 3) == 0) {
    unsigned long n = 0;
    bool digits = true;
    for (size_t i = 3; i < portName.size() && digits; ++i) {
      const char c = portName[i];
      if (c < '0' || c > '9' || n > 100000) digits = false;
      else n = n * 10 + static_cast<unsigned long>(c - '0');
    }
    if (digits && n >= 1) return "/dev/ttyS" + std::to_string(n - 1);
  }
  return portName;
}

bool serialSpeedFor(int baudRate, unsigned* speed) {
  static const struct {
    int rate;
    speed_t speed;
  } kSpeeds[] = {
      {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
      {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
      {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
      {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
      {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
      {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
  };
  for (const auto& s : kSpeeds) {
    if (s.rate == baudRate) {
      *speed = s.speed;
      return true;
    }
  }
  return false;
}

bool configureSerialPort(int fd, int baudRate) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) {
    debugPrint("SetCommState error");
    return false;
  }
  speed_t speed = 0;
  const bool standardRate = serialSpeedFor(baudRate, &speed);
  if (standardRate) {
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
  }
  // Raw bytes both ways; parity stays as the driver has it.
  tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CREAD | CLOCAL;
  if (tcsetattr(fd, TCSANOW, &tio) != 0 || (!standardRate && !setSerialCustomBaud(fd, baudRate))) {
    debugPrint("SetCommState error");
    return false;
  }
  // Time-outs: reads return at once with whatever has arrived.
  if (tcgetattr(fd, &tio) != 0) {
    debugPrint("SetCommTimeouts error");
    return false;
  }
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &tio) != 0) {
    debugPrint("SetCommTimeouts error");
    return false;
  }
  tcflush(fd, TCIOFLUSH);
  debugPrint("setCom success");
  return true;
}

SerialSlot::~SerialSlot() { close(); }

bool SerialSlot::close() {
  if (fd_ < 0) return false;
  // A pseudo-terminal keeps its exclusive mark after the last close: clear it first.
  ioctl(fd_, TIOCNXCL);
  ::close(fd_);
  fd_ = -1;
  return true;
}

bool SerialSlot::open(const std::string& portName, int baudRate) {
  close();
  if (portName.empty()) {
    debugPrint("close port finish");
    return false;
  }
  if (portName.size() > kMaxPortName) return false;  // refused without opening
  debugPrint("different client show port or kbps");
  // O_NONBLOCK: the open must not wait for a carrier, and writes are bounded by poll.
  const std::string path = serialDevicePath(portName);
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0 && (!isatty(fd) || ioctl(fd, TIOCEXCL) != 0)) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) {
    debugPrint("CreateFileA failed");
    return false;
  }
  fd_ = fd;
  debugPrint("CreateFileA success");
  configureSerialPort(fd_, baudRate);
  debugPrint("open success");
  return true;
}

bool SerialSlot::write(const void* bytes, std::size_t count) {
  if (fd_ < 0) return false;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(100 + 10 * static_cast<long long>(count));
  const auto* p = static_cast<const unsigned char*>(bytes);
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::write(fd_, p + done, count - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd pfd{fd_, POLLOUT, 0};
    if (poll(&pfd, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
  }
  return true;
}

bool SerialSlot::readByte(std::uint8_t* byte) {
  if (fd_ < 0) return false;
  ssize_t n;
  do {
    n = ::read(fd_, byte, 1);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && errno != EAGAIN) {
    tcflush(fd_, TCIFLUSH);
    return false;
  }
  return n == 1;
}

}  // namespace lm::native
