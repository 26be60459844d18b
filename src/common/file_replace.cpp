/*
 * Builds the new content in a temporary file in the target's own folder, then renames it over the
 * target, which swaps the name in one step. In replaceFile, owner and mode are set before the
 * first byte is written, and one success flag carries a failure on to the close and the unlink.
 * removeLeftoverReplacements parses the same temporary names, so the name format must change in
 * both places together. Nothing here takes a lock.
 */
#include "common/file_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/unique_fd.h"

namespace lm {
namespace {

struct SplitPath {
  std::string dir;   // with its trailing "/", or "./"
  std::string name;
};

// "a/b.ini" gives "a/" and "b.ini"; "a/" gives an empty name, which replaceFile refuses.
SplitPath splitPath(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {"./", path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

bool writeAll(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool allDigits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

bool replaceFile(const std::string& path, std::string_view content, const ReplaceOptions& options,
                 bool* notFlushed) {
  if (notFlushed) *notFlushed = false;
  const SplitPath parts = splitPath(path);
  if (parts.name.empty()) return false;
  struct stat old {};
  // lstat sees a link itself, so a link's mode and owner are not carried over.
  const bool keep = options.keepModeAndOwner && ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);

  UniqueFd tmp;
  std::string tmpPath;
  const std::string stem = parts.dir + "." + parts.name + "." + std::to_string(::getpid()) + ".";
  // O_EXCL makes a taken name fail with EEXIST, and the next number is tried; other errors end the
  // call.
  for (int n = 0; tmp.get() < 0 && n < 100; ++n) {
    tmpPath = stem + std::to_string(n);
    tmp.reset(::open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.mode & 07777));
    if (tmp.get() < 0 && errno != EEXIST) return false;
  }
  if (tmp.get() < 0) return false;

  bool done = true;
  if (keep) {
    // Owner first: chown clears set-id bits that the mode then restores. Without the
    // right to give the file away, keep at least its group when we can.
    if (::fchown(tmp.get(), old.st_uid, old.st_gid) < 0) (void)::fchown(tmp.get(), static_cast<uid_t>(-1), old.st_gid);
    done = ::fchmod(tmp.get(), old.st_mode & 07777 & ~options.clearBits) == 0;
  } else if (!options.keepModeAndOwner) {
    // open() applied the umask, so the exact mode is set again here.
    done = ::fchmod(tmp.get(), options.mode & 07777 & ~options.clearBits) == 0;
  } else if (options.clearBits) {
    struct stat made {};
    // The umask's result is read back first: 0666 under umask 022 is 0644, and clearBits 0044
    // leaves 0600.
    done = ::fstat(tmp.get(), &made) == 0 && ::fchmod(tmp.get(), made.st_mode & 07777 & ~options.clearBits) == 0;
  }
  done = done && writeAll(tmp.get(), content);
  // Flushed before the rename, or a power cut could leave the name on incomplete content.
  if (done && ::fsync(tmp.get()) != 0) {
    done = false;
    if (notFlushed) *notFlushed = true;
  }
  // close stands left of && so that it runs after a failure too.
  done = ::close(tmp.release()) == 0 && done;
  done = done && ::rename(tmpPath.c_str(), path.c_str()) == 0;
  if (!done) {
    ::unlink(tmpPath.c_str());
    return false;
  }
  // The rename itself reaches the disk.
  if (!syncFolder(parts.dir)) {
    if (notFlushed) *notFlushed = true;
    return false;
  }
  return true;
}

bool syncFolder(const std::string& path) {
  UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return dir.get() >= 0 && ::fsync(dir.get()) == 0;
}

void removeLeftoverReplacements(const std::string& path) {
  const SplitPath parts = splitPath(path);
  UniqueFd dirFd(::open(parts.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.get() < 0) return;
  // closedir closes the descriptor given to fdopendir, so a duplicate keeps dirFd usable for
  // fstatat and unlinkat.
  int listFd = ::dup(dirFd.get());
  DIR* d = listFd < 0 ? nullptr : ::fdopendir(listFd);
  if (!d) {
    if (listFd >= 0) ::close(listFd);
    return;
  }
  const std::string prefix = "." + parts.name + ".";
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n.size() <= prefix.size() || n.substr(0, prefix.size()) != prefix) continue;
    std::string_view rest = n.substr(prefix.size());
    size_t dot = rest.find('.');
    // For "b.ini", ".b.ini.812.0" leaves "812.0" and matches; ".b.ini.old.1" stays.
    if (dot == std::string_view::npos || !allDigits(rest.substr(0, dot)) || !allDigits(rest.substr(dot + 1))) continue;
    struct stat st {};
    if (::fstatat(dirFd.get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    ::unlinkat(dirFd.get(), e->d_name, 0);
  }
  ::closedir(d);
}

}  // namespace lm
