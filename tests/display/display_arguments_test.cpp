/*
 * Runs tables of cases through three steps: command-line words to a debug flag and size, a size to
 * frame and player rectangles on a monitor, and text to a JavaScript call. The tests share no
 * state. Their checks are non-fatal, so one failing case does not hide those after it.
 */
#include "display/display_arguments.h"

#include <gtest/gtest.h>

#include <climits>

#include "display/display_layout.h"
#include "display/message_script.h"

namespace lm::display {
namespace {

// Sizes are read by position, width then height, and a missing one keeps 1024 or 768. Numbers
// beyond int saturate at its limits.
TEST(DisplayArguments, DebugFlagAndWindowSize) {
  struct Case {
    std::vector<std::string> args;
    bool debug;
    int width, height;
  } cases[] = {
      {{"Vitrine"}, false, 1024, 768},
      {{"Vitrine", "-debug"}, true, 1024, 768},
      {{"Vitrine", "-debug", "800", "600"}, true, 800, 600},
      {{"Vitrine", "x", "800", "600"}, false, 800, 600},  // read whatever the first is
      {{"Vitrine", "-debug", "abc"}, true, 0, 768},       // no digits give 0
      {{"Vitrine", "-Debug", "1366", "768"}, false, 1366, 768},
      {{"Vitrine", "-debug", "  +640px", "-5", "extra"}, true, 640, -5},
      {{"Vitrine", "-debug", "99999999999", "-99999999999"}, true, 2147483647, -2147483647 - 1},
  };
  for (const Case& c : cases) {
    DisplayArguments a = readDisplayArguments(c.args);
    EXPECT_EQ(a.debugMode, c.debug) << c.args.size();
    EXPECT_EQ(a.width, c.width) << c.args.size();
    EXPECT_EQ(a.height, c.height) << c.args.size();
  }
}

TEST(DisplayLayout, DebugFrameBoundedToThePrimaryMonitorAndPlayerBelowItsStrip) {
  const lm::MonitorRect primary{0, 0, 1920, 1080, true};
  struct Case {
    int width, height;
    // For 1024 x 768 the frame starts at 960 - 512 = 448, 540 - 384 = 156; the player starts 60
    // lower and is 60 shorter. At 1366 x 768 it keeps the frame's top and height but is 1024 wide.
    lm::Rect frame, player;
  } cases[] = {
      {1024, 768, {448, 156, 1024, 768}, {448, 216, 1024, 708}},
      {1366, 768, {277, 156, 1366, 768}, {277, 156, 1024, 768}},
      {2560, 1440, {0, 0, 1920, 1080}, {0, 60, 1920, 1020}},
      {99999, 99999, {0, 0, 1920, 1080}, {0, 60, 1920, 1020}},
      {INT_MAX, INT_MAX, {0, 0, 1920, 1080}, {0, 60, 1920, 1020}},
      {INT_MIN, INT_MIN, {960, 540, 1, 1}, {960, 600, 1, 1}},
      {0, 40, {960, 520, 1, 40}, {960, 580, 1, 1}},
  };
  for (const Case& c : cases) {
    // Sizes are clamped to 1 up to the monitor's before centring; halving separately puts width 1
    // at 960 - 0, not 1919 / 2 = 959.
    const lm::Rect frame = debugFrameRect(c.width, c.height, primary);
    EXPECT_EQ(frame, c.frame) << c.width << " x " << c.height;
    EXPECT_EQ(playerRect(frame, frame.width), c.player) << c.width << " x " << c.height;
  }
  // A frame at the edge of the coordinates saturates.
  const lm::Rect far{0, INT_MAX - 10, 100, INT_MIN + 5};
  // Adding 60 to this y, or taking it from this height, would overflow int.
  const lm::Rect player = playerRect(far, 100);
  EXPECT_EQ(player.y, INT_MAX);
  EXPECT_EQ(player.height, 1);
}

TEST(MessageScript, StringLiteralEscaping) {
  struct Case {
    // The expected literal includes its surrounding quotes.
    std::string text, literal;
  } cases[] = {
      {"abc", R"("abc")"},
      {"", R"("")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\ads\\a.mp4", R"("C:\\ads\\a.mp4")"},
      {"a\nb\r\n", R"("a\nb\r\n")"},
      {"tab\tbell\x07", R"("tab\u0009bell\u0007")"},
      {"\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")"},
      {"\xE2\x80\xA6", "\"\xE2\x80\xA6\""},  // other characters stand as they are
      {"合计：12.50元", "\"合计：12.50元\""},
      {"</script>", R"("</script>")"},
  };
  for (const Case& c : cases) EXPECT_EQ(javaScriptStringLiteral(c.text), c.literal) << c.text;
  EXPECT_EQ(handleMessageScript("abc"), R"(window.HandleMessage("abc"))");
}

}  // namespace
}  // namespace lm::display
