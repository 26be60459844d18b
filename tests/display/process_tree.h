// The display's process tree as tests see it: its video helpers (children named
// "vitrine_video") and the memory of the display with them, sampled while it plays.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tree_memory.h"

namespace lm::test {

// Children of the display that are its video helpers.
std::vector<pid_t> videoHelpers(pid_t display);

// Samples the display and its video helpers every few milliseconds on a thread of its own:
// the largest resident memory of the display with its helpers (each helper counted at its
// own peak), and the helpers seen.
class TreeSampler {
 public:
  explicit TreeSampler(pid_t display);
  ~TreeSampler();
  TreeSampler(const TreeSampler&) = delete;
  TreeSampler& operator=(const TreeSampler&) = delete;

  long peakKiB() const { return peak_; }
  // Resident memory of the display with its helpers now, KiB.
  static long nowKiB(pid_t display);
  std::vector<pid_t> helpersSeen();

 private:
  pid_t display_;
  std::atomic<bool> stop_{false};
  std::atomic<long> peak_{0};
  std::mutex mutex_;  // guards seen_
  std::vector<pid_t> seen_;
  std::thread thread_;
};

}  // namespace lm::test
