// Weight requests of the two serial scale protocols and the pole display command.
// Each scale request opens its port for the call alone and closes it on every path.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "native/serial_port.h"

namespace lm::native {

inline constexpr std::size_t kWeightFrameSize = 24;

// Assembles the weight frame of the first protocol from the bytes read: bytes before
// the first STX are skipped; the frame is complete after 23 bytes, its last byte stays 0.
class DaHuaFrame {
 public:
  // Takes one byte read; true once the frame is complete (later bytes are not taken).
  bool feed(std::uint8_t b);
  const std::uint8_t* bytes() const { return frame_; }

 private:
  std::uint8_t frame_[kWeightFrameSize] = {};
  std::size_t pos_ = 0;
  bool complete_ = false;
};

// Assembles the weight frame of the second protocol: SOH STX ... ETX EOT; a byte out of
// order at the start restarts the frame (bytes stored earlier stay until overwritten);
// complete at ETX EOT or when the 24 bytes are full.
class HandshakeFrame {
 public:
  bool feed(std::uint8_t b);
  const std::uint8_t* bytes() const { return frame_; }

 private:
  std::uint8_t frame_[kWeightFrameSize] = {};
  std::size_t pos_ = 0;
  bool complete_ = false;
};

// First protocol: sends "P", waits 300 ms, then makes 20 reads that never wait; the
// frame starts at the first STX, and its last byte always stays 0. False (nothing sent)
// for a buffer below 24 bytes or a port that does not open; otherwise the 24 frame
// bytes (zeros when no scale answered) are copied into buffer and the answer is true.
bool readWeightDaHua(const std::string& portName, int baudRate, std::uint8_t* buffer, int bufferSize);

// Second protocol: ENQ, and after an ACK, DC1 and up to 49 reads collecting
// SOH STX ... ETX EOT; a byte out of order restarts the frame. 0 for a buffer below 24
// bytes or a port that does not open, else 1. The buffer is left untouched without ACK.
int readWeightHandshake(const std::string& portName, int baudRate, std::uint8_t* buffer, int bufferSize);

// The pole display command: ESC 's' ('0' + type) ESC 'Q' 'A' text CR.
std::string poleDisplayCommand(int type, const std::string& text);

// The pole display's port, kept open between commands.
class PoleDisplay {
 public:
  // Reuses the open port when the name (ignoring ASCII case) and rate are the same,
  // else reopens; an empty name closes the port. Sends the command and prints
  // "write com ok!" or "write com failed!" on stdout. Returns whether the write succeeded.
  bool show(const std::string& portName, int baudRate, int type, const std::string& text);

  bool isOpen() const { return opened_ && slot_.isOpen(); }

 private:
  SerialSlot slot_;
  std::string portName_;
  int baudRate_ = 0;
  bool opened_ = false;
};

// The process-wide display.
PoleDisplay& poleDisplay();

}  // namespace lm::native
