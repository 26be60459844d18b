#include "update/file_swap.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <pugixml.hpp>
#include <set>
#include <sstream>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/file_replace.h"
#include "common/unique_fd.h"
#include "common/program_folder.h"
#include "common/suite_files.h"
#include "update/http_transfer.h"
#include "update/privilege.h"
#include "update/update_settings.h"
#include "update/update_utils.h"

namespace lm::update {
namespace {
constexpr const char* kStagedSuffix = lm::suite::kStagedSuffix;
constexpr const char* kBackupSuffix = lm::suite::kBackupSuffix;
constexpr int kDownloadTries = 3;
constexpr int kRenameTries = 15;
// A journal lists each file once; a release of 100,000 files stays well below this.
constexpr size_t kMaxJournalBytes = 64u << 20;

double unsignedSize(const UpdateItem& item) { return static_cast<double>(static_cast<uint32_t>(item.size)); }

std::string journalPath() { return lm::programFolder() + kJournalName; }

// The journal goes last, and its removal reaches the disk before anything that follows.
// False when that flush failed.
bool removeJournal() {
  if (::unlink(journalPath().c_str()) != 0 && errno != ENOENT) {
    debugLog("remove file %s error: %d...\r\n", journalPath().c_str(), -1);
  }
  if (lm::syncFolder(lm::programFolder())) return true;
  reportFlushFailure(lm::programFolder());
  return false;
}

}  // namespace

ItemFolder::ItemFolder(const ItemPaths& p, bool create)
    : installed(p.name), staged(p.name + kStagedSuffix), backup(p.name + kBackupSuffix) {
  fd_.reset(::open(lm::programFolder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  size_t start = 0;
  while (fd_.get() >= 0 && start < p.folder.size()) {
    size_t end = p.folder.find('/', start);
    if (end == std::string::npos) end = p.folder.size();
    const std::string part = p.folder.substr(start, end - start);
    start = end + 1;
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = ::openat(fd_.get(), part.c_str(), kFlags);
    if (next < 0 && errno == ENOENT && create && (::mkdirat(fd_.get(), part.c_str(), 0755) == 0 || errno == EEXIST)) {
      next = ::openat(fd_.get(), part.c_str(), kFlags);
    }
    if (next < 0 && (errno == ELOOP || errno == ENOTDIR)) {
      debugLog("folder %s%s is a link or no folder, refused\r\n", lm::programFolder().c_str(),
               p.folder.substr(0, end).c_str());
    }
    fd_.reset(next);
  }
}

bool ItemFolder::exists(const std::string& name) const {
  struct stat st {};
  return fd_.get() >= 0 && ::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool ItemFolder::rename(const std::string& from, const std::string& to) const {
  if (fd_.get() < 0) return false;
  if (::renameat2(fd_.get(), from.c_str(), fd_.get(), to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without RENAME_NOREPLACE: a link fails on an existing target.
  if (::linkat(fd_.get(), from.c_str(), fd_.get(), to.c_str(), 0) != 0) return false;
  ::unlinkat(fd_.get(), from.c_str(), 0);
  return true;
}

bool ItemFolder::remove(const std::string& name) const {
  if (fd_.get() < 0) return false;
  return ::unlinkat(fd_.get(), name.c_str(), 0) == 0 ||
         (errno == EISDIR && ::unlinkat(fd_.get(), name.c_str(), AT_REMOVEDIR) == 0);
}

std::string ItemFolder::md5(const std::string& name) const {
  return fd_.get() < 0 ? std::string() : fileMd5HexAt(fd_.get(), name);
}

namespace {

// The folders a swap of these files renames in, and every folder above them up to the
// program folder (a folder made for a new file is an entry of its parent), deepest first.
std::vector<std::string> swapFolders(const std::vector<std::string>& relatives) {
  std::set<std::string> folders;
  for (const std::string& relative : relatives) {
    for (size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1)) {
      folders.insert(relative.substr(0, slash));
    }
  }
  std::vector<std::string> out;
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) out.push_back(lm::programFolder() + *it);
  out.push_back(lm::programFolder());
  return out;
}

// Renames and removals in these folders reach the disk. False when a flush failed. A
// folder that is not there (made for a new file, then lost in a power cut) holds
// nothing to flush; its parent's flush keeps its absence.
bool syncFolders(const std::vector<std::string>& folders) {
  bool flushed = true;
  for (const std::string& folder : folders) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 && errno == ENOENT) continue;
    if (!lm::syncFolder(folder)) {
      reportFlushFailure(folder);
      flushed = false;
    }
  }
  return flushed;
}

// Readies a staged file for its rename into place. It takes the permissions of the file
// it replaces, so programs stay runnable; a new file is executable when it is an ELF
// file (program or shared object) or the release's main program. Then its content and
// mode are flushed, so the rename never puts a file in place whose bytes a power cut
// can still lose. False when the file cannot be opened or flushed; a file whose flush
// failed is removed, as its content may be gone from the disk: it is fetched again.
bool readyStaged(const ItemPaths& p, bool isMain) {
  const ItemFolder f(p);
  // Never waits on a FIFO put under the name since its check: only a regular file goes on.
  const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const UniqueFd fd(f.ok() ? ::openat(f.fd(), f.staged.c_str(), flags) : -1);
  struct stat staged {}, installed {};
  if (fd.get() < 0 || ::fstat(fd.get(), &staged) != 0) return false;
  if (!S_ISREG(staged.st_mode)) {
    debugLog("staged file %s is no regular file\r\n", p.staged.c_str());
    return false;
  }
  // Never a set-id bit, whatever the folder holds: the content comes from the network.
  mode_t mode = staged.st_mode & 0777;
  if (::fstatat(f.fd(), f.installed.c_str(), &installed, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(installed.st_mode)) {
    mode = installed.st_mode & 0777;
  } else {
    char magic[4] = {};
    bool elf = ::pread(fd.get(), magic, sizeof magic, 0) == 4 && magic[0] == 0x7f && magic[1] == 'E' &&
               magic[2] == 'L' && magic[3] == 'F';
    if (elf || isMain) mode |= 0111;
  }
  if (mode != (staged.st_mode & 07777) && ::fchmod(fd.get(), mode) != 0) {
    debugLog("chmod %s error: %d...\r\n", p.staged.c_str(), -1);
  }
  if (::fsync(fd.get()) == 0) return true;
  reportFlushFailure(p.staged);
  f.remove(f.staged);
  return false;
}

// Puts one journaled file back where it was before the swap.
void restoreJournaled(const SwapJournal::File& file) {
  ItemPaths p;
  if (!itemPaths(UpdateItem{"", file.relative, "", 0}, p)) return;
  const ItemFolder f(p);
  if (f.exists(f.backup)) {
    if (f.exists(f.installed)) {
      if (f.exists(f.staged)) return;  // never swapped: the backup is not this swap's
      if (!f.rename(f.installed, f.staged)) {
        debugLog("restoreFiles %s error: %d...\r\n", p.installed.c_str(), -1);
        return;
      }
    }
    if (!f.rename(f.backup, f.installed)) debugLog("restoreFiles %s error: %d...\r\n", p.installed.c_str(), -1);
  } else if (!file.existed && f.exists(f.installed) && !f.exists(f.staged)) {
    // A file the old release did not have, already placed: it waits again.
    if (!f.rename(f.installed, f.staged)) debugLog("restoreFiles %s error: %d...\r\n", p.installed.c_str(), -1);
  }
}

// The settings name the release the journal's swap replaced again.
// A write that fails fails the run; the next start records the installed release.
void restoreOldRecord(const SwapJournal& j) {
  if (readSetting("version") != j.oldVersion && !writeSetting("version", j.oldVersion)) markRunFailed();
  if (readSetting("updateDate") != j.oldDate && !writeSetting("updateDate", j.oldDate)) markRunFailed();
}

// Finishes the step the journal describes; false when the folders of an undone swap
// could not be flushed (the journal then stays for the next start).
bool finishJournaledSwap(const SwapJournal& j) {
  std::string installedManifest = fileMd5Hex(lm::programFolder() + lm::suite::kInstalledManifest);
  if (!j.manifestMd5.empty() && equalsIgnoreCase(installedManifest, j.manifestMd5)) {
    debugLog("completing the interrupted swap to %s\r\n", j.version.c_str());
    for (const SwapJournal::File& file : j.files) {
      ItemPaths p;
      if (!itemPaths(UpdateItem{"", file.relative, "", 0}, p)) continue;
      const ItemFolder f(p);
      if (f.exists(f.backup) && !f.remove(f.backup)) debugLog("remove file %s error: %d...\r\n", p.backup.c_str(), -1);
    }
    if (readSetting("version") != j.version) saveUpdateRecord(j.version);
    return true;
  }
  debugLog("undoing the interrupted swap to %s\r\n", j.version.c_str());
  for (auto it = j.files.rbegin(); it != j.files.rend(); ++it) restoreJournaled(*it);
  std::vector<std::string> relatives;
  for (const SwapJournal::File& file : j.files) {
    ItemPaths p;
    if (itemPaths(UpdateItem{"", file.relative, "", 0}, p)) relatives.push_back(p.relative);
  }
  const bool flushed = syncFolders(swapFolders(relatives));
  restoreOldRecord(j);
  return flushed;
}

// Finishes a journaled step, when there is a journal: the journal goes once the step is
// on disk. True when there was one.
bool finishJournal() {
  if (!pathExists(journalPath())) return false;
  std::string text;
  SwapJournal journal;
  if (readFileBounded(journalPath(), text, kMaxJournalBytes) && parseJournalText(text, journal)) {
    if (finishJournaledSwap(journal)) {
      removeJournal();
    } else {
      debugLog("%s kept for the next start\r\n", journalPath().c_str());
    }
    return true;
  }
  debugLog("%s unreadable, removed\r\n", journalPath().c_str());
  removeJournal();
  return true;
}

// Undoes a swap under way: the swapped files go back, the settings get the values of the
// journal, and the journal goes once all that is on disk. After a flush the disk refused,
// nothing is known to be on disk: the journal stays, and the next start undoes the swap
// again (which changes nothing when it is undone). False always (the swap failed).
bool undoSwap(const std::vector<ItemPaths>& swapped, const std::vector<std::string>& folders,
              const SwapJournal& journal) {
  restoreFiles(swapped);
  restoreOldRecord(journal);
  if (syncFolders(folders) && !flushFailed()) {
    removeJournal();
  } else {
    debugLog("%s kept for the next start\r\n", journalPath().c_str());
  }
  return false;
}

}  // namespace

bool pathExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool itemPaths(const UpdateItem& item, ItemPaths& paths) {
  const std::string joined = item.path + item.name;
  std::string relative;
  std::string component;
  size_t start = 0;
  for (;;) {
    size_t end = joined.find_first_of("/\\", start);
    component = joined.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (component == "..") return false;
    if (!component.empty() && component != ".") {
      if (!relative.empty()) relative += '/';
      relative += component;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // The last component names the file: a trailing separator or "." names a folder.
  if (relative.empty() || component.empty() || component == ".") return false;
  std::string installed = lm::confinedPath(relative);
  if (installed.empty()) return false;
  // Files are never written through a linked folder, which could lead anywhere.
  for (size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1)) {
    struct stat st {};
    std::string folder = lm::programFolder() + relative.substr(0, slash);
    if (::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      debugLog("folder %s is a link, refused\r\n", folder.c_str());
      return false;
    }
  }
  paths.relative = relative;
  const size_t slash = relative.rfind('/');
  paths.folder = slash == std::string::npos ? std::string() : relative.substr(0, slash);
  paths.name = relative.substr(slash == std::string::npos ? 0 : slash + 1);
  paths.installed = installed;
  paths.staged = installed + kStagedSuffix;
  paths.backup = installed + kBackupSuffix;
  return true;
}

std::vector<UpdateItem> distinctItems(const UpdateInfo& record) {
  std::vector<UpdateItem> out;
  std::set<std::string> seen;
  for (const UpdateItem& item : record.items) {
    ItemPaths p;
    if (itemPaths(item, p) && !seen.insert(p.relative).second) {
      debugLog("file %s%s listed again, the first entry counts\r\n", item.path.c_str(), item.name.c_str());
      continue;
    }
    out.push_back(item);
  }
  return out;
}

namespace {
std::string indexKey(const std::string& name, const std::string& path) { return path + '\0' + name; }
}  // namespace

LocalIndex::LocalIndex(const UpdateInfo& local) {
  for (const UpdateItem& item : local.items) items_.emplace(indexKey(item.name, item.path), &item);
}

const UpdateItem* LocalIndex::find(const std::string& name, const std::string& path) const {
  auto it = items_.find(indexKey(name, path));
  return it == items_.end() ? nullptr : it->second;
}

bool isSameLocalHashCode(const LocalIndex& local, const std::string& name, const std::string& path,
                         const std::string& md5) {
  debugLog("isSameLocalHashCode check %s\r\n", name.c_str());
  if (const UpdateItem* item = local.find(name, path)) {
    debugLog("strName: %s, strPath: %s", item->name.c_str(), item->path.c_str());
    debugLog("isSameLocalHashCode check %s true\r\n", name.c_str());
    return equalsIgnoreCase(md5, item->md5);
  }
  debugLog("isSameLocalHashCode check %s false\r\n", name.c_str());
  return false;
}

bool isSameLocalHashCode(const UpdateInfo& local, const std::string& name, const std::string& path,
                         const std::string& md5) {
  return isSameLocalHashCode(LocalIndex(local), name, path, md5);
}

bool downloadItem(const std::string& baseUrl, const UpdateItem& item, const ItemPaths& paths) {
  debugLog("downloading check %s\r\n", paths.installed.c_str());
  const ItemFolder found(paths);
  std::string installedMd5 = found.md5(found.installed);
  std::string stagedMd5 = found.md5(found.staged);
  if (equalsIgnoreCase(item.md5, installedMd5) || equalsIgnoreCase(item.md5, stagedMd5)) {
    addDownloadedBytes(unsignedSize(item));
    return true;
  }
  debugLog("%s\r\n", paths.installed.c_str());
  std::string address;
  try {
    const ItemFolder f(paths, true);  // its folders made where missing
    address = baseUrl + item.path + item.name;
    for (int attempt = 0; attempt < kDownloadTries; ++attempt) {
      if (f.ok()) downloadFileAt(address, f.fd(), f.staged);
      std::string got = f.md5(f.staged);
      if (equalsIgnoreCase(item.md5, got)) return true;
      f.remove(f.staged);
      debugLog("%s Download Error\r\n", paths.installed.c_str());
      debugLog("%s\r\n%s\r\n", item.md5.c_str(), got.c_str());
      addDownloadedBytes(-unsignedSize(item));
    }
  } catch (const std::exception& e) {
    debugLog("download %s failed, exception: %s", address.c_str(), e.what());
  }
  return false;
}

namespace {

// Whether this run may make, rename and remove entries in the folder name of dirFd.
bool mayChangeEntries(int dirFd, const char* name) {
  return ::faccessat(dirFd, name, W_OK | X_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
}

// The first entry below the folder open as fd, on the way to the item p or among its
// names, that this run cannot change: "" when none. A folder still to be made is made in
// the deepest one that exists; an existing installed, staged or backup file must be the
// run's own.
std::string unchangeableEntryOf(const ItemPaths& p) {
  lm::UniqueFd fd(::open(lm::programFolder().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return ".";
  std::string reached;
  size_t start = 0;
  while (start < p.folder.size()) {
    size_t end = p.folder.find('/', start);
    if (end == std::string::npos) end = p.folder.size();
    const std::string part = p.folder.substr(start, end - start);
    start = end + 1;
    struct stat st {};
    if (::fstatat(fd.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return mayChangeEntries(fd.get(), ".") ? std::string() : (reached.empty() ? "." : reached);
    }
    reached += (reached.empty() ? "" : "/") + part;
    if (!S_ISDIR(st.st_mode)) return {};  // refused later, as a path the release may not take
    fd.reset(::openat(fd.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return reached;
  }
  if (!mayChangeEntries(fd.get(), ".")) return reached.empty() ? "." : reached;
  for (const std::string& name : {p.name, p.name + kStagedSuffix, p.name + kBackupSuffix}) {
    struct stat st {};
    if (::fstatat(fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid != ::geteuid()) {
      return (reached.empty() ? "" : reached + "/") + name;
    }
  }
  return {};
}

}  // namespace

std::string unchangeableEntry(const UpdateInfo& online, const UpdateInfo& local) {
  if (::geteuid() == 0) return {};
  if (!mayChangeEntries(AT_FDCWD, lm::exeDirectory().c_str())) return ".";
  const LocalIndex index(local);
  for (const UpdateItem& item : distinctItems(online)) {
    const UpdateItem* installed = index.find(item.name, item.path);
    if (installed != nullptr && equalsIgnoreCase(installed->md5, item.md5)) continue;
    ItemPaths paths;
    if (!itemPaths(item, paths)) continue;  // refused by the update itself
    std::string entry = unchangeableEntryOf(paths);
    if (!entry.empty()) return entry;
  }
  return {};
}

bool refuseUnchangeableFolder(const UpdateInfo& online, const UpdateInfo& local) {
  const std::string entry = unchangeableEntry(online, local);
  if (entry.empty()) return false;
  const std::string folder = lm::exeDirectory();
  const std::string user = accountName(::geteuid());
  debugLog("%s%s cannot be changed by %s, who runs this update: nothing is updated; hand the folder back with "
           "chown -R %s %s\r\n",
           lm::programFolder().c_str(), entry == "." ? "" : entry.c_str(), user.c_str(), user.c_str(), folder.c_str());
  markRunFailed();
  return true;
}

void restoreFiles(const std::vector<ItemPaths>& swapped) {
  for (const ItemPaths& p : swapped) {
    const ItemFolder f(p);
    if (f.exists(f.installed) && !f.rename(f.installed, f.staged)) {
      debugLog("restoreFiles %s error: %d...\r\n", p.installed.c_str(), -1);
    }
    if (f.exists(f.backup) && !f.rename(f.backup, f.installed)) {
      debugLog("restoreFiles %s error: %d...\r\n", p.installed.c_str(), -1);
    }
    stopPoint("restore");
  }
}

bool replaceFiles(const UpdateInfo& record) {
  // The program the updater starts: the manifest's mainexe, else "lmtill".
  UpdateItem mainItem = record.mainexe.name.empty() ? UpdateItem{"", "lmtill", "", 0} : record.mainexe;
  ItemPaths mainPaths;
  bool hasMain = itemPaths(mainItem, mainPaths);
  std::vector<ItemPaths> plan;
  for (const UpdateItem& item : distinctItems(record)) {
    ItemPaths p;
    if (!itemPaths(item, p)) continue;
    const ItemFolder f(p);
    if (f.exists(f.backup) && !f.remove(f.backup)) {
      debugLog("remove file %s error: %d...\r\n", p.backup.c_str(), -1);
    }
    if (!f.exists(f.staged)) continue;
    // Only content the record vouches for is installed; anything else staged is stale.
    if (!equalsIgnoreCase(f.md5(f.staged), item.md5)) {
      debugLog("staged file %s does not match, removed\r\n", p.staged.c_str());
      f.remove(f.staged);
      continue;
    }
    plan.push_back(std::move(p));
  }
  stopPoint("checked");
  std::vector<std::string> relatives;
  for (const ItemPaths& p : plan) {
    if (!readyStaged(p, hasMain && p.relative == mainPaths.relative)) {
      debugLog("staged file %s not ready, nothing swapped\r\n", p.staged.c_str());
      return false;
    }
    relatives.push_back(p.relative);
  }
  const std::vector<std::string> folders = swapFolders(relatives);

  SwapJournal journal;
  journal.version = record.version;
  journal.manifestMd5 = fileMd5Hex(lm::programFolder() + lm::suite::kFetchedManifest);
  journal.oldVersion = readSetting("version");
  journal.oldDate = readSetting("updateDate");
  for (const ItemPaths& p : plan) {
    const ItemFolder f(p);
    journal.files.push_back({p.relative, f.exists(f.installed)});
  }
  bool notFlushed = false;
  if (!writeFileReplacing(journalPath(), journalText(journal), &notFlushed)) {
    debugLog("cannot write %s, nothing swapped\r\n", journalPath().c_str());
    // A journal that is in place but not known on disk names a swap that never began.
    if (notFlushed) ::unlink(journalPath().c_str());
    return false;
  }
  stopPoint("journal");

  std::vector<ItemPaths> swapped;
  const auto wait = std::chrono::milliseconds(renameWaitMs());
  for (const ItemPaths& p : plan) {
    const ItemFolder f(p);
    bool movedAside = false;
    if (f.exists(f.installed)) {
      if (f.rename(f.installed, f.backup)) {
        movedAside = true;
        stopPoint("aside");
      } else {
        debugLog("rename file %s error: %d...\r\n", p.installed.c_str(), -1);
      }
    }
    bool placed = false;
    for (int attempt = 0; attempt < kRenameTries; ++attempt) {
      if (f.rename(f.staged, f.installed)) {
        placed = true;
        break;
      }
      debugLog("rename file %s error: %d...\r\n", p.staged.c_str(), -1);
      std::this_thread::sleep_for(wait);
    }
    if (placed) {
      swapped.push_back(p);
      stopPoint("placed");
      continue;
    }
    debugLog(" replace file %s failed\r\n", p.staged.c_str());
    if (movedAside && !f.rename(f.backup, f.installed)) {
      debugLog("restoreFiles %s error: %d...\r\n", p.installed.c_str(), -1);
    }
    return undoSwap(swapped, folders, journal);
  }
  // Every rename of the swap reaches the disk before the records name the new release.
  // A flush that fails fails the swap: the disk may have lost any of these renames.
  if (!syncFolders(folders)) {
    debugLog("swap to %s not on disk, undone\r\n", record.version.c_str());
    return undoSwap(swapped, folders, journal);
  }
  // A write of the settings that failed for want of room or rights changes nothing (the
  // files are the release); one the disk refused to flush fails the swap.
  saveUpdateRecord(record.version, &notFlushed);
  if (notFlushed) {
    debugLog("record of %s not on disk, swap undone\r\n", record.version.c_str());
    return undoSwap(swapped, folders, journal);
  }
  stopPoint("record");
  return true;
}

bool applyRelease(const UpdateInfo& online, UpdateInfo& local) {
  if (!replaceFiles(online)) return false;
  const CommitResult commit = overWriteUpdateXml();
  if (commit == CommitResult::NotRenamed) {
    // "update.xml" still names the old release: the journal undoes the swap, as a start
    // would, with the backups it needs.
    debugLog("release %s not recorded, swap undone\r\n", online.version.c_str());
    finishJournal();
    return false;
  }
  stopPoint("commit");
  if (commit == CommitResult::NotFlushed) {
    // The commit may not be on disk: the backups and the journal stay, so the next
    // start finishes or undoes the step by what "update.xml" names then.
    if (!getLocalInfo(local, lm::suite::kInstalledManifest)) debugLog("getLocalInfo failed\r\n");
    debugLog("%s kept for the next start\r\n", journalPath().c_str());
    return true;
  }
  removeBackups(local);
  stopPoint("backups");
  removeJournal();
  return true;
}

namespace {

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Puts a new empty regular file (mode 0644) in place of whatever holds the lock's name,
// which is never opened: a FIFO, a device, a link or a file nobody may read. Only the
// folder's entry changes.
bool replaceLockEntry() { return lm::replaceFile(lm::programFolder() + lm::suite::kUpdateLock, ""); }

// The lock file, a regular file every user of the folder can open: never a FIFO or a
// device (never opened, so never waited on), never through a link, readable whatever
// the umask of the updater that made it.
// A descriptor of it (the caller closes it), or -1.
int openLockFile(int dirFd) {
  const char* name = lm::suite::kUpdateLock;
  for (int attempt = 0; attempt < 5; ++attempt) {
    struct stat st {};
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
      debugLog("%s%s is no regular file, replaced\r\n", lm::programFolder().c_str(), name);
      if (!replaceLockEntry()) return -1;
      continue;
    }
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    UniqueFd fd(::openat(dirFd, name, O_RDWR | O_CREAT | flags, 0644));
    // Readable suffices for flock (a lock file of another owner).
    if (fd.get() < 0 && (errno == EACCES || errno == EROFS)) fd.reset(::openat(dirFd, name, O_RDONLY | flags));
    if (fd.get() < 0) {
      if (errno != EACCES && errno != ELOOP) return -1;
      debugLog("%s%s cannot be opened, replaced\r\n", lm::programFolder().c_str(), name);
      if (!replaceLockEntry()) return -1;
      continue;
    }
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;  // changed since: look again
    if (st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0644) (void)::fchmod(fd.get(), 0644);
    return fd.release();
  }
  return -1;
}

bool journalExists(int dirFd) {
  struct stat st {};
  return ::fstatat(dirFd, lm::suite::kSwapJournal, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

bool lockProgramFolder(long waitMs, LockWait wait) {
  const std::string path = lm::programFolder() + lm::suite::kUpdateLock;
  UniqueFd dirFd(::open(lm::programFolder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.get() < 0) {
    debugLog("cannot open %s, nothing done\r\n", lm::programFolder().c_str());
    return false;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::clamp(waitMs, 0L, kMaxLockWaitMs));
  bool said = false;
  for (;;) {
    UniqueFd fd(openLockFile(dirFd.get()));
    if (fd.get() < 0) {
      debugLog("cannot open %s, nothing done\r\n", path.c_str());
      return false;
    }
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) {
        debugLog("cannot lock %s, nothing done\r\n", path.c_str());
        return false;
      }
      // A start waits only for a swap (its journal is there), never for a check or a
      // download: those go on without it and the cashier starts at once.
      if (wait == LockWait::WhileSwapping && !journalExists(dirFd.get())) {
        debugLog("another updater checks or downloads in %s, left to it\r\n", lm::programFolder().c_str());
        return false;
      }
      if (std::chrono::steady_clock::now() >= end) {
        debugLog("another updater still works in %s, nothing done\r\n", lm::programFolder().c_str());
        return false;
      }
      if (!said) {
        debugLog("another updater works in %s, waiting\r\n", lm::programFolder().c_str());
        said = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The name may have been given a new file since it was opened (one that was no
    // regular file replaced by another updater): the lock holds only on the file the
    // name holds now.
    struct stat held {}, named {};
    if (::fstat(fd.get(), &held) == 0 && ::fstatat(dirFd.get(), lm::suite::kUpdateLock, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        sameFile(held, named)) {
      (void)fd.release();  // stays open, and the folder locked, until the process ends
      return true;
    }
  }
}

void removeBackups(UpdateInfo& local) {
  if (!getLocalInfo(local, lm::suite::kInstalledManifest)) debugLog("getLocalInfo failed\r\n");
  for (const UpdateItem& item : local.items) {
    ItemPaths p;
    if (!itemPaths(item, p)) continue;
    const ItemFolder f(p);
    if (f.exists(f.backup) && !f.remove(f.backup)) {
      debugLog("remove file %s error: %d...\r\n", p.backup.c_str(), -1);
    }
  }
}

void restoreInterruptedSwap(const UpdateInfo& record) {
  for (const UpdateItem& item : record.items) {
    ItemPaths p;
    if (!itemPaths(item, p)) continue;
    const ItemFolder f(p);
    if (!f.exists(f.backup)) continue;
    if (f.exists(f.installed)) {
      if (f.exists(f.staged)) continue;  // a stale backup beside an unswapped file
      if (!f.rename(f.installed, f.staged)) {
        debugLog("restoreFiles %s error: %d...\r\n", p.installed.c_str(), -1);
        continue;
      }
    }
    if (f.rename(f.backup, f.installed)) {
      debugLog("restored %s after an interrupted swap\r\n", p.installed.c_str());
    } else {
      debugLog("restoreFiles %s error: %d...\r\n", p.installed.c_str(), -1);
    }
  }
}

void recoverInterruptedSwap() {
  // New files of a journal or manifest write that a killed updater left behind: only an
  // updater holding the folder's lock writes them.
  lm::removeLeftoverReplacements(journalPath());
  lm::removeLeftoverReplacements(lm::programFolder() + lm::suite::kFetchedManifest);
  lm::removeLeftoverReplacements(lm::programFolder() + lm::suite::kUpdateLock);
  if (finishJournal()) return;
  UpdateInfo record;
  if (getLocalInfo(record, lm::suite::kFetchedManifest)) {
    restoreInterruptedSwap(record);
    return;
  }
  if (!getLocalInfo(record, lm::suite::kInstalledManifest)) return;
  for (const UpdateItem& item : record.items) {
    ItemPaths p;
    if (!itemPaths(item, p)) continue;
    const ItemFolder f(p);
    if (f.exists(f.installed) && f.exists(f.backup)) f.remove(f.backup);
  }
}

std::string journalText(const SwapJournal& journal) {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("swap");
  root.append_attribute("version") = journal.version.c_str();
  root.append_attribute("manifest") = journal.manifestMd5.c_str();
  root.append_attribute("oldVersion") = journal.oldVersion.c_str();
  root.append_attribute("oldDate") = journal.oldDate.c_str();
  for (const SwapJournal::File& file : journal.files) {
    pugi::xml_node n = root.append_child("file");
    n.append_attribute("path") = file.relative.c_str();
    n.append_attribute("existed") = file.existed ? "1" : "0";
  }
  std::ostringstream out;
  doc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
  return out.str();
}

bool parseJournalText(const std::string& text, SwapJournal& journal) {
  journal = SwapJournal{};
  pugi::xml_document doc;
  if (!doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8)) return false;
  pugi::xml_node root = doc.child("swap");
  if (!root) return false;
  journal.version = root.attribute("version").value();
  journal.manifestMd5 = root.attribute("manifest").value();
  journal.oldVersion = root.attribute("oldVersion").value();
  journal.oldDate = root.attribute("oldDate").value();
  for (pugi::xml_node n = root.child("file"); n; n = n.next_sibling("file")) {
    journal.files.push_back({n.attribute("path").value(), std::string(n.attribute("existed").value()) == "1"});
  }
  return true;
}

}  // namespace lm::update
