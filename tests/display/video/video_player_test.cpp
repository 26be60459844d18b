// The player in a GTK window under X: what reaches the screen, the play/stop states and
// the pace, read back from the X server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "screen_colours.h"
#include "test_process.h"
#include "test_videos.h"
#include "x11_probe.h"

namespace lm::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class VideoPlayerWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    fifo_ = dir_ / "commands";
    ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
    host_ = Process({LM_PLAYER_HOST, fifo_});
    ASSERT_TRUE(waitForOutput("ready", milliseconds(10000))) << host_.stderrText();
    ASSERT_TRUE(waitUntil([&] { return !probe_.findByTitle("player").empty(); }, milliseconds(5000)));
    window_ = probe_.findByTitle("player").front();
  }

  void send(const std::string& line) {
    std::ofstream(fifo_) << line << "\n" << std::flush;
  }
  bool waitForOutput(const std::string& text, milliseconds timeout) {
    return waitUntil([&] { return host_.stdoutText().find(text) != std::string::npos; }, timeout, milliseconds(20));
  }
  // Plays and answers the host's result ("play 1", ...).
  std::string show(const std::string& path) {
    const std::size_t before = host_.stdoutText().size();
    send("show " + path);
    std::string reply;
    waitUntil(
        [&] {
          // The decoder's own texts share the host's stdout.
          const std::string out = "\n" + host_.stdoutText().substr(before);
          const std::size_t start = out.find("\nplay ");
          const std::size_t nl = start == std::string::npos ? start : out.find('\n', start + 1);
          if (nl == std::string::npos) return false;
          reply = out.substr(start + 1, nl - start - 1);
          return true;
        },
        milliseconds(10000), milliseconds(10));
    return reply;
  }
  bool viewable() { return probe_.viewable(window_); }
  X11Probe::Rect area() { return probe_.geometry(window_); }
  // The colour at (x, y) of the player's client area.
  char at(int x, int y) {
    const X11Probe::Rect r = area();
    return screen_.at(r.x + x, r.y + y);
  }
  bool waitForColour(int x, int y, char colour, milliseconds timeout) {
    return waitUntil([&] { return at(x, y) == colour; }, timeout, milliseconds(10));
  }
  // The column of colours at x over the rows given.
  std::string column(int x, std::initializer_list<int> rows) {
    std::string out;
    for (int y : rows) out += at(x, y);
    return out;
  }

  TempDir dir_{"lmplayer"};
  std::string fifo_;
  Process host_;
  X11Probe probe_;
  ScreenColours screen_;
  Window window_ = 0;
};

TEST_F(VideoPlayerWindow, WideVideoSpansTheWidthCentredAndItsLastPictureStays) {
  const std::string video = testVideo("redblue_1080p.mp4");
  ASSERT_FALSE(video.empty());
  EXPECT_FALSE(viewable());
  ASSERT_EQ(show(video), "play 1");
  EXPECT_TRUE(waitUntil([&] { return viewable(); }, milliseconds(3000)));
  ASSERT_EQ(area().width, 1024);
  ASSERT_EQ(area().height, 708);
  // 1920 x 1080 in 1024 x 708: 1024 x 576 at y 66, black above and below.
  ASSERT_TRUE(waitForColour(512, 300, 'r', milliseconds(3000)));
  const std::initializer_list<int> rows = {0, 65, 66, 354, 641, 642, 707};
  EXPECT_EQ(column(512, rows), "kkrrrkk");
  EXPECT_EQ(column(0, rows), "kkrrrkk");
  EXPECT_EQ(column(1023, rows), "kkrrrkk");
  ASSERT_TRUE(waitForColour(512, 300, 'b', milliseconds(3000)));
  EXPECT_EQ(column(512, rows), "kkbbbkk");
  // After the end (2 s in all) the last picture stays, and a second show is still ignored.
  std::this_thread::sleep_for(milliseconds(1500));
  EXPECT_EQ(column(512, rows), "kkbbbkk");
  EXPECT_EQ(show(video), "play 0");
  EXPECT_TRUE(viewable());
}

TEST_F(VideoPlayerWindow, SecondShowIgnoredCloseHidesMissingFileStaysHidden) {
  const std::string wide = testVideo("redblue_1080p.mp4");
  const std::string tall = testVideo("portrait.mp4");
  ASSERT_FALSE(wide.empty());
  ASSERT_FALSE(tall.empty());
  ASSERT_EQ(show(wide), "play 1");
  ASSERT_TRUE(waitForColour(512, 300, 'r', milliseconds(3000)));
  EXPECT_EQ(show(tall), "play 0");
  EXPECT_EQ(at(512, 10), 'k') << "the wide video still plays";

  send("close");
  ASSERT_TRUE(waitForOutput("closed", milliseconds(5000)));
  EXPECT_TRUE(waitUntil([&] { return !viewable(); }, milliseconds(3000)));

  EXPECT_EQ(show(dir_ / "missing.mp4"), "play -1");
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_FALSE(viewable());

  // 1080 x 1920 in 1024 x 708: 1024 x 1820 at y -526, cut at both edges.
  ASSERT_EQ(show(tall), "play 1");
  EXPECT_TRUE(waitUntil([&] { return viewable(); }, milliseconds(3000)));
  ASSERT_TRUE(waitForColour(512, 354, 'r', milliseconds(3000)));
  EXPECT_EQ(column(512, {0, 354, 707}), "rrr");
  EXPECT_EQ(column(0, {0, 354, 707}), "rrr");
}

TEST_F(VideoPlayerWindow, QuitWhilePlayingEndsWithZero) {
  const std::string video = testVideo("redblue_1080p.mp4");
  ASSERT_FALSE(video.empty());
  ASSERT_EQ(show(video), "play 1");
  ASSERT_TRUE(waitForColour(512, 300, 'r', milliseconds(3000)));
  send("quit");
  EXPECT_EQ(host_.wait(milliseconds(5000)), 0);
}

TEST_F(VideoPlayerWindow, TwentyFiveFramesASecondKeepTheirPace) {
  // 50 pictures at 25 per second: 49 intervals of 40 ms (41 once the rate is measured).
  const std::string video = testVideo("pacing.mp4");
  ASSERT_FALSE(video.empty());
  ASSERT_EQ(show(video), "play 1");
  Clock::time_point first{}, last{};
  waitUntil(
      [&] {
        const char c = at(512, 354);
        if (c == 'r' && first == Clock::time_point{}) first = Clock::now();
        if (c == 'b') last = Clock::now();
        return c == 'b';
      },
      milliseconds(8000), milliseconds(2));
  ASSERT_NE(first, Clock::time_point{}) << "the first picture was not seen";
  ASSERT_NE(last, Clock::time_point{}) << "the last picture was not seen";
  const auto took = std::chrono::duration_cast<milliseconds>(last - first).count();
  EXPECT_GT(took, 1500);
  EXPECT_LT(took, 3000);
  RecordProperty("first_to_last_ms", static_cast<int>(took));
  std::printf("first to last picture: %lld ms\n", static_cast<long long>(took));
}

}  // namespace
}  // namespace lm::test
