/*
 * Holds the state behind the update window without touching GTK: texts, button states, progress
 * and whether the timers should run. startUpdate moves it to updating, and resultTick takes it to
 * done or failed once a result has been posted. Commands leave through push_, and the window reads
 * the new state back afterwards.
 */
#include "update/update_window_model.h"

#include "update/update_manager.h"
#include "update/update_utils.h"

namespace lm::update {

UpdateWindowModel::UpdateWindowModel(UpdateInfo release, std::string localVersion, std::function<void(int32_t)> push)
    : release_(std::move(release)), localVersion_(std::move(localVersion)), push_(std::move(push)) {}

std::string UpdateWindowModel::versionLabel(const std::string& local, const std::string& online) {
  std::string text;
  if (!local.empty()) text += "当前版本: " + local + "  —  ";
  if (!online.empty()) text += "更新版本: " + online;
  // Cut at 259 UTF-16 units, never inside a character.
  size_t units = 0, i = 0;
  // The lead byte gives the length: 0xE5 >> 4 is 14, so three bytes and one unit. Four-byte
  // characters count two units, so at 258 units one of them no longer fits.
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    size_t need = len == 4 ? 2 : 1;
    if (units + need > 259 || i + len > text.size()) break;
    units += need;
    i += len;
  }
  text.resize(i);
  return text;
}

std::vector<std::string> UpdateWindowModel::splitEscapedLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // The separator is four literal characters: in a\r\nb it is found at 1 and the next piece starts
  // at 5. Text without it, even empty, gives one line.
  for (size_t at = text.find("\\r\\n"); at != std::string::npos; at = text.find("\\r\\n", start)) {
    lines.push_back(text.substr(start, at - start));
    start = at + 4;
  }
  lines.push_back(text.substr(start));
  return lines;
}

void UpdateWindowModel::appendLines(const std::string& text) {
  for (const std::string& line : splitEscapedLines(text)) notes_.push_back({false, "    " + line + "\r\n"});
}

void UpdateWindowModel::initWindow(const std::tm& now) {
  char stamp[64] = {};
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M", &now);
  timeText_ = std::string("更新时间: ") + stamp;
  versionText_ = versionLabel(localVersion_, release_.version);
  const std::pair<const std::string*, const char*> sections[] = {
      {&release_.updateReassons, "更新原因：\r\n"},
      {&release_.updateFunctions, "新增功能：\r\n"},
      {&release_.solveProblems, "修复问题：\r\n"}};
  for (const auto& [note, heading] : sections) {
    if (note->empty()) continue;
    std::string text = *note;
    // The last piece is then a real line break instead of an empty string, which leaves an extra
    // blank line below the section.
    if (endsWithEscapedNewline(text)) text += "\r\n";
    notes_.push_back({true, heading});
    appendLines(text);
  }
  // Same unit as progressTick: 5242880 bytes give 5120.
  progressMax_ = clampToProgress(release_.totalSize / 1024);
  progressValue_ = 0;
  if (release_.type == 2) startUpdate();
}

// updating_ stays true after the result, so Enter and the start button then mean run and quit.
void UpdateWindowModel::startUpdate() {
  start_.text = "Enter/更新完成";
  start_.enabled = false;
  next_.enabled = false;
  if (release_.type == 2) {
    startMoved_ = true;
    next_.visible = false;
  }
  updating_ = true;
  state_ = State::Updating;
  timers_ = true;
  push_(kStartUpdate);
}

void UpdateWindowModel::runMainAndQuit() {
  push_(kRunMain);
  push_(kQuit);
}

void UpdateWindowModel::keyDown(int key) {
  if (key == kKeyReturn) {
    if (!updating_) {
      startUpdate();
    } else if (start_.enabled) {
      runMainAndQuit();
    }
  } else if (key == kKeyEscape) {
    if (!updating_ || start_.enabled) runMainAndQuit();
  }
}

void UpdateWindowModel::click(const std::string& name) {
  if (name == "startbtn" && start_.enabled) {
    if (updating_) {
      runMainAndQuit();
    } else {
      startUpdate();
    }
  } else if (name == "nextbtn" && next_.enabled && next_.visible) {
    runMainAndQuit();
  }
}

bool UpdateWindowModel::closeRequest() {
  debugLog("WM_CLOSE message\r\n");
  // Outside an update, closing pushes kQuit alone, without kRunMain.
  if (state_ == State::Updating) return false;
  push_(kQuit);
  return true;
}

void UpdateWindowModel::progressTick(double downloadedBytes) {
  if (timers_) progressValue_ = clampToProgress(downloadedBytes / 1024);
}

// The lock lets another thread post; it guards just the queue, not the other fields.
void UpdateWindowModel::postResult(int32_t result) {
  std::lock_guard<std::mutex> guard(resultLock_);
  results_.push_back(result);
}

bool UpdateWindowModel::resultTick() {
  if (!timers_) return false;
  std::lock_guard<std::mutex> guard(resultLock_);
  if (results_.empty()) return false;
  int32_t result = results_.front();
  results_.pop_front();
  // One result is taken per call. Values other than these two are dropped and the timers keep
  // running.
  if (result == kUpdateSucceeded) {
    timers_ = false;
    // Fills the bar, since the last progress tick may have come before the final bytes.
    progressValue_ = clampToProgress(release_.totalSize / 1024);
    start_.enabled = true;
    state_ = State::Done;
  } else if (result == kUpdateFailed) {
    timers_ = false;
    appendLines("更新失败");
    start_.text = "Enter/更新失败";
    start_.enabled = true;
    state_ = State::Failed;
  } else {
    return false;
  }
  return true;
}

}  // namespace lm::update
