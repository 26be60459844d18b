#include "debug_log.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace lm {
namespace {

std::mutex& nameLock() {
  static std::mutex m;
  return m;
}

// Every copy of this module in the process (the program, its web process extension,
// libnative.so) shares the name through the environment, so the library's lines carry
// the name the program set.
constexpr const char* kNameVariable = "LM_DIAGNOSTICS_NAME";

std::string& name() {
  static std::string n = [] {
    if (const char* shared = std::getenv(kNameVariable); shared && *shared) return std::string(shared);
    char buf[64] = {};
    FILE* f = std::fopen("/proc/self/comm", "r");
    if (f) {
      if (!std::fgets(buf, sizeof buf, f)) buf[0] = 0;
      std::fclose(f);
    }
    std::string s(buf);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }();
  return n;
}

}  // namespace

void setDiagnosticsName(std::string_view n) {
  std::lock_guard<std::mutex> g(nameLock());
  name() = std::string(n);
  ::setenv(kNameVariable, name().c_str(), 1);
}

void debugPrint(std::string_view text) {
  std::string line;
  {
    std::lock_guard<std::mutex> g(nameLock());
    line = name();
  }
  line += ": ";
  line.append(text.data(), text.size());
  line += '\n';
  size_t off = 0;
  while (off < line.size()) {
    ssize_t n = ::write(STDERR_FILENO, line.data() + off, line.size() - off);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
}

}  // namespace lm
