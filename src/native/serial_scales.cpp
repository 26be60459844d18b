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

bool DaHuaFrame::feed(std::uint8_t b) {
  if (complete_) return true;
  if (pos_ == 0 && b != kStx) return false;
  frame_[pos_] = b;
  if (pos_ == kWeightFrameSize - 2) return complete_ = true;  // the last byte stays 0
  ++pos_;
  return false;
}

bool HandshakeFrame::feed(std::uint8_t b) {
  if (complete_) return true;
  const bool fits = (pos_ == 0 && b == kSoh) || (pos_ == 1 && b == kStx) || pos_ >= 2;
  if (!fits) {
    pos_ = 0;  // restart; bytes stored earlier stay until overwritten
    return false;
  }
  frame_[pos_] = b;
  if (pos_ >= 2 && ((b == kEot && frame_[pos_ - 1] == kEtx) || pos_ == kWeightFrameSize - 1)) return complete_ = true;
  ++pos_;
  return false;
}

bool readWeightDaHua(const std::string& portName, int baudRate, std::uint8_t* buffer, int bufferSize) {
  if (bufferSize < static_cast<int>(kWeightFrameSize) || !buffer) return false;
  SerialSlot port;
  if (!port.open(portName, baudRate)) return false;

  DaHuaFrame frame;
  const std::uint8_t request = 'P';
  port.write(&request, 1);
  sleepMs(300);
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::uint8_t b = 0;
    if (port.readByte(&b) && frame.feed(b)) break;
  }
  std::memcpy(buffer, frame.bytes(), kWeightFrameSize);
  return true;
}

int readWeightHandshake(const std::string& portName, int baudRate, std::uint8_t* buffer, int bufferSize) {
  if (bufferSize < static_cast<int>(kWeightFrameSize) || !buffer) return 0;
  SerialSlot port;
  if (!port.open(portName, baudRate)) return 0;

  const std::uint8_t enq = kEnq;
  port.write(&enq, 1);
  sleepMs(50);
  std::uint8_t answer = 0;
  if (port.readByte(&answer) && answer == kAck) {
    const std::uint8_t dc1 = kDc1;
    port.write(&dc1, 1);
    sleepMs(50);
    HandshakeFrame frame;
    for (int attempt = 0; attempt < 49; ++attempt) {
      std::uint8_t b = 0;
      if (port.readByte(&b) && frame.feed(b)) break;
    }
    std::memcpy(buffer, frame.bytes(), kWeightFrameSize);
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
