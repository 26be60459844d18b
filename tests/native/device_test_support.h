// Test support for the device exports (called through the dlopen harness): captured
// standard output and diagnostics, pseudo-terminals playing serial devices, scratch folders.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace devices {

// A new empty folder below /tmp, with a trailing "/"; removed when the tests end.
std::string scratchFolder(const char* stem);

// Output baud rate of a tty (a pseudo-terminal's master reports its slave's); -1 on error.
int ttyBaudRate(int fd);

// Captures what the process writes to fd 1 and 2 while it lives.
class OutputCapture {
 public:
  OutputCapture();
  ~OutputCapture();
  // Ends the capture (once) and returns what was written.
  std::string out();
  std::string err();

 private:
  void finish();
  int savedOut_ = -1, savedErr_ = -1;
  std::string outPath_, errPath_, out_, err_;
  bool done_ = false;
};

// A pseudo-terminal pair; the library opens slavePath(), the test plays the device on
// the master side in a thread: for each step it reads until the awaited byte arrives,
// then answers. Everything the library sends is recorded.
class FakeSerialDevice {
 public:
  struct Step {
    std::uint8_t await;
    std::string answer;
  };
  FakeSerialDevice();
  ~FakeSerialDevice();
  const std::string& slavePath() const { return slavePath_; }
  int master() const { return master_; }
  // Starts playing the steps; after them it keeps recording until stop().
  void play(std::vector<Step> steps);
  // Stops the player and returns every byte received.
  std::string stop();
  // Waits up to ms for count bytes in all to have arrived. A reopen of the port flushes
  // what the device has not read yet (as a purge drops unsent bytes), so tests wait for
  // each command before the next call.
  bool waitForBytes(std::size_t count, int ms = 2000);

 private:
  void run(std::vector<Step> steps);
  int master_ = -1;
  std::string slavePath_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::string received_;  // guarded by mutex_
};

}  // namespace devices
