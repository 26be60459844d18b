#include "native/serial_scales.h"

#include <strings.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "common/debug_log.h"

namespace lm::native {
namespace {

constexpr std::uint8_t kSoh = 0x01;
constexpr std::uint8_t kStx = 0x02;
constexpr std::uint8_t kEtx = 0x03;
constexpr std::uint8_t kEot = 0x04;
constexpr std::uint8_t kEnq = 0x05;
constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kDc1 = 0x11;
constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kCr = 0x0D;

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

bool readWeightDaHua(const std::string& portName, int baudRate, std::uint8_t* buffer, int bufferSize) {
  if (bufferSize < static_cast<int>(kWeightFrameSize) || !buffer) return false;
  SerialSlot port;
  if (!port.open(portName, baudRate)) return false;

  std::uint8_t frame[kWeightFrameSize] = {};
  std::size_t pos = 0;
  const std::uint8_t request = 'P';
  port.write(&request, 1);
  sleepMs(300);
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::uint8_t b = 0;
    if (!port.readByte(&b)) continue;
    if (pos == 0 && b != kStx) continue;
    frame[pos] = b;
    if (pos == kWeightFrameSize - 2) break;  // the last byte stays 0
    ++pos;
  }
  std::memcpy(buffer, frame, kWeightFrameSize);
  return true;
}

int readWeightHandshake(const std::string& portName, int baudRate, std::uint8_t* buffer, int bufferSize) {
  if (bufferSize < static_cast<int>(kWeightFrameSize) || !buffer) return 0;
  SerialSlot port;
  if (!port.open(portName, baudRate)) return 0;

  std::uint8_t frame[kWeightFrameSize] = {};
  const std::uint8_t enq = kEnq;
  port.write(&enq, 1);
  sleepMs(50);
  std::uint8_t answer = 0;
  if (port.readByte(&answer) && answer == kAck) {
    const std::uint8_t dc1 = kDc1;
    port.write(&dc1, 1);
    sleepMs(50);
    std::size_t pos = 0;
    for (int attempt = 0; attempt < 49; ++attempt) {
      std::uint8_t b = 0;
      if (!port.readByte(&b)) continue;
      const bool fits = (pos == 0 && b == kSoh) || (pos == 1 && b == kStx) || pos >= 2;
      if (!fits) {
        pos = 0;  // restart; bytes stored earlier stay until overwritten
        continue;
      }
      frame[pos] = b;
      if (pos >= 2) {
        if (b == kEot && frame[pos - 1] == kEtx) break;
        if (pos == kWeightFrameSize - 1) break;
      }
      ++pos;
    }
    std::memcpy(buffer, frame, kWeightFrameSize);
  }
  return 1;
}

std::string poleDisplayCommand(int type, const std::string& text) {
  std::string cmd;
  cmd.reserve(text.size() + 7);
  cmd += static_cast<char>(kEsc);
  cmd += 's';
  cmd += static_cast<char>(static_cast<std::uint8_t>(0x30 + static_cast<unsigned>(type)));
  cmd += static_cast<char>(kEsc);
  cmd += 'Q';
  cmd += 'A';
  cmd += text;
  cmd += static_cast<char>(kCr);
  return cmd;
}

bool PoleDisplay::show(const std::string& portName, int baudRate, int type, const std::string& text) {
  if (opened_ && slot_.isOpen() && baudRate == baudRate_ && strcasecmp(portName.c_str(), portName_.c_str()) == 0) {
    debugPrint("client show opened");
  } else {
    opened_ = slot_.open(portName, baudRate);
    if (!opened_) return false;
    portName_ = portName;
    baudRate_ = baudRate;
  }
  const std::string cmd = poleDisplayCommand(type, text);
  const bool ok = slot_.write(cmd.data(), cmd.size());
  std::fputs(ok ? "write com ok!\n" : "write com failed!\n", stdout);
  std::fflush(stdout);
  return ok;
}

PoleDisplay& poleDisplay() {
  static PoleDisplay display;
  return display;
}

}  // namespace lm::native
