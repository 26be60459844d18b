#include "common/code_page.h"

#include <gtest/gtest.h>

namespace {

const std::string kShouYinUtf8 = "\xE6\x94\xB6\xE9\x93\xB6";  // 收银
const std::string kShouYinGbk = "\xCA\xD5\xD2\xF8";

TEST(CodePage, GbkAndUtf8RoundTrip) {
  EXPECT_EQ(lm::ansiToUtf8(kShouYinGbk), kShouYinUtf8);
  EXPECT_EQ(lm::utf8ToAnsi(kShouYinUtf8), kShouYinGbk);
  EXPECT_EQ(lm::ansiToWide(kShouYinGbk), u"收银");
  EXPECT_EQ(lm::wideToAnsi(u"收银"), kShouYinGbk);
}

TEST(CodePage, AsciiEmptyAndZeroByte) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"hello, till 123", "hello, till 123"},
      {"", ""},
      {std::string("ab\0cd", 5), "ab"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lm::utf8ToAnsi(c.in), c.out);
    EXPECT_EQ(lm::ansiToUtf8(c.in), c.out);
  }
}

TEST(CodePage, MalformedAndUnmappableInput) {
  // A lone continuation byte and a truncated sequence become replacement characters,
  // which GBK lacks, so they arrive as '?'; the rest converts normally.
  EXPECT_EQ(lm::utf8ToAnsi("a\x80" "b"), "a?b");
  EXPECT_EQ(lm::utf8ToAnsi("x\xE6\x94"), "x?");
  EXPECT_EQ(lm::utf8ToAnsi("\xF0\x9F\x98\x80"), "?");  // emoji: not in GBK
  // A GBK lead byte with nothing after it.
  EXPECT_EQ(lm::ansiToUtf8("a\xCA"), "a\xEF\xBF\xBD");
}

TEST(CodePage, WideToAnsiBuffer) {
  const char16_t* text = u"-debug";
  ASSERT_EQ(lm::wideToAnsiLength(text), 7u);
  char buf[7];
  ASSERT_EQ(lm::wideToAnsiBuffer(text, buf, sizeof buf), 7u);
  EXPECT_EQ(std::string(buf, 7), std::string("-debug\0", 7));
  char small[6];
  EXPECT_EQ(lm::wideToAnsiBuffer(text, small, sizeof small), 0u);
  char cn[5];
  ASSERT_EQ(lm::wideToAnsiBuffer(u"收银", cn, sizeof cn), 5u);
  EXPECT_EQ(std::string(cn), kShouYinGbk);
}

}  // namespace
