// sendOutMessage against a real receiver window titled "ad" in another process.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/copy_data.h"
#include "shell/machine_functions.h"
#include "x11_test_support.h"

namespace {

using lm::test::PlainWindow;
using lm::test::ReceiverProbe;
using lm::test::TempDir;

// Typed like the answer of sendOutMessage, so a comparison checks which alternative is held as
// well as its value.
std::variant<bool, std::string> answerTrue{true};
std::variant<bool, std::string> answerFalse{false};

TEST(SendOutMessageX11, CustomerDisplayGetsTheWholeText) {
  TempDir dir;
  ReceiverProbe display(dir);
  ASSERT_TRUE(display.ready);
  std::string chinese;
  for (int i = 0; i < 170; ++i) chinese += "中";
  // Texts of 511 and 510 bytes test the upper limit; the third adds a line break and quotes, which
  // must arrive unchanged.
  const std::vector<std::string> texts = {std::string(511, 'a'), chinese, "总计 ¥12.50\n\"谢谢\""};
  for (const auto& text : texts) EXPECT_EQ(lm::sendOutMessage(text), answerTrue);
  EXPECT_EQ(display.texts(), texts);
  EXPECT_TRUE(std::holds_alternative<std::string>(lm::sendOutMessage(std::string(512, 'a'))));
  // The refused text must not have reached the display, so the count stays the same.
  EXPECT_EQ(display.texts().size(), texts.size());
}

TEST(SendOutMessageX11, NoDisplayWindowOrAHungOneAnswersFalse) {
  EXPECT_EQ(lm::sendOutMessage("hello"), answerFalse);
  PlainWindow hung("ad");
  // State 1 is NormalState: the window is managed and can be found by its title before the text is
  // sent.
  ASSERT_TRUE(lm::test::waitFor([&] { return hung.wmState() == 1; }));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(lm::sendOutMessage("hello"), answerFalse);
  // The window doesn't reply, so the call has to give up by itself; the extra second allows for a
  // slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            lm::kCopyDataReplyTimeout + std::chrono::milliseconds(1000));
}

}  // namespace
