// Update manager: decides once per start what the updater does and carries it out
// through a queue of integer commands that one command thread runs, one per 100 ms.
//   0  start an update thread (download, verify, swap)
//   3  start the cashier program
//   4  quit (exit code 0)
#pragma once
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "update/manifest.h"

namespace lm::update {

enum UpdateCommand : int32_t { kStartUpdate = 0, kRunMain = 3, kQuit = 4 };
enum UpdateResult : int32_t { kUpdateSucceeded = 1, kUpdateFailed = 2 };

// First in, first out, under its own lock.
class CommandQueue {
 public:
  void push(int32_t command);
  std::optional<int32_t> pop();

 private:
  std::mutex lock_;
  std::deque<int32_t> queue_;
};

// What the manager needs of the update window (implemented by the GTK window).
class UpdateWindowPort {
 public:
  virtual ~UpdateWindowPort() = default;
  virtual void postResult(int32_t result) = 0;
};

class UpdateManager {
 public:
  struct Hooks {
    // Opens the update window on the main thread; null when it cannot be built.
    std::function<UpdateWindowPort*(UpdateManager&, const UpdateInfo& online, const std::string& localVersion)>
        openWindow;
    // Ends the process with exit code 0 (called on the command thread).
    std::function<void()> quit;
  };

  // baseAddress: the web service's base address, ending with "/".
  UpdateManager(bool checkMode, std::string baseAddress, Hooks hooks);

  // Loads the local record, starts the command thread and makes the first decision.
  void startManager();
  void pushCommand(int32_t command) { commands_.push(command); }

  bool checkMode() const { return checkMode_; }
  const UpdateInfo& localRecord() const { return local_; }
  const UpdateInfo& onlineRecord() const { return online_; }
  UpdateWindowPort* window() const;

  // Pieces of the work, public for the tests.
  bool onlineUpdateCheck();
  void checkLocalUpdate();
  void executeCommand(int32_t command);
  bool excuteMain();
  void updateFiles();
  // Path of the cashier program: mainexe of the local record, or "lmtill".
  std::string mainProgramPath() const;
  // One pass of the command loop: takes and runs at most one command.
  bool runOneCommand();

 private:
  void commandLoop();
  // online's version is above the installed one's (compareVersion's rule, not logged).
  bool newer(const UpdateInfo& online) const;
  void Quit();
  void finishUpdate(bool succeeded);

  bool checkMode_;
  std::string baseAddress_;
  Hooks hooks_;
  // The window starts the update while it is being opened, so the update thread can
  // finish before the window is stored: its result then waits here for the window.
  mutable std::mutex windowLock_;
  UpdateWindowPort* window_ = nullptr;
  std::optional<int32_t> pendingResult_;
  UpdateInfo local_;
  UpdateInfo online_;
  CommandQueue commands_;
  std::atomic<bool> running_{true};
};

// Starts the program at path (an existing file) without waiting for it.
bool runProgram(const std::string& path);

// The cashier of an installed release, relative to the program folder ("/"-separated):
// its mainexe, else "lmtill". Not yet confined (lm::confinedPath refuses what leaves the
// folder).
std::string cashierPath(const UpdateInfo& installed);

}  // namespace lm::update
