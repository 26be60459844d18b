#include "ini_profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

namespace lm {
namespace {

// Owns a file descriptor and, while held, an flock on it.
class LockedFile {
 public:
  LockedFile(const std::string& path, bool forWriting) {
    fd_ = forWriting ? ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)
                     : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return;
    int rc;
    do rc = ::flock(fd_, forWriting ? LOCK_EX : LOCK_SH);
    while (rc < 0 && errno == EINTR);
    if (rc < 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~LockedFile() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  bool ok() const { return fd_ >= 0; }

  bool readAll(std::string& out) const {
    out.clear();
    char buf[16384];
    off_t at = 0;
    for (;;) {
      ssize_t n = ::pread(fd_, buf, sizeof buf, at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) return true;
      out.append(buf, static_cast<size_t>(n));
      at += n;
    }
  }

  bool replaceAll(const std::string& text) const {
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return ::ftruncate(fd_, static_cast<off_t>(text.size())) == 0;
  }

 private:
  int fd_ = -1;
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// One line of the file: its text without the line end, and the end as found.
struct Line {
  std::string_view text;
  std::string_view end;  // "\r\n", "\n" or "" for a last line without an end
};

std::vector<Line> splitLines(std::string_view all) {
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < all.size()) {
    size_t nl = all.find('\n', pos);
    if (nl == std::string_view::npos) {
      std::string_view text = all.substr(pos);
      if (!text.empty() && text.back() == '\r') {
        lines.push_back({text.substr(0, text.size() - 1), text.substr(text.size() - 1)});
      } else {
        lines.push_back({text, {}});
      }
      break;
    }
    std::string_view text = all.substr(pos, nl - pos);
    size_t endStart = nl;
    if (!text.empty() && text.back() == '\r') {
      text.remove_suffix(1);
      endStart = nl - 1;
    }
    lines.push_back({text, all.substr(endStart, nl + 1 - endStart)});
    pos = nl + 1;
  }
  return lines;
}

// When the line is a section header "[name]", sets name and answers true.
bool sectionName(std::string_view line, std::string_view& name) {
  std::string_view t = trim(line);
  if (t.empty() || t.front() != '[') return false;
  size_t close = t.find(']');
  if (close == std::string_view::npos) return false;
  name = trim(t.substr(1, close - 1));
  return true;
}

// When the line is "key=value", sets both (trimmed) and answers true.
bool keyValue(std::string_view line, std::string_view& key, std::string_view& value) {
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  key = trim(line.substr(0, eq));
  value = trim(line.substr(eq + 1));
  return true;
}

std::string_view unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

// A UTF-8 byte-order mark in front of the first line (files saved by Windows editors)
// is not part of that line; it is kept when the file is rewritten.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::string_view withoutBom(std::string_view all) {
  return all.substr(0, kUtf8Bom.size()) == kUtf8Bom ? all.substr(kUtf8Bom.size()) : all;
}

bool hasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

}  // namespace

std::string readProfileString(const std::string& path, const std::string& section, const std::string& key,
                              const std::string& def) {
  LockedFile file(path, false);
  std::string all;
  if (!file.ok() || !file.readAll(all)) return def;
  std::string_view wantSection = trim(section), wantKey = trim(key);
  bool inSection = false;
  for (const Line& line : splitLines(withoutBom(all))) {
    std::string_view name, k, v;
    if (sectionName(line.text, name)) {
      if (inSection) break;  // only the first matching section counts
      inSection = sameName(name, wantSection);
    } else if (inSection && keyValue(line.text, k, v) && sameName(k, wantKey)) {
      return std::string(unquote(v));
    }
  }
  return def;
}

bool writeProfileString(const std::string& path, const std::string& section, const std::string& key,
                        const std::string& value) {
  std::string_view wantSection = trim(section), wantKey = trim(key);
  if (wantSection.empty() || wantKey.empty() || hasLineBreak(section) || hasLineBreak(key) ||
      hasLineBreak(value) || section.find(']') != std::string::npos || key.find('=') != std::string::npos ||
      wantKey.front() == '[')
    return false;

  LockedFile file(path, true);
  std::string all;
  if (!file.ok() || !file.readAll(all)) return false;

  const std::string newLine = std::string(wantKey) + "=" + std::string(trim(value)) + "\r\n";
  std::string_view body = withoutBom(all);
  std::vector<Line> lines = splitLines(body);

  // Find the section, its key line, and the line after which a new key goes.
  size_t sectionAt = lines.size(), keyAt = lines.size(), insertAfter = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view name, k, v;
    if (sectionName(lines[i].text, name)) {
      if (sectionAt != lines.size()) break;
      if (sameName(name, wantSection)) sectionAt = insertAfter = i;
    } else if (sectionAt != lines.size()) {
      if (keyValue(lines[i].text, k, v)) {
        insertAfter = i;
        if (sameName(k, wantKey)) {
          keyAt = i;
          break;
        }
      }
    }
  }

  std::string out;
  out.reserve(all.size() + newLine.size() + section.size() + 8);
  out.append(all, 0, all.size() - body.size());
  auto appendLine = [&out](const Line& l, bool needEnd) {
    out.append(l.text);
    out.append(l.end.empty() && needEnd ? std::string_view("\r\n") : l.end);
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i == keyAt) {
      out += newLine;
      continue;
    }
    appendLine(lines[i], (i == insertAfter && keyAt == lines.size()) ||
                               (i + 1 == lines.size() && sectionAt == lines.size()));
    if (i == insertAfter && keyAt == lines.size()) out += newLine;
  }
  if (sectionAt == lines.size()) {
    out += "[" + std::string(wantSection) + "]\r\n";
    out += newLine;
  }
  return file.replaceAll(out);
}

}  // namespace lm
