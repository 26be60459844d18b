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

namespace {

// Texts between pages, the shell and the library: nothing is cut off, and what cannot be
// converted becomes U+FFFD, as a browser engine converts.
TEST(CodePage, LoneSurrogatesAndMalformedUtf8BecomeReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Wide {
    std::u16string in;
    std::string out;
  } wide[] = {
      {u"A\xD800" u"B", "A" + fffd + "B"},
      {u"A\xDC00" u"B", "A" + fffd + "B"},
      {u"\xD800", fffd},
      {u"\xD800\xD800\xDC00", fffd + "\xF0\x90\x80\x80"},
      {u"\xDBFF\xDFFF", "\xF4\x8F\xBF\xBF"},
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
      {u"收银", "收银"},
  };
  for (const auto& c : wide) EXPECT_EQ(lm::wideToUtf8(c.in), c.out);
  struct Narrow {
    std::string in;
    std::string out;
  } narrow[] = {
      {"\xCA\xD5\xD2\xF8X", fffd + fffd + fffd + fffd + "X"},  // GBK bytes of 收银
      {"a\xE6\x94" "b", "a" + fffd + "b"},                         // cut sequence
      {"\xED\xA0\x80", fffd + fffd + fffd},                      // encoded surrogate
      {"\xC0\xAF", fffd + fffd},                                  // overlong
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},          // beyond U+10FFFF
      {std::string("x\0y", 3), std::string("x\0y", 3)},
      {"收银 ok", "收银 ok"},
  };
  for (const auto& c : narrow) {
    EXPECT_EQ(lm::repairUtf8(c.in), c.out) << c.in;
    EXPECT_EQ(lm::wideToUtf8(lm::utf8ToWide(c.in)), c.out) << c.in;
  }
}

}  // namespace
