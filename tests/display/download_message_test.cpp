/*
 * Pins the exact text that reports a finished download: the JSON, its percent-encoding, and the
 * fixed message used when the encoded text is too long. The length test measures its candidates
 * with the two functions checked before it, so a failure there may start in an earlier test.
 */
#include "display/download_message.h"

#include <gtest/gtest.h>

namespace lm::display {
namespace {

TEST(DownloadMessage, TextOfAFinishedAttempt) {
  EXPECT_EQ(downloadResultText("http://h/media/intro.mp4", "/opt/show/adtmp/AdResource/intro.mp4", true),
            R"({"msg_type":3,"data":{"url":"http://h/media/intro.mp4","path":"/opt/show/adtmp/AdResource/intro.mp4","status":"1"}})");
  EXPECT_EQ(downloadResultText("http://h/a\"b\\c\x01", "D:\\show\\a.mp4", false),
            R"({"msg_type":3,"data":{"url":"http://h/a\"b\\c\u0001","path":"D:/show/a.mp4","status":"0"}})");
}

TEST(DownloadMessage, PercentEncoding) {
  EXPECT_EQ(percentEncode("azAZ09-_.~!'()"), "azAZ09-_.~!'()");
  EXPECT_EQ(percentEncode(" {\":,/*"), "%20%7b%22%3a%2c%2f%2a");
  EXPECT_EQ(percentEncode("\xE4\xB8\xAD"), "%e4%b8%ad");
  EXPECT_EQ(percentEncode(std::string("\0\xff", 2)), "%00%ff");
  EXPECT_EQ(percentEncode(R"({"msg_type":3)"), "%7b%22msg_type%22%3a3");
}

TEST(DownloadMessage, FallbackWhenTheEncodedTextDoesNotFit) {
  const std::string fallback =
      "%7b%22msg_type%22%3a3%2c%22data%22%3a%7b%22url%22%3a%2c%22path%22%3a%2c%22status%22%3a%222%22%7d%7d";
  ASSERT_EQ(fallback.size(), 99u);
  EXPECT_EQ(downloadResultMessage("http://h/" + std::string(400, 'x'), "/p/x", true), fallback);
  // The longest message that fits is sent as it is: 511 encoded bytes.
  const std::string path = "/p";
  // Each added "a" encodes to one byte, so the loop stops at 511 exactly.
  std::string url = "http://h/";
  while (percentEncode(downloadResultText(url + "a", path, true)).size() <= 511) url += "a";
  EXPECT_EQ(downloadResultMessage(url, path, true).size(), 511u);
  EXPECT_EQ(downloadResultMessage(url + "a", path, true), fallback);
}

}  // namespace
}  // namespace lm::display
