// State and decisions of the update window, without toolkit code: what the labels,
// notes, progress bar and buttons show, and which commands keys, clicks, timers,
// results and close requests queue. The GTK view renders it after every event.
#pragma once
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "update/manifest.h"

namespace lm::update {

class UpdateWindowModel {
 public:
  enum class State { Waiting, Updating, Done, Failed };
  struct Button {
    std::string text;
    bool enabled = true;
    bool visible = true;
  };
  struct NoteLine {
    bool heading;      // heading format (bold) or body format
    std::string text;  // ends with "\r\n"
  };
  static constexpr int kKeyReturn = 13;
  static constexpr int kKeyEscape = 27;

  // push queues a command for the manager's command thread.
  UpdateWindowModel(UpdateInfo release, std::string localVersion, std::function<void(int32_t)> push);

  // Fills the texts (showReleaseInfo); with release type 2 the update starts at once.
  void initWindow(const std::tm& now);

  void keyDown(int key);
  void click(const std::string& name);
  // A close request: true when the window may close (command 4 is then queued);
  // refused while the update thread works, since ending then could cut a swap short.
  bool closeRequest();
  // Timer 101: the progress value from the bytes done.
  void progressTick(double downloadedBytes);
  // Timer 102: takes at most one result; true when one was handled.
  bool resultTick();
  // Called by the update thread.
  void postResult(int32_t result);

  State state() const { return state_; }
  bool updating() const { return updating_; }
  bool timersRunning() const { return timers_; }
  bool startButtonMoved() const { return startMoved_; }
  const std::string& timeText() const { return timeText_; }
  const std::string& versionText() const { return versionText_; }  // empty: keep the skin's
  const std::vector<NoteLine>& notes() const { return notes_; }
  int progressMax() const { return progressMax_; }
  int progressValue() const { return progressValue_; }
  const Button& startButton() const { return start_; }
  const Button& nextButton() const { return next_; }

  // Version label text, cut to 259 UTF-16 units on a character boundary.
  static std::string versionLabel(const std::string& local, const std::string& online);
  // Body lines of a note: split at every "\r\n" escape (four characters).
  static std::vector<std::string> splitEscapedLines(const std::string& text);

 private:
  void startUpdate();
  void runMainAndQuit();
  void appendLines(const std::string& text);

  UpdateInfo release_;
  std::string localVersion_;
  std::function<void(int32_t)> push_;
  std::mutex resultLock_;
  std::deque<int32_t> results_;
  State state_ = State::Waiting;
  bool updating_ = false;
  bool timers_ = false;
  bool startMoved_ = false;
  std::string timeText_, versionText_;
  std::vector<NoteLine> notes_;
  int progressMax_ = 0, progressValue_ = 0;
  Button start_{"Enter/立即更新"}, next_{"Esc/下次再说"};
};

}  // namespace lm::update
