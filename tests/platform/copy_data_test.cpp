// Message rules of the copy-data channel: the sender's buffer and the receiver's reading.
#include "platform/copy_data.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// n counts pieces, not bytes: "中" takes three bytes in UTF-8, so 170 of them make 510 bytes.
std::string repeat(const std::string& piece, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += piece;
  return s;
}

// The limit is on bytes, not characters. 511 is the longest text accepted, and the bytes after a
// shorter text must be zero so that the reader finds its end.
TEST(CopyDataBuffer, TextsUpTo511BytesFillTheStartAndZeroTheRest) {
  const std::string cases[] = {"a", "abc", repeat("x", 511), repeat("中", 170) /* 510 bytes */,
                               "say \"hi\"\\\n\r"};
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.size());
    const auto buffer = lm::makeCopyDataBuffer(text);
    ASSERT_TRUE(buffer.has_value());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer->data()), text.size()), text);
    // ASSERT stops at the first stray byte, which keeps one bad buffer from printing hundreds of
    // failures.
    for (std::size_t i = text.size(); i < buffer->size(); ++i) ASSERT_EQ((*buffer)[i], 0) << i;
  }
}

// The last case is only 172 characters, but 510 + 2 = 512 bytes, one more than allowed.
TEST(CopyDataBuffer, EmptyAndLongerThan511BytesAreRefused) {
  const std::string cases[] = {"", repeat("x", 512), repeat("x", 4096),
                               repeat("中", 200) /* 600 bytes */, repeat("中", 170) + "ab" /* 512 */};
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.size());
    EXPECT_FALSE(lm::makeCopyDataBuffer(text).has_value());
  }
}

TEST(CopyDataDecode, ReadsUpToTheFirstZeroByte) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // Replacing three zeros with three letters keeps the size at 512, so 509 zero bytes follow the
  // text.
  std::string abc(512, '\0');
  abc.replace(0, 3, "abc");
  // Cases with an embedded or lone zero byte pass an explicit length or count, since a plain
  // literal would end at that zero.
  const Case cases[] = {
      {abc, "abc"},
      {std::string(512, 'q'), std::string(512, 'q')},        // no zero: all 512 bytes
      {std::string(16, 'z'), std::string(16, 'z')},          // short message, no zero
      {std::string("x\0yz", 4), "x"},                        // stops at the first zero
      {std::string(1, '\0'), ""},                            // empty text is still a message
      {"\xe4\xb8\xad\xe6\x96\x87", "中文"},
      {"a\xffz", "a\xef\xbf\xbdz"},                          // invalid UTF-8 -> U+FFFD
      {"\xe4\xb8", "\xef\xbf\xbd"},                          // cut sequence -> U+FFFD
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    const auto text =
        lm::decodeCopyData(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size());
    // An empty text still has a value; an optional without one is kept for refused input.
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, c.text);
  }
}

TEST(CopyDataDecode, SizesOutside1To512AreRefused) {
  // The data is longer than 513 bytes, so that size is refused for being over the limit and not
  // because the bytes are lacking.
  const std::string data(600, 'a');
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  EXPECT_FALSE(lm::decodeCopyData(p, 0).has_value());
  EXPECT_FALSE(lm::decodeCopyData(p, 513).has_value());
  EXPECT_FALSE(lm::decodeCopyData(nullptr, 5).has_value());
  EXPECT_TRUE(lm::decodeCopyData(p, 512).has_value());
  EXPECT_TRUE(lm::decodeCopyData(p, 1).has_value());
}

// The variable stays unset for the rest of this process, so a test that needs a display cannot
// follow here.
TEST(CopyDataSend, NoDisplayMeansNoWindow) {
  unsetenv("DISPLAY");
  const auto buffer = lm::makeCopyDataBuffer("hello");
  EXPECT_EQ(lm::sendCopyData(*buffer), lm::CopyDataResult::kNoWindow);
}

}  // namespace
