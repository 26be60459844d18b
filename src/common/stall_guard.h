// Stall guard of the long downloads (updater files, customer-display media): a transfer
// that receives nothing for the limit is given up, though it has no overall time limit.
// Measured from the last byte: libcurl's own low-speed check averages over several
// seconds, so a stall would only be seen long after the limit. Feed it the byte count
// from the transfer's progress callback; one transfer, one thread.
#pragma once
#include <chrono>
#include <cstdint>

namespace lm {

class StallGuard {
 public:
  explicit StallGuard(std::chrono::steady_clock::duration limit) : limit_(limit) {}
  // True when `received` has not changed for longer than the limit.
  bool stalled(std::int64_t received) {
    const auto now = std::chrono::steady_clock::now();
    if (received != received_) {
      received_ = received;
      lastChange_ = now;
      return false;
    }
    return now - lastChange_ > limit_;
  }

 private:
  std::chrono::steady_clock::duration limit_;
  std::int64_t received_ = -1;
  std::chrono::steady_clock::time_point lastChange_ = std::chrono::steady_clock::now();
};

}  // namespace lm
