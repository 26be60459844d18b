/*
 * Reads /proc to find a process's descendants and add up their memory. processTree() takes one
 * snapshot of the parent links and walks it from the root; treeMemoryKiB() and signalTree() work
 * on the list it returns. TreeMemoryPeak repeats treeMemoryKiB() on its own thread and leaves the
 * results in atomics that other threads can read meanwhile. Processes may end between two reads,
 * so a missing file counts as no figure and not as an error.
 */
#include "tree_memory.h"

#include <dirent.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

#include "test_process.h"

namespace lm::test {

namespace {

// The parent of each process, from /proc/<pid>/stat (the field after the command name,
// which may hold spaces and parentheses).
std::multimap<pid_t, pid_t> childrenByParent() {
  std::multimap<pid_t, pid_t> children;
  DIR* proc = opendir("/proc");
  while (dirent* e = proc ? readdir(proc) : nullptr) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    const std::string stat = readFile("/proc/" + std::string(e->d_name) + "/stat");
    // The last ')' ends the command name whatever it holds: in "42 (a (b) c) S 7" the state is 2
    // places after it and the parent, 7, is 4 places after.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) continue;
    const pid_t parent = static_cast<pid_t>(std::atoi(stat.c_str() + close + 4));  // ") S <ppid>"
    children.emplace(parent, pid);
  }
  if (proc) closedir(proc);
  return children;
}

long fieldKiB(const std::string& text, const char* key) {
  // Callers begin the key with a newline so that it matches at the start of a line: "\nPss:" does
  // not hit "SwapPss:".
  const size_t at = text.find(key);
  return at == std::string::npos ? -1 : std::atol(text.c_str() + at + std::strlen(key));
}

}  // namespace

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

char processState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(in, text);
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : 0;
}

bool mapsFile(pid_t pid, const std::string& part) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find(part) != std::string::npos) return true;
  return false;
}

std::vector<pid_t> processTree(pid_t root) {
  if (root <= 0 || kill(root, 0) != 0) return {};
  const auto children = childrenByParent();
  std::vector<pid_t> tree = {root};
  // tree grows while it is walked, hence the index: push_back() may move the elements. With 10 the
  // parent of 11 and 12, and 11 of 13, the result is 10, 11, 12, 13.
  for (size_t i = 0; i < tree.size(); ++i) {
    auto [from, to] = children.equal_range(tree[i]);
    for (auto it = from; it != to; ++it) tree.push_back(it->second);
  }
  return tree;
}

long processMemoryKiB(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  long kib = fieldKiB(readFile(dir + "/smaps_rollup"), "\nPss:");
  if (kib < 0) kib = fieldKiB(readFile(dir + "/status"), "\nVmRSS:");
  return kib < 0 ? 0 : kib;
}

long treeMemoryKiB(pid_t root) {
  long sum = 0;
  for (pid_t pid : processTree(root)) sum += processMemoryKiB(pid);
  return sum;
}

void signalTree(pid_t root, int signal) {
  // The list is complete before the first signal; once a parent dies its children get another
  // parent and could not be found from root.
  for (pid_t pid : processTree(root)) kill(pid, signal);
}

TreeMemoryPeak::TreeMemoryPeak(pid_t root, std::chrono::milliseconds every, std::function<void(long)> sampled)
    : thread_([this, root, every, sampled = std::move(sampled)] {
        while (!stop_) {
          const long kib = treeMemoryKiB(root);
          if (kib > peak_) peak_ = kib;
          ++samples_;
          if (sampled) sampled(kib);
          std::this_thread::sleep_for(every);
        }
      }) {}

TreeMemoryPeak::~TreeMemoryPeak() { stop(); }

// May be called again, as the destructor does. It waits for the sample in progress and the sleep
// after it, so `sampled` must not call it: a thread cannot join itself.
void TreeMemoryPeak::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

}  // namespace lm::test
