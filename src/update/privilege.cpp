#include "update/privilege.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "common/program_folder.h"
#include "common/unique_fd.h"
#include "update/update_utils.h"

namespace lm::update {

bool enableDebugPrivilege() {
  // Plain capget/capset: the one capability bit needs no library.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) {
    debugLog("OpenProcessToken failed.\r\n");
    return false;
  }
  constexpr unsigned kCap = CAP_SYS_PTRACE;
  const unsigned word = kCap / 32, bit = 1u << (kCap % 32);
  if ((data[word].permitted & bit) != 0 && (data[word].effective & bit) == 0) {
    data[word].effective |= bit;
    if (syscall(SYS_capset, &header, data) != 0) {
      debugLog("AdjustTokenPrivileges failed.\r\n");
      return false;
    }
  }
  debugLog("提权成功.\r\n");
  return true;
}

namespace {

// Whether a user other than root and owner can change the entries of a folder above the
// program folder (a sticky folder lets nobody move another's entry).
bool othersCanChange(const struct stat& st, uid_t owner) {
  if (st.st_uid != 0 && st.st_uid != owner) return true;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0;
}

// Whether a user other than root and owner owns or can write an entry (the program
// folder, a folder on the way to the cashier, the cashier): any write bit for group or
// others counts, sticky or not (an ACL's mask shows in the group bits).
bool othersCanWrite(const struct stat& st, uid_t owner) {
  if (st.st_uid != 0 && st.st_uid != owner) return true;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// What a run that root started knows of its program folder: the folder, open by the
// walk, and its owner.
struct RootRun {
  bool active = false;
  bool switched = false;
  uid_t owner = 0;
  std::string path;
  lm::UniqueFd folder;
};
RootRun& rootRun() {
  static RootRun run;
  return run;
}

// The account of uid as a user of the system: name, primary group, home, shell.
struct Account {
  std::string name, home, shell;
  gid_t gid = 0;
};
bool accountOf(uid_t uid, Account& out) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  while (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == ERANGE && buf.size() < (1u << 20)) {
    buf.resize(buf.size() * 2);
  }
  if (found == nullptr) return false;
  out = {pw.pw_name, pw.pw_dir, pw.pw_shell ? pw.pw_shell : "", pw.pw_gid};
  return true;
}

// The variables of root's environment a switched run keeps: the display, the locale,
// the time zone and the search path.
bool keptVariable(const char* entry) {
  static const char* const kNames[] = {"DISPLAY=", "XAUTHORITY=", "WAYLAND_DISPLAY=", "LANG=", "LANGUAGE=",
                                       "TZ=",      "PATH="};
  for (const char* name : kNames) {
    if (std::strncmp(entry, name, std::strlen(name)) == 0) return true;
  }
  return std::strncmp(entry, "LC_", 3) == 0 && std::strchr(entry, '=') != nullptr;
}

// Leaves the kept variables and the owner's HOME, USER, LOGNAME and SHELL, and wipes the
// strings the process was started with (they stay in its memory, where a crash dump or
// /proc/<pid>/environ would show them).
void reduceEnvironment(const Account& account, char** initial) {
  std::vector<std::pair<std::string, std::string>> kept;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (!keptVariable(*e)) continue;
    const char* eq = std::strchr(*e, '=');
    kept.emplace_back(std::string(*e, static_cast<size_t>(eq - *e)), std::string(eq + 1));
  }
  ::clearenv();
  for (char** e = initial; e != nullptr && *e != nullptr; ++e) ::explicit_bzero(*e, std::strlen(*e));
  for (const auto& [name, value] : kept) ::setenv(name.c_str(), value.c_str(), 1);
  ::setenv("HOME", account.home.c_str(), 1);
  ::setenv("USER", account.name.c_str(), 1);
  ::setenv("LOGNAME", account.name.c_str(), 1);
  ::setenv("SHELL", account.shell.empty() ? "/bin/sh" : account.shell.c_str(), 1);
}

bool become(uid_t uid, const Account& account) {
  if (::initgroups(account.name.c_str(), account.gid) != 0 ||
      ::setresgid(account.gid, account.gid, account.gid) != 0 || ::setresuid(uid, uid, uid) != 0) {
    return false;
  }
  // Root must be out of reach for good.
  uid_t r, e, s;
  gid_t gr, ge, gs;
  if (::getresuid(&r, &e, &s) != 0 || r != uid || e != uid || s != uid || ::getresgid(&gr, &ge, &gs) != 0 ||
      gr != account.gid || ge != account.gid || gs != account.gid) {
    return false;
  }
  if (::setresuid(0, 0, 0) == 0 || ::setresgid(0, 0, 0) == 0) return false;
  return true;
}

// The path of the running updater, read back from the kernel; empty when it cannot be
// read whole.
std::string ownPath() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return {};
  return std::string(buf, static_cast<size_t>(n));
}

// Whether a user other than root and owner owns or can change the program at relative
// (below the folder open as folderFd) or a folder on the way to it; what is the reason.
// A program that is missing is none; a link on the way, or as the program, is refused.
bool programOthersCanChange(int folderFd, const std::string& folder, const std::string& relative, uid_t owner,
                            std::string& what) {
  lm::UniqueFd fd(::openat(folderFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::string path = folder;
  size_t start = 0;
  while (fd.get() >= 0) {
    size_t end = relative.find('/', start);
    const bool last = end == std::string::npos;
    if (last) end = relative.size();
    const std::string part = relative.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") {
      if (last) break;
      continue;
    }
    path += "/" + part;
    struct stat st {};
    if (::fstatat(fd.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;  // nothing to start
    if (S_ISLNK(st.st_mode) || (!last && !S_ISDIR(st.st_mode)) || othersCanWrite(st, owner)) {
      what = path;
      return true;
    }
    if (last) return false;
    fd.reset(::openat(fd.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (fd.get() < 0) {
    what = path;
    return true;
  }
  return false;
}

}  // namespace

RunIdentity takeFolderOwnersIdentity(const std::function<std::string()>& cashier, char** initialEnvironment) {
  if (::geteuid() != 0) return RunIdentity::Kept;
  // The folder is the one that holds the running updater, as the kernel has it; a root
  // run that cannot tell it for sure does nothing.
  const std::string self = ownPath();
  const size_t slash = self.rfind('/');
  if (self.empty() || self[0] != '/' || slash == std::string::npos) {
    debugLog("cannot read the path of the running updater (/proc/self/exe), refused\r\n");
    return RunIdentity::Refused;
  }
  const std::string folder = slash == 0 ? "/" : self.substr(0, slash);
  const std::string exeName = self.substr(slash + 1);
  if (lm::exeDirectory() != folder) {
    debugLog("the program folder %s is not the folder of the running updater %s, refused\r\n",
             lm::exeDirectory().c_str(), self.c_str());
    return RunIdentity::Refused;
  }
  // Walk from "/" one folder at a time, never through a link: the folder's real path has
  // none, so a link on the way is a folder moved since the program started.
  std::vector<std::pair<std::string, struct stat>> chain;
  lm::UniqueFd fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::string path = "/";
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
    debugLog("cannot look at /, refused\r\n");
    return RunIdentity::Refused;
  }
  chain.emplace_back(path, st);
  size_t start = 0;
  while (start < folder.size()) {
    size_t end = folder.find('/', start);
    if (end == std::string::npos) end = folder.size();
    const std::string part = folder.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    path += (path.size() > 1 ? "/" : "") + part;
    fd.reset(::openat(fd.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
      debugLog("cannot look at %s (no folder, or a link), refused\r\n", path.c_str());
      return RunIdentity::Refused;
    }
    chain.emplace_back(path, st);
  }
  // The folder reached is the one that holds the running updater (the same file, not a
  // name that looks like it).
  struct stat running {}, found {};
  if (::stat("/proc/self/exe", &running) != 0 ||
      ::fstatat(fd.get(), exeName.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0 || running.st_dev != found.st_dev ||
      running.st_ino != found.st_ino) {
    debugLog("%s does not hold the running updater, refused\r\n", path.c_str());
    return RunIdentity::Refused;
  }
  const uid_t owner = chain.back().second.st_uid;
  for (size_t i = 0; i + 1 < chain.size(); ++i) {
    if (othersCanChange(chain[i].second, owner)) {
      debugLog("%s can be changed by a user other than root and the owner of %s, refused\r\n", chain[i].first.c_str(),
               path.c_str());
      return RunIdentity::Refused;
    }
  }
  if (othersCanWrite(chain.back().second, owner)) {
    debugLog("%s can be changed by a user other than root and the owner of %s, refused\r\n", path.c_str(),
             path.c_str());
    return RunIdentity::Refused;
  }
  RootRun& run = rootRun();
  run.active = true;
  run.owner = owner;
  run.path = path;
  const int folderFd = fd.get();
  run.folder.reset(fd.release());
  RunIdentity identity = RunIdentity::Kept;
  std::string name;
  if (owner != 0) {
    Account account;
    if (!accountOf(owner, account)) {
      debugLog("the owner (uid %u) of %s has no account, refused\r\n", static_cast<unsigned>(owner), path.c_str());
      return RunIdentity::Refused;
    }
    if (!become(owner, account)) {
      debugLog("cannot run as %s, the owner of %s, refused\r\n", account.name.c_str(), path.c_str());
      return RunIdentity::Refused;
    }
    // Nothing of root's session passes on: before anything could crash or start.
    reduceEnvironment(account, initialEnvironment);
    run.switched = true;
    identity = RunIdentity::Became;
    name = account.name;
  }
  // What the run would start (read as the folder's owner, or root on root's folder).
  std::string what;
  if (programOthersCanChange(folderFd, path, cashier ? cashier() : std::string("lmtill"), owner, what)) {
    debugLog("%s can be changed by a user other than root and the owner of %s, refused\r\n", what.c_str(),
             path.c_str());
    return RunIdentity::Refused;
  }
  if (identity == RunIdentity::Became) {
    debugLog("root run on %s, which belongs to %s (uid %u): running as that user\r\n", path.c_str(), name.c_str(),
             static_cast<unsigned>(owner));
  }
  return identity;
}

bool switchedFromRoot() { return rootRun().switched; }

std::string accountName(uid_t uid) {
  Account account;
  return accountOf(uid, account) ? account.name : std::to_string(uid);
}

bool mayStartProgram(const std::string& relative) {
  const RootRun& run = rootRun();
  if (!run.active) return true;
  std::string what;
  if (programOthersCanChange(run.folder.get(), run.path, relative, run.owner, what)) {
    debugLog("%s can be changed by a user other than root and the owner of %s, not started\r\n", what.c_str(),
             run.path.c_str());
    return false;
  }
  return true;
}

}  // namespace lm::update
