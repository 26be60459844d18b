#include "update/update_manager.h"

#include <array>
#include <chrono>
#include <cstring>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "common/crash_handler.h"
#include "common/program_folder.h"
#include "common/spawn.h"
#include "common/suite_files.h"
#include "update/file_swap.h"
#include "update/http_transfer.h"
#include "update/privilege.h"
#include "update/update_settings.h"
#include "update/update_utils.h"
#include "update/version_check.h"

namespace lm::update {

void CommandQueue::push(int32_t command) {
  std::lock_guard<std::mutex> guard(lock_);
  queue_.push_back(command);
}

std::optional<int32_t> CommandQueue::pop() {
  std::lock_guard<std::mutex> guard(lock_);
  if (queue_.empty()) return std::nullopt;
  int32_t command = queue_.front();
  queue_.pop_front();
  return command;
}

UpdateManager::UpdateManager(bool checkMode, std::string baseAddress, Hooks hooks)
    : checkMode_(checkMode), baseAddress_(std::move(baseAddress)), hooks_(std::move(hooks)) {}

void UpdateManager::startManager() {
  // Another updater on this folder (of another session): nothing here is touched, and
  // the run ends as after a failed check. A start waits only while the other swaps: the
  // cashier never starts amid a swap, nor behind a download.
  const bool locked = lockProgramFolder(lockWaitMs(), checkMode_ ? LockWait::Always : LockWait::WhileSwapping);
  if (locked) recoverInterruptedSwap();
  if (!getLocalInfo(local_, lm::suite::kInstalledManifest)) debugLog("getLocalInfo failed\r\n");
  if (locked) repairVersionRecord(local_.version);
  std::thread([this] {
    lm::prepareThreadForCrashes();
    commandLoop();
  }).detach();
  if (!locked) {
    if (!checkMode_) pushCommand(kRunMain);
    pushCommand(kQuit);
    return;
  }
  if (!checkMode_) {
    checkLocalUpdate();
    return;
  }
  if (onlineUpdateCheck()) {
    pushCommand(kStartUpdate);
  } else {
    debugLog("onlineUpdateCheck no update\r\n");
    pushCommand(kQuit);
  }
}

bool UpdateManager::newer(const UpdateInfo& online) const {
  std::array<int32_t, 4> a{}, b{};
  splitVersion(online.version, a);
  splitVersion(local_.version, b);
  return a > b;
}

bool UpdateManager::onlineUpdateCheck() {
  online_.clear();
  // A release this run could not install whole is not even fetched: nothing changes.
  const auto mayStore = [this](const UpdateInfo& online) {
    return !newer(online) || !refuseUnchangeableFolder(online, local_);
  };
  if (!requestUpdateXml(baseAddress_, local_.version, mayStore)) return false;
  if (!getLocalInfo(online_, lm::suite::kFetchedManifest)) return false;
  return compareVersion(online_.version, local_.version) > 0;
}

void UpdateManager::checkLocalUpdate() {
  if (!getLocalInfo(online_, lm::suite::kFetchedManifest) || compareVersion(online_.version, local_.version) <= 0 ||
      refuseUnchangeableFolder(online_, local_)) {
    pushCommand(kRunMain);
    pushCommand(kQuit);
    return;
  }
  if (online_.type == 1) {
    pushCommand(kRunMain);
    pushCommand(kStartUpdate);
    return;
  }
  UpdateWindowPort* window = hooks_.openWindow ? hooks_.openWindow(*this, online_, local_.version) : nullptr;
  {
    std::lock_guard<std::mutex> guard(windowLock_);
    window_ = window;
    if (window_ != nullptr && pendingResult_) window_->postResult(*pendingResult_);
    pendingResult_.reset();
  }
  if (window == nullptr) {
    // Without a window nobody could ever start or end the run.
    debugLog("update window could not be opened\r\n");
    pushCommand(kRunMain);
    pushCommand(kQuit);
  }
}

UpdateWindowPort* UpdateManager::window() const {
  std::lock_guard<std::mutex> guard(windowLock_);
  return window_;
}

bool UpdateManager::runOneCommand() {
  std::optional<int32_t> command = commands_.pop();
  if (command) executeCommand(*command);
  return command.has_value();
}

void UpdateManager::commandLoop() {
  while (running_) {
    runOneCommand();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void UpdateManager::executeCommand(int32_t command) {
  switch (command) {
    case kStartUpdate:
      std::thread([this] {
        lm::prepareThreadForCrashes();
        updateFiles();
      }).detach();
      break;
    case kRunMain:
      excuteMain();
      break;
    case kQuit:
      Quit();
      break;
    default:
      break;
  }
}

std::string cashierPath(const UpdateInfo& installed) {
  if (installed.mainexe.name.empty()) return "lmtill";
  std::string relative = normalizeSeparators(installed.mainexe.path + installed.mainexe.name);
  while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
  return relative;
}

std::string UpdateManager::mainProgramPath() const {
  // The manifest comes from outside: the program must lie inside the program folder.
  return lm::confinedPath(cashierPath(local_));
}

bool UpdateManager::excuteMain() {
  debugLog("call excuteMain\r\n");
  const std::string path = mainProgramPath();
  // A run of root's starts only a program that no other user owns or can change.
  if (!path.empty() && !mayStartProgram(cashierPath(local_))) {
    markRunFailed();
    return false;
  }
  return runProgram(path);
}

void UpdateManager::Quit() {
  debugLog("CUpdateManager::Quit");
  running_ = false;
  local_.items.clear();
  if (hooks_.quit) hooks_.quit();
}

void UpdateManager::finishUpdate(bool succeeded) {
  if (checkMode_) {
    debugLog("eMainStart quit");
    pushCommand(kQuit);
  } else if (online_.type == 1) {
    pushCommand(kQuit);
  } else {
    std::lock_guard<std::mutex> guard(windowLock_);
    int32_t result = succeeded ? kUpdateSucceeded : kUpdateFailed;
    if (window_ != nullptr) {
      window_->postResult(result);
    } else {
      pendingResult_ = result;
    }
  }
}

void UpdateManager::updateFiles() {
  debugLog("start Updating...\r\n");
  debugLog("update file numer: %d", static_cast<int>(online_.items.size()));
  // A file listed twice is fetched and swapped once, by its first entry: a second swap
  // of the same file would delete the backup the first one made.
  const LocalIndex localIndex(local_);
  for (const UpdateItem& item : distinctItems(online_)) {
    ItemPaths paths;
    if (!itemPaths(item, paths)) {
      debugLog("refused file %s%s: outside the program folder or below a linked folder\r\n", item.path.c_str(), item.name.c_str());
      finishUpdate(false);
      return;
    }
    if (isSameLocalHashCode(localIndex, item.name, item.path, item.md5)) {
      addDownloadedBytes(static_cast<double>(static_cast<uint32_t>(item.size)));
      continue;
    }
    if (!downloadItem(online_.url, item, paths)) {
      finishUpdate(false);
      return;
    }
  }
  debugLog("download finish...");
  bool swap = !checkMode_ || online_.type == 1;
  bool succeeded = true;
  if (swap) {
    succeeded = applyRelease(online_, local_);
  }
  finishUpdate(succeeded);
}

bool runProgram(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) {
    debugLog("access program %s failed\r\n", path.c_str());
    return false;
  }
  // In a session of its own, so the cashier outlives the updater and its terminal or group.
  // The cashier of a run that root started for the folder's owner gets none of root's
  // descriptors: "/dev/null" as 0 to 2 (and no other, as every start).
  const int rc = lm::startProgram(path, {}, {}, switchedFromRoot() ? lm::Stdio::Null : lm::Stdio::Inherit);
  if (rc != 0) {
    debugLog("ShellExecute failed %d\r\n", rc);
    return false;
  }
  return true;
}

}  // namespace lm::update
