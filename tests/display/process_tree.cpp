/*
 * Finds the video helpers of a display and tracks the memory of them all. A thread started by the
 * constructor polls until the destructor raises stop_ and joins it. The peak is handed out through
 * an atomic, the helpers seen through a vector under mutex_.
 */
#include "process_tree.h"

#include <algorithm>
#include <chrono>
#include <map>

namespace lm::test {

std::vector<pid_t> videoHelpers(pid_t display) {
  std::vector<pid_t> out;
  for (pid_t child : childrenOf(display))
    if (processName(child) == "vitrine_video") out.push_back(child);
  return out;
}

long TreeSampler::nowKiB(pid_t display) {
  long sum = std::max(0L, statusKiB(display, "VmRSS:"));
  for (pid_t helper : videoHelpers(display)) sum += std::max(0L, statusKiB(helper, "VmRSS:"));
  return sum;
}

TreeSampler::TreeSampler(pid_t display) : display_(display) {
  thread_ = std::thread([this] {
    std::map<pid_t, long> helperPeak;  // every helper at the largest it has been
    while (!stop_) {
      long sum = std::max(0L, statusKiB(display_, "VmRSS:"));
      const std::vector<pid_t> helpers = videoHelpers(display_);
      for (pid_t helper : helpers) {
        const long hwm = statusKiB(helper, "VmHWM:");
        // A new helper starts at 0 and a lower reading is ignored: after 300 then 200, it still
        // counts as 300.
        if (hwm > helperPeak[helper]) helperPeak[helper] = hwm;
        sum += helperPeak[helper];
      }
      if (sum > peak_) peak_ = sum;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        for (pid_t helper : helpers)
          if (std::find(seen_.begin(), seen_.end(), helper) == seen_.end()) seen_.push_back(helper);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
}

TreeSampler::~TreeSampler() {
  // Must come before join(), which would otherwise wait forever.
  stop_ = true;
  thread_.join();
}

std::vector<pid_t> TreeSampler::helpersSeen() {
  std::lock_guard<std::mutex> lock(mutex_);
  return seen_;
}

}  // namespace lm::test
