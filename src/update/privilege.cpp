#include "update/privilege.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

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

// Whether a user other than root and owner can change the entries of a folder.
bool othersCanChange(const struct stat& st, uid_t owner) {
  if (st.st_uid != 0 && st.st_uid != owner) return true;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0;
}

// The account of uid as a user of the system: name, primary group, home.
struct Account {
  std::string name, home;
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
  out = {pw.pw_name, pw.pw_dir, pw.pw_gid};
  return true;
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
  ::setenv("HOME", account.home.c_str(), 1);
  ::setenv("USER", account.name.c_str(), 1);
  ::setenv("LOGNAME", account.name.c_str(), 1);
  return true;
}

}  // namespace

RunIdentity takeFolderOwnersIdentity(const std::string& folder) {
  if (::geteuid() != 0) return RunIdentity::Kept;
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
  const uid_t owner = chain.back().second.st_uid;
  for (size_t i = 0; i + 1 < chain.size(); ++i) {
    if (othersCanChange(chain[i].second, owner)) {
      debugLog("%s can be changed by a user other than root and the owner of %s, refused\r\n", chain[i].first.c_str(),
               path.c_str());
      return RunIdentity::Refused;
    }
  }
  if (owner == 0) return RunIdentity::Kept;
  Account account;
  if (!accountOf(owner, account)) {
    debugLog("the owner (uid %u) of %s has no account, refused\r\n", static_cast<unsigned>(owner), path.c_str());
    return RunIdentity::Refused;
  }
  if (!become(owner, account)) {
    debugLog("cannot run as %s, the owner of %s, refused\r\n", account.name.c_str(), path.c_str());
    return RunIdentity::Refused;
  }
  debugLog("root run on %s, which belongs to %s (uid %u): running as that user\r\n", path.c_str(),
           account.name.c_str(), static_cast<unsigned>(owner));
  return RunIdentity::Became;
}

}  // namespace lm::update
