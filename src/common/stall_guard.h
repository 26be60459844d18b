// Stall guard of the long downloads (updater files, customer-display media): a transfer
// that receives nothing for the limit is given up, though it has no overall time limit.
// Measured from the last byte: libcurl's own low-speed check averages over several
// seconds, so a stall would only be seen long after the limit. Feed it the byte count
// from the transfer's progress callback; one transfer, one thread.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdint>

namespace lm {

class StallGuard {
 public:
  // Limits are kept between one second and a year: a setting beyond that means "never"
  // and must not overflow the clock's nanoseconds.
  static std::chrono::seconds clampLimit(std::chrono::seconds limit) {
    return std::clamp(limit, std::chrono::seconds(1), std::chrono::seconds(kMaxLimitSeconds));
  }

  explicit StallGuard(std::chrono::seconds limit) : limit_(clampLimit(limit)) {}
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
  static constexpr std::int64_t kMaxLimitSeconds = 365LL * 24 * 3600;
  std::chrono::steady_clock::duration limit_;
  std::int64_t received_ = -1;
  std::chrono::steady_clock::time_point lastChange_ = std::chrono::steady_clock::now();
};

}  // namespace lm
