#include "update/update_utils.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/codec.h"
#include "common/debug_log.h"

namespace lm::update {

int32_t toInt32(const char* text) {
  if (text == nullptr) return 0;
  errno = 0;
  long long v = std::strtoll(text, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

void splitVersion(const std::string& version, std::array<int32_t, 4>& parts) {
  size_t index = 0;
  std::string part;
  for (char c : version) {
    if (c == '.') {
      if (index < parts.size()) parts[index] = toInt32(part.c_str());
      ++index;
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (index < parts.size()) parts[index] = toInt32(part.c_str());
}

int compareVersion(const std::string& online, const std::string& local) {
  debugLog("localVersion: %s, onlineVersion: %s\r\n", local.c_str(), online.c_str());
  std::array<int32_t, 4> on{}, lo{};
  splitVersion(online, on);
  splitVersion(local, lo);
  for (size_t i = 0; i < on.size(); ++i) {
    if (on[i] > lo[i]) return 1;
    if (on[i] < lo[i]) return -1;
  }
  return 0;
}

bool equalsIgnoreCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string fileMd5Hex(const std::string& path) {
  // md5File would also digest what a directory or a device yields; only regular files
  // hold release content.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return lm::md5File(path);
}

bool createFolders(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty()) return false;
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  size_t slash = p.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (!createFolders(p.substr(0, slash))) return false;
  }
  return ::mkdir(p.c_str(), 0755) == 0 || errno == EEXIST;
}

std::string& replaceAll(std::string& text, const std::string& what, const std::string& with) {
  if (what.empty()) return text;
  size_t pos = 0;
  while ((pos = text.find(what, pos)) != std::string::npos) {
    text.replace(pos, what.size(), with);
    pos += with.size();
  }
  return text;
}

std::string normalizeSeparators(std::string path) {
  replaceAll(path, "\\", "/");
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  return out;
}

bool endsWithEscapedNewline(const std::string& text) {
  return text.size() >= 4 && text.compare(text.size() - 4, 4, "\\r\\n") == 0;
}

void debugLog(const char* format, ...) {
  if (format == nullptr) return;
  constexpr size_t kBound = 100000;
  std::vector<char> buffer(kBound, '\0');
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer.data(), kBound, format, args);
  va_end(args);
  std::string_view text(buffer.data());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  lm::debugPrint(text);
}

}  // namespace lm::update
