#include "ini_profile.h"

#include "common/file_replace.h"
#include "common/unique_fd.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace lm {
namespace {

bool readAll(int fd, std::string& out) {
  out.clear();
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
  }
}

// The file of a write, for one read-modify-write. A write replaces the file by renaming
// a new one over it, so a lock on the file itself would stop excluding anyone once the
// file is replaced: writers take an exclusive flock on the folder that holds it instead.
// Readers take no lock: they always see a whole old or a whole new file.
class LockedIni {
 public:
  LockedIni(std::string path, IniLinks links) : path_(std::move(path)) {
    struct stat entry {};
    const bool isLink = ::lstat(path_.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode);
    if (isLink) {
      // A link stays one: the file it points to is replaced, when the writer may follow it.
      if (links == IniLinks::NoLinks || !ownsLinkAndFolder(entry)) return;
      char* real = ::realpath(path_.c_str(), nullptr);
      if (real == nullptr) return;
      path_ = real;
      ::free(real);
      followed_ = true;
    }
    size_t slash = path_.rfind('/');
    dir_ = slash == std::string::npos ? "." : path_.substr(0, slash + 1);
    dirFd_.reset(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd_.get() < 0) return;
    int rc;
    do rc = ::flock(dirFd_.get(), LOCK_EX);
    while (rc < 0 && errno == EINTR);
    if (rc < 0) return;
    // Writable, as the write needs; never through a link that appeared since the look
    // above, never blocking on a FIFO.
    fd_.reset(::open(path_.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd_.get() < 0) {
      ok_ = errno == ENOENT;  // a new file
      return;
    }
    struct stat st {};
    ok_ = ::fstat(fd_.get(), &st) == 0 && S_ISREG(st.st_mode);
  }
  LockedIni(const LockedIni&) = delete;
  LockedIni& operator=(const LockedIni&) = delete;

  bool ok() const { return ok_; }
  bool read(std::string& out) const {
    out.clear();
    return fd_.get() < 0 || readAll(fd_.get(), out);
  }

  // Replaces the file by a new one with its mode and owner (file_replace.h): a failure
  // (full disk, size limit) or a crash leaves the old file as it was. Every writer holds
  // the folder's lock for its whole write, so under it any new file of this file still
  // there is one whose writer died before its rename: removed, in the folder of the
  // name written, never in one a link led to.
  bool replace(const std::string& text, bool* notFlushed) {
    if (!followed_) removeLeftoverReplacements(path_);
    ReplaceOptions options;
    options.keepModeAndOwner = true;
    return replaceFile(path_, text, options, notFlushed);
  }

 private:
  // The writer's user owns the link and the folder it lies in: following it writes
  // nothing that user could not write anyway.
  bool ownsLinkAndFolder(const struct stat& link) const {
    const uid_t me = ::geteuid();
    if (link.st_uid != me) return false;
    size_t slash = path_.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path_.substr(0, slash + 1);
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && st.st_uid == me;
  }

  std::string path_, dir_;
  UniqueFd dirFd_;  // holds the lock until destruction
  UniqueFd fd_;     // the old file, -1 when there is none
  bool ok_ = false;
  bool followed_ = false;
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
  // A FIFO or a device under the name is no ini file: never waited on.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  std::string all;
  if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || !readAll(file.get(), all)) return def;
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
                        const std::string& value, bool* notFlushed, IniLinks links) {
  if (notFlushed) *notFlushed = false;
  std::string_view wantSection = trim(section), wantKey = trim(key);
  if (wantSection.empty() || wantKey.empty() || hasLineBreak(section) || hasLineBreak(key) ||
      hasLineBreak(value) || section.find(']') != std::string::npos || key.find('=') != std::string::npos ||
      wantKey.front() == '[')
    return false;

  LockedIni file(path, links);
  std::string all;
  if (!file.ok() || !file.read(all)) return false;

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
  // A line that gets a line after it must end the way the reader splits lines: with
  // LF. A last line without an end, or with a bare CR, gets CR LF.
  auto appendLine = [&out](const Line& l, bool needEnd) {
    out.append(l.text);
    out.append(needEnd && l.end.find('\n') == std::string_view::npos ? std::string_view("\r\n") : l.end);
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
  return file.replace(out, notFlushed);
}

}  // namespace lm
