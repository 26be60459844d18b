/*
 * Holds the helpers the updater's other parts build on: version comparison, guarded file reading
 * and hashing, path handling, logging, and the run's failure flags. The flags and the step counts
 * of stopPoint are state shared by the whole process, guarded by atomics and a mutex because
 * several threads work at once. File helpers report failure through their return value, while
 * flush failures are also remembered for runFailed.
 */
#include "update/update_utils.h"

#include <atomic>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "common/codec.h"
#include "common/debug_log.h"
#include "common/file_replace.h"
#include "common/unique_fd.h"

namespace lm::update {

// Saturates instead of wrapping: "99999999999" gives 2147483647. Null or text without leading
// digits gives 0, and "12abc" gives 12.
int32_t toInt32(const char* text) {
  if (text == nullptr) return 0;
  errno = 0;
  long long v = std::strtoll(text, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Fields the text does not reach keep the caller's values, so callers pass a zeroed array. "2.10"
// then gives 2, 10, 0, 0; a fifth field is ignored.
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
  // Folds ASCII letters only, independent of the locale; other bytes must match exactly.
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string fileMd5Hex(const std::string& path) { return fileMd5HexAt(AT_FDCWD, path); }

std::string fileMd5HexAt(int dirFd, const std::string& name) {
  // md5File would also digest what a directory, a device or a link's target yields;
  // only regular files hold release content.
  const lm::UniqueFd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  // The check runs on the open descriptor, so the file examined is the very one digested, even if
  // the name is replaced meanwhile.
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return lm::md5Fd(fd.get());
}

bool readFileBounded(const std::string& path, std::string& out, size_t maxBytes) {
  out.clear();
  // Never a link's target, never waiting on a FIFO.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // The size is checked before the buffer is allocated, so an oversized file costs no memory.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= maxBytes;
  if (ok) {
    // One byte more than the size: a file that grew since is caught by the bound.
    out.resize(static_cast<size_t>(st.st_size) + 1);
    size_t got = 0;
    while (got < out.size()) {
      ssize_t n = ::read(fd, &out[got], out.size() - got);
      if (n < 0 && errno == EINTR) continue;
      // Zero is the normal end of the file; a negative count is a real error, as interrupted reads
      // were retried above.
      if (n <= 0) {
        ok = n == 0;
        break;
      }
      got += static_cast<size_t>(n);
    }
    out.resize(got);
    ok = ok && got <= maxBytes;
  }
  ::close(fd);
  if (!ok) out.clear();
  return ok;
}

bool writeFileReplacing(const std::string& path, const std::string& content, bool* notFlushed) {
  bool unflushed = false;
  const bool written = lm::replaceFile(path, content, {}, &unflushed);  // mode 0644
  if (unflushed) reportFlushFailure(path);
  // Assigned either way, unlike in writeSetting, so an earlier true is overwritten.
  if (notFlushed) *notFlushed = unflushed;
  return written;
}

namespace {
// Nothing resets either flag: one failure on any thread marks the run until the process ends.
std::atomic<bool> gFlushFailed{false};
std::atomic<bool> gRunFailed{false};
}  // namespace

void markRunFailed() { gRunFailed = true; }
bool runFailed() { return gRunFailed || gFlushFailed; }

void reportFlushFailure(const std::string& path) {
  gFlushFailed = true;
  debugLog("cannot flush %s\r\n", path.c_str());
}

bool flushFailed() { return gFlushFailed; }

int clampToProgress(double v) {
  if (!(v > 0)) return 0;  // NaN too
  // Converting a double outside int's range is undefined, so large values, infinity included, are
  // capped before the cast.
  if (v >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  return static_cast<int>(v);
}

namespace {
const std::string& stopSetting() {
  static const std::string wanted = [] {
    const char* v = std::getenv("LM_UPDATE_STOP_AT");
    return std::string(v ? v : "");
  }();
  return wanted;
}
}  // namespace

// Fetches and keeps the variable now. A first read after takeFolderOwnersIdentity has cut down
// root's environment would no longer find it.
void readStopSetting() { stopSetting(); }

// The setting is a step name, alone or with a suffix: "version" stops at the first arrival,
// "version#2" at the second, and "version~500" sleeps 500 ms at each one.
void stopPoint(const char* step) {
  const std::string& wanted = stopSetting();
  if (wanted.empty()) return;
  static std::mutex lock;
  static std::map<std::string, int> reached;
  std::string name = step;
  int count = 0;
  {
    // Held for the counting only, so a sleeping step does not block other threads at theirs.
    std::lock_guard<std::mutex> guard(lock);
    count = ++reached[name];
  }
  size_t mark = wanted.find_first_of("#~");
  // Compares the whole part before the mark, so "ver" does not match the step "version".
  if (wanted.compare(0, mark, name) != 0) return;
  if (mark != std::string::npos && wanted[mark] == '~') {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(wanted.c_str() + mark + 1)));
    return;
  }
  int nth = mark == std::string::npos ? 1 : std::atoi(wanted.c_str() + mark + 1);
  if (count == nth) {
    debugLog("stopped at %s#%d\r\n", step, count);
    ::raise(SIGSTOP);
  }
}

bool createFolders(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty()) return false;
  struct stat st {};
  // stat follows links, so a link to a folder counts as one; an existing non-folder fails.
  if (::stat(p.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  size_t slash = p.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (!createFolders(p.substr(0, slash))) return false;
  }
  // EEXIST passes because another thread or process may have made the folder since the stat.
  return ::mkdir(p.c_str(), 0755) == 0 || errno == EEXIST;
}

std::string& replaceAll(std::string& text, const std::string& what, const std::string& with) {
  // find matches an empty text at every position, so the loop would not end.
  if (what.empty()) return text;
  size_t pos = 0;
  while ((pos = text.find(what, pos)) != std::string::npos) {
    text.replace(pos, what.size(), with);
    // Skips the inserted text, so replacing "a" with "aa" ends: "aba" becomes "aabaa".
    pos += with.size();
  }
  return text;
}

// Turns "\bin\\app" into "/bin/app". A leading slash and ".." parts stay, so the result is not
// confined to any folder.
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
  // Looks for the four visible characters backslash, r, backslash, n, not for a real line break.
  return text.size() >= 4 && text.compare(text.size() - 4, 4, "\\r\\n") == 0;
}

void debugLog(const char* format, ...) {
  if (format == nullptr) return;
  // Most lines fit the stack buffer; a longer one gets a buffer of its own length,
  // never more than the bound.
  constexpr size_t kBound = 100000;
  char small[512];
  std::vector<char> large;
  char* buffer = small;
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf uses up args, so a second pass needs its own copy.
  va_copy(again, args);
  int need = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  // need leaves out the terminating zero: 511 characters fit, 512 need a buffer of 513. The bound
  // cuts a line at 99999 characters.
  if (need >= static_cast<int>(sizeof small)) {
    large.resize(std::min(static_cast<size_t>(need) + 1, kBound));
    std::vsnprintf(large.data(), large.size(), format, again);
    buffer = large.data();
  } else if (need < 0) {
    small[0] = '\0';
  }
  va_end(again);
  std::string_view text(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  lm::debugPrint(text);
}

}  // namespace lm::update
