/*
 * Drives the update window's state model without a display. A fixture builds the model with a
 * release, a local version and a callback that records the codes it pushes, then starts it with a
 * fixed clock. The tests send keys, clicks, close requests and ticks, and compare texts, buttons
 * and state with the recorded codes, whose order matters. Nothing runs by itself here: a posted
 * result changes the state only once a test calls resultTick.
 */
#include "update/update_window_model.h"

#include <gtest/gtest.h>

#include "update/update_manager.h"

using namespace lm::update;
using Model = UpdateWindowModel;

namespace {
// The vector is declared before the model so that it exists when the model first pushes and
// outlives it on destruction. The callback holds this, so a Fixture must not be copied or moved.
struct Fixture {
  std::vector<int32_t> pushed;
  Model model;
  explicit Fixture(int type, std::string local = "1.0.0.1", UpdateInfo release = {})
      : model(withType(std::move(release), type), std::move(local), [this](int32_t c) { pushed.push_back(c); }) {
    // A tm counts years from 1900 and months from 0, so these values mean 2017-12-05 09:07.
    std::tm now{};
    now.tm_year = 117;
    now.tm_mon = 11;
    now.tm_mday = 5;
    now.tm_hour = 9;
    now.tm_min = 7;
    model.initWindow(now);
  }
  // Fills in only what a test left out. The default total gives a progress range of 4096000 / 1024
  // = 4000.
  static UpdateInfo withType(UpdateInfo r, int type) {
    r.type = type;
    if (r.version.empty()) r.version = "1.0.1.0";
    if (r.totalSize == 0) r.totalSize = 4096000;
    return r;
  }
};
}  // namespace

TEST(UpdateWindowModel, TextsOfTheRelease) {
  UpdateInfo r;
  // The doubled backslashes put the four characters \r\n into the text, not a real line break. The
  // model has to split there and write real breaks itself.
  r.updateReassons = "one\\r\\ntwo";
  r.solveProblems = "fixed\\r\\n";
  Fixture f(3, "1.0.0.1", r);
  EXPECT_EQ(f.model.timeText(), "更新时间: 2017-12-05 09:07");
  EXPECT_EQ(f.model.versionText(), "当前版本: 1.0.0.1  —  更新版本: 1.0.1.0");
  std::vector<Model::NoteLine> expected = {{true, "更新原因：\r\n"},   {false, "    one\r\n"}, {false, "    two\r\n"},
                                           {true, "修复问题：\r\n"},   {false, "    fixed\r\n"},
                                           {false, "    \r\n\r\n"}};
  ASSERT_EQ(f.model.notes().size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(f.model.notes()[i].heading, expected[i].heading) << i;
    EXPECT_EQ(f.model.notes()[i].text, expected[i].text) << i;
  }
  EXPECT_EQ(f.model.progressMax(), 4000);
  EXPECT_TRUE(f.pushed.empty());
}

TEST(UpdateWindowModel, VersionLabelWithoutLocalAndCut) {
  EXPECT_EQ(Model::versionLabel("", "2.0"), "更新版本: 2.0");
  EXPECT_EQ(Model::versionLabel("", ""), "");
  // "当前版本: " is 6 UTF-16 units: 253 of the 300 letters fit in 259.
  EXPECT_EQ(Model::versionLabel(std::string(300, 'v'), ""), "当前版本: " + std::string(253, 'v'));
  // 6 units of label, 250 digits, two spaces and the dash make 259, so the cut falls right after
  // the dash and the release version is lost.
  EXPECT_EQ(Model::versionLabel(std::string(250, '1'), "新"), "当前版本: " + std::string(250, '1') + "  —");
}

TEST(UpdateWindowModel, WaitingThenStartThenDone) {
  Fixture f(3);
  EXPECT_EQ(f.model.state(), Model::State::Waiting);
  f.model.keyDown(Model::kKeyReturn);
  f.model.keyDown(Model::kKeyReturn);  // second press: button disabled, nothing more
  f.model.keyDown(Model::kKeyEscape);
  EXPECT_EQ(f.pushed, (std::vector<int32_t>{kStartUpdate}));
  EXPECT_EQ(f.model.startButton().text, "Enter/更新完成");
  EXPECT_FALSE(f.model.startButton().enabled);
  EXPECT_FALSE(f.model.nextButton().enabled);
  EXPECT_TRUE(f.model.nextButton().visible);
  EXPECT_FALSE(f.model.closeRequest());  // never while files may be swapped
  f.model.progressTick(1536000);
  EXPECT_EQ(f.model.progressValue(), 1500);
  f.model.postResult(7);  // unknown codes are dropped
  f.model.postResult(kUpdateSucceeded);
  // A tick takes one posted code. The first uses up the unknown 7 and changes nothing; the second
  // takes the success and ends the update.
  EXPECT_FALSE(f.model.resultTick());
  EXPECT_EQ(f.model.state(), Model::State::Updating);
  EXPECT_TRUE(f.model.resultTick());
  EXPECT_EQ(f.model.state(), Model::State::Done);
  EXPECT_FALSE(f.model.timersRunning());
  // Success fills the bar to its maximum, although the last progress tick left it at 1500.
  EXPECT_EQ(f.model.progressValue(), 4000);
  EXPECT_TRUE(f.model.startButton().enabled);
  f.model.keyDown(Model::kKeyEscape);
  EXPECT_EQ(f.pushed, (std::vector<int32_t>{kStartUpdate, kRunMain, kQuit}));
}

TEST(UpdateWindowModel, FailureOffersToGoOn) {
  Fixture f(3);
  f.model.click("startbtn");
  f.model.postResult(kUpdateFailed);
  // The failure is posted but not yet taken, so progress still moves: 2048 / 1024 = 2. Once
  // resultTick has taken it, later ticks are ignored.
  f.model.progressTick(2048);
  EXPECT_TRUE(f.model.resultTick());
  EXPECT_EQ(f.model.state(), Model::State::Failed);
  EXPECT_EQ(f.model.startButton().text, "Enter/更新失败");
  EXPECT_EQ(f.model.notes().back().text, "    更新失败\r\n");
  EXPECT_EQ(f.model.progressValue(), 2);  // keeps its last value
  f.model.progressTick(99999999);
  EXPECT_EQ(f.model.progressValue(), 2);
  f.model.click("startbtn");
  EXPECT_EQ(f.pushed, (std::vector<int32_t>{kStartUpdate, kRunMain, kQuit}));
}

TEST(UpdateWindowModel, PutOffOrClose) {
  Fixture later(3);
  later.model.click("nextbtn");
  EXPECT_EQ(later.pushed, (std::vector<int32_t>{kRunMain, kQuit}));
  Fixture esc(3);
  esc.model.keyDown(Model::kKeyEscape);
  EXPECT_EQ(esc.pushed, (std::vector<int32_t>{kRunMain, kQuit}));
  Fixture closed(3);
  // Closing pushes kQuit alone, whereas putting the update off pushes kRunMain before it.
  EXPECT_TRUE(closed.model.closeRequest());
  EXPECT_EQ(closed.pushed, (std::vector<int32_t>{kQuit}));
  Fixture other(3);
  other.model.keyDown('A');
  EXPECT_TRUE(other.pushed.empty());
}

TEST(UpdateWindowModel, TypeTwoStartsAtOnce) {
  Fixture f(2);
  // For type 2 the start code is pushed while the fixture is being constructed, with no key or
  // click.
  EXPECT_EQ(f.pushed, (std::vector<int32_t>{kStartUpdate}));
  EXPECT_TRUE(f.model.startButtonMoved());
  EXPECT_FALSE(f.model.nextButton().visible);
  f.model.keyDown(Model::kKeyReturn);
  f.model.keyDown(Model::kKeyEscape);
  f.model.click("nextbtn");
  EXPECT_EQ(f.pushed.size(), 1u);
  f.model.postResult(kUpdateSucceeded);
  f.model.resultTick();
  EXPECT_TRUE(f.model.closeRequest());
  EXPECT_EQ(f.pushed, (std::vector<int32_t>{kStartUpdate, kQuit}));
}

TEST(UpdateWindowModel, HugeSizesClampTheProgress) {
  UpdateInfo release;
  for (int i = 0; i < 600; ++i) {
    release.items.push_back({"", "f" + std::to_string(i), "", -1});
    // The total is 600 * 4294967295 = 2576980377000 bytes, or about 2516582399 units of 1024. That
    // is beyond a signed 32-bit int, so the maximum is held at 2147483647.
    release.totalSize += 4294967295.0;
  }
  Fixture f(2, "1.0.0.1", release);
  EXPECT_EQ(f.model.progressMax(), 2147483647);
  f.model.progressTick(1e18);
  EXPECT_EQ(f.model.progressValue(), 2147483647);
  // -4096 / 1024 = -4 lies below the range, so the bar goes to 0.
  f.model.progressTick(-4096);
  EXPECT_EQ(f.model.progressValue(), 0);
  f.model.postResult(kUpdateSucceeded);
  EXPECT_TRUE(f.model.resultTick());
  EXPECT_EQ(f.model.progressValue(), 2147483647);
}
