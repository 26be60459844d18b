#include "process_tree.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>

namespace lm::test {

long statusKiB(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
  return -1;
}

std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> out;
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  long child = 0;
  while (in >> child) out.push_back(static_cast<pid_t>(child));
  return out;
}

std::string processName(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

std::vector<pid_t> videoHelpers(pid_t display) {
  std::vector<pid_t> out;
  for (pid_t child : childrenOf(display))
    if (processName(child) == "vitrine_video") out.push_back(child);
  return out;
}

bool mapsFile(pid_t pid, const std::string& part) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find(part) != std::string::npos) return true;
  return false;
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
  stop_ = true;
  thread_.join();
}

std::vector<pid_t> TreeSampler::helpersSeen() {
  std::lock_guard<std::mutex> lock(mutex_);
  return seen_;
}

}  // namespace lm::test
