// Request-data codec through the loaded library.
#include <cstring>

#include "native_harness.h"

using namespace harness;

namespace {
using Codec = char* (*)(const char*, const char*);

std::string encode(const std::string& data, const std::string& key) {
  return take(fn<Codec>("encodeData")(data.c_str(), key.c_str()));
}
std::string decode(const std::string& text, const std::string& key) {
  return take(fn<Codec>("decodeData")(text.c_str(), key.c_str()));
}
}  // namespace

TEST(NativeCodec, RoundTripsWithExactLengths) {
  const std::string datas[] = {"a", "{\"orderNo\":\"20240101\",\"amount\":12.5}", "会员卡号 8801 积分",
                               std::string(1000, 'z')};
  for (const auto& data : datas) {
    std::string text = encode(data, "门店密钥");
    // Six leading characters precede groups of four characters for every three bytes, rounded up,
    // and 16 bytes are added to the data. For "a" that is (1 + 16 + 2) / 3 = 6 groups, so 6 + 24 =
    // 30 characters.
    EXPECT_EQ(text.size(), 6 + 4 * ((data.size() + 16 + 2) / 3)) << data;
    EXPECT_EQ(decode(text, "门店密钥"), data);
    EXPECT_EQ(decode(text, "门店密钥x"), "");
  }
  std::string empty = encode("", "k");
  EXPECT_EQ(empty.size(), 30u);
  // With no data the 16 added bytes leave one byte in the last group of three, hence two padding
  // characters.
  EXPECT_EQ(empty.substr(28), "==");
  EXPECT_EQ(decode(empty, "k"), "");
}

TEST(NativeCodec, DamagedTextsGiveEmptyNeverNull) {
  const std::string text = encode("twenty bytes of data", "key");  // 36 bytes: no padding
  ASSERT_NE(text.back(), '=');
  std::string lineBreak = text;
  lineBreak.insert(text.size() - 1, "\n");
  std::string otherSalt = text;
  // Alters the last of the six leading characters, and picks a replacement that is sure to differ.
  otherSalt[5] = otherSalt[5] == 'a' ? 'b' : 'a';
  const std::string cases[] = {"", "abc", text.substr(0, 6), lineBreak, otherSalt, text.substr(0, 20)};
  for (const auto& c : cases) EXPECT_EQ(decode(c, "key"), "") << c;
  // take() turns a null pointer into "<null>", so an empty string here proves that a real, empty
  // text came back.
  EXPECT_EQ(take(fn<Codec>("decodeData")(nullptr, nullptr)), "");
  EXPECT_EQ(take(fn<Codec>("decodeData")("", "key")), "");
}
