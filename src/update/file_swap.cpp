#include "update/file_swap.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "common/program_folder.h"
#include "update/http_transfer.h"
#include "update/update_settings.h"
#include "update/update_utils.h"

namespace lm::update {
namespace {
constexpr const char* kStagedSuffix = "__newverison";
constexpr const char* kBackupSuffix = "__del";
constexpr int kDownloadTries = 3;
constexpr int kRenameTries = 15;

double unsignedSize(const UpdateItem& item) { return static_cast<double>(static_cast<uint32_t>(item.size)); }
}  // namespace

bool pathExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

int renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // File systems without RENAME_NOREPLACE: a link fails on an existing target.
  if (::link(from.c_str(), to.c_str()) != 0) return -1;
  ::unlink(from.c_str());
  return 0;
}

bool itemPaths(const UpdateItem& item, ItemPaths& paths) {
  std::string relative = normalizeSeparators(item.path + item.name);
  while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
  if (relative.empty() || relative.back() == '/') return false;
  std::string installed = lm::confinedPath(relative);
  if (installed.empty()) return false;
  paths.installed = installed;
  paths.staged = installed + kStagedSuffix;
  paths.backup = installed + kBackupSuffix;
  return true;
}

bool isSameLocalHashCode(const UpdateInfo& local, const std::string& name, const std::string& path,
                         const std::string& md5) {
  debugLog("isSameLocalHashCode check %s\r\n", name.c_str());
  for (const UpdateItem& item : local.items) {
    debugLog("strName: %s, strPath: %s", item.name.c_str(), item.path.c_str());
    if (item.name == name && item.path == path) {
      debugLog("isSameLocalHashCode check %s true\r\n", name.c_str());
      return equalsIgnoreCase(md5, item.md5);
    }
  }
  debugLog("isSameLocalHashCode check %s false\r\n", name.c_str());
  return false;
}

bool downloadItem(const std::string& baseUrl, const UpdateItem& item, const ItemPaths& paths) {
  debugLog("downloading check %s\r\n", paths.installed.c_str());
  std::string installedMd5 = fileMd5Hex(paths.installed);
  std::string stagedMd5 = fileMd5Hex(paths.staged);
  if (equalsIgnoreCase(item.md5, installedMd5) || equalsIgnoreCase(item.md5, stagedMd5)) {
    addDownloadedBytes(unsignedSize(item));
    return true;
  }
  debugLog("%s\r\n", paths.installed.c_str());
  std::string address;
  try {
    address = baseUrl + item.path + item.name;
    for (int attempt = 0; attempt < kDownloadTries; ++attempt) {
      downloadFile(address, paths.staged);
      std::string got = fileMd5Hex(paths.staged);
      if (equalsIgnoreCase(item.md5, got)) return true;
      std::remove(paths.staged.c_str());
      debugLog("%s Download Error\r\n", paths.installed.c_str());
      debugLog("%s\r\n%s\r\n", item.md5.c_str(), got.c_str());
      addDownloadedBytes(-unsignedSize(item));
    }
  } catch (const std::exception& e) {
    debugLog("download %s failed, exception: %s", address.c_str(), e.what());
  }
  return false;
}

void restoreFiles(const std::vector<std::string>& swapped) {
  for (const std::string& path : swapped) {
    if (pathExists(path) && renameNoReplace(path, path + kStagedSuffix) != 0) {
      debugLog("restoreFiles %s error: %d...\r\n", path.c_str(), -1);
    }
    std::string backup = path + kBackupSuffix;
    if (pathExists(backup) && renameNoReplace(backup, path) != 0) {
      debugLog("restoreFiles %s error: %d...\r\n", path.c_str(), -1);
    }
  }
}

bool replaceFiles(const UpdateInfo& record) {
  std::vector<std::string> swapped;
  const auto wait = std::chrono::milliseconds(renameWaitMs());
  for (const UpdateItem& item : record.items) {
    ItemPaths p;
    if (!itemPaths(item, p)) continue;
    if (pathExists(p.backup) && std::remove(p.backup.c_str()) != 0) {
      debugLog("remove file %s error: %d...\r\n", p.backup.c_str(), -1);
    }
    if (!pathExists(p.staged)) continue;
    // Only content the record vouches for is installed; anything else staged is stale.
    if (!equalsIgnoreCase(fileMd5Hex(p.staged), item.md5)) {
      debugLog("staged file %s does not match, removed\r\n", p.staged.c_str());
      std::remove(p.staged.c_str());
      continue;
    }
    bool movedAside = false;
    if (pathExists(p.installed)) {
      if (renameNoReplace(p.installed, p.backup) == 0) {
        movedAside = true;
      } else {
        debugLog("rename file %s error: %d...\r\n", p.installed.c_str(), -1);
      }
    }
    bool placed = false;
    for (int attempt = 0; attempt < kRenameTries; ++attempt) {
      if (renameNoReplace(p.staged, p.installed) == 0) {
        placed = true;
        break;
      }
      debugLog("rename file %s error: %d...\r\n", p.staged.c_str(), -1);
      std::this_thread::sleep_for(wait);
    }
    if (placed) {
      swapped.push_back(p.installed);
      continue;
    }
    debugLog(" replace file %s failed\r\n", p.staged.c_str());
    if (movedAside && renameNoReplace(p.backup, p.installed) != 0) {
      debugLog("restoreFiles %s error: %d...\r\n", p.installed.c_str(), -1);
    }
    restoreFiles(swapped);
    return false;
  }
  saveUpdateRecord(record.version);
  return true;
}

void removeBackups(UpdateInfo& local) {
  if (!getLocalInfo(local, "update.xml")) debugLog("getLocalInfo failed\r\n");
  for (const UpdateItem& item : local.items) {
    ItemPaths p;
    if (!itemPaths(item, p)) continue;
    if (pathExists(p.backup) && std::remove(p.backup.c_str()) != 0) {
      debugLog("remove file %s error: %d...\r\n", p.backup.c_str(), -1);
    }
  }
}

void restoreInterruptedSwap(const UpdateInfo& record) {
  for (const UpdateItem& item : record.items) {
    ItemPaths p;
    if (!itemPaths(item, p) || !pathExists(p.backup)) continue;
    if (pathExists(p.installed)) {
      if (pathExists(p.staged)) continue;  // a stale backup beside an unswapped file
      if (renameNoReplace(p.installed, p.staged) != 0) {
        debugLog("restoreFiles %s error: %d...\r\n", p.installed.c_str(), -1);
        continue;
      }
    }
    if (renameNoReplace(p.backup, p.installed) == 0) {
      debugLog("restored %s after an interrupted swap\r\n", p.installed.c_str());
    } else {
      debugLog("restoreFiles %s error: %d...\r\n", p.installed.c_str(), -1);
    }
  }
}

void recoverInterruptedSwap() {
  UpdateInfo record;
  if (getLocalInfo(record, "update_new.xml")) {
    restoreInterruptedSwap(record);
    return;
  }
  if (!getLocalInfo(record, "update.xml")) return;
  for (const UpdateItem& item : record.items) {
    ItemPaths p;
    if (itemPaths(item, p) && pathExists(p.installed) && pathExists(p.backup)) std::remove(p.backup.c_str());
  }
}

}  // namespace lm::update
