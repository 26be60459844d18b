// Processes as /proc shows them: a process and all its descendants, their names, figures
// and mapped files, their memory, and the peak of that memory sampled on a thread of its own.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace lm::test {

// A figure of /proc/<pid>/status ("VmHWM:", "VmRSS:"), KiB; -1 when not found.
long statusKiB(pid_t pid, const std::string& key);
// Direct children of pid.
std::vector<pid_t> childrenOf(pid_t pid);
// The process name (/proc/<pid>/comm), "" when it has gone.
std::string processName(pid_t pid);
// The process state of /proc/<pid>/stat ('R', 'S', 'T' stopped, 'Z' a zombie, ...); 0 when
// it has gone.
char processState(pid_t pid);
// Whether the process has a file whose name contains `part` mapped.
bool mapsFile(pid_t pid, const std::string& part);

// The process and its descendants, breadth first; empty when it is gone.
std::vector<pid_t> processTree(pid_t root);

// Memory of one process in KiB: its proportional set size (Pss of smaps_rollup, so that
// pages shared within the tree count once), else its resident set; 0 when it is gone.
long processMemoryKiB(pid_t pid);

// Memory of the whole tree in KiB.
long treeMemoryKiB(pid_t root);

// Sends the signal to every process of the tree, the descendants read before the root is hit.
void signalTree(pid_t root, int signal);

// Samples the tree's memory every `every` from construction until stop() or destruction.
// `sampled(kib)` is called with each sample (on the sampling thread), e.g. to end a tree
// that grows past what a machine can give.
class TreeMemoryPeak {
 public:
  explicit TreeMemoryPeak(pid_t root, std::chrono::milliseconds every = std::chrono::milliseconds(20),
                          std::function<void(long)> sampled = {});
  ~TreeMemoryPeak();
  TreeMemoryPeak(const TreeMemoryPeak&) = delete;
  TreeMemoryPeak& operator=(const TreeMemoryPeak&) = delete;

  void stop();
  long peakKiB() const { return peak_; }
  int samples() const { return samples_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> peak_{0};
  std::atomic<int> samples_{0};
  std::thread thread_;
};

}  // namespace lm::test
