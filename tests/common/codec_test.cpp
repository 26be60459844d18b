/*
 * Checks the layers of a keyed text codec from the bottom up: MD5, Base64, a byte scrambler that
 * undoes itself, and the encoding built from them. An encoded text is a six-character salt
 * followed by Base64 of the scrambled data plus a 16-character check. Salt and key together give
 * the digest that drives the scrambling and supplies the check, so decoding can rebuild it from
 * the text and the key. A text that fails the check decodes to an empty string, which is also what
 * encoded empty data gives back.
 */
#include "common/codec.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace {

// The 62-byte input no longer fits one 64-byte block once MD5 adds its marker byte and 8-byte
// length, and the 80-byte input spans two blocks by itself.
TEST(Md5, Rfc1321Vectors) {
  struct Case {
    const char* input;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(lm::md5Hex(c.input), c.digest) << c.input;
}

TEST(Md5, StreamingAndFileMatchOneShot) {
  std::string data;
  // Adding i >> 8 shifts the pattern by one in each run of 256 bytes, so swapped or repeated
  // blocks would change the digest.
  for (int i = 0; i < 700000; ++i) data += static_cast<char>(i * 7 + (i >> 8));
  lm::MD5 md5;
  // 4097 is 64 * 64 + 1, so each piece starts one byte further into MD5's 64-byte block and the
  // carry-over of partial blocks is tried at every offset. The last piece is shorter, as substr
  // stops at the end of the data.
  for (size_t at = 0; at < data.size(); at += 4097) md5.update(data.substr(at, 4097));
  std::string whole = lm::md5Hex(data);
  EXPECT_EQ(md5.hexDigest(), whole);
  EXPECT_EQ(md5.hexDigest(), lm::md5Hex(""));  // starts afresh after a digest

  char path[] = "/tmp/codec_test.XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  close(fd);
  EXPECT_EQ(lm::md5File(path), whole);
  unlink(path);
  // An unreadable file gives an empty string, which differs from the digest of an empty file.
  EXPECT_EQ(lm::md5File(path), "");
}

TEST(Base64, Rfc4648Vectors) {
  struct Case {
    const char* plain;
    const char* encoded;
  } cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lm::encodeBase64(std::string_view(c.plain)), c.encoded);
    EXPECT_EQ(lm::decodeBase64(c.encoded), c.plain);
  }
  std::string all;
  // All 256 byte values, zero included, so the decoded result has to carry its own length. 256 is
  // 85 * 3 + 1, so the text also ends in a padded group.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  std::string enc = lm::encodeBase64(all);
  EXPECT_NE(enc.find('+'), std::string::npos);
  EXPECT_NE(enc.find('/'), std::string::npos);
  EXPECT_EQ(lm::decodeBase64(enc), all);
}

TEST(Base64, DecodingStopsAtFirstForeignCharacter) {
  struct Case {
    const char* text;
    const char* plain;
  } cases[] = {
      {"Zm9vYmFy\nZm9v", "foobar"},  // line break ends the text
      {"Zm9v YmFy", "foo"},          // blank
      {"Zm9v%2BYmFy", "foo"},        // URL escape
      {"Zg==Zm9v", "f"},             // first "=" ends it
      {"Zm9vY", "foo"},              // single leftover character gives nothing
      {"Zm9vYg", "foob"},            // unpadded final groups
      {"Zm9vYmE", "fooba"},
      {"-_", ""},                    // URL-safe alphabet is not accepted
  };
  for (const auto& c : cases) EXPECT_EQ(lm::decodeBase64(c.text), c.plain) << c.text;
  EXPECT_TRUE(lm::isBase64Char('+'));
  EXPECT_TRUE(lm::isBase64Char('z'));
  EXPECT_FALSE(lm::isBase64Char('='));
  // Where char is signed this value is -61, so the lookup must cope with negative characters.
  EXPECT_FALSE(lm::isBase64Char('\xC3'));
}

TEST(Scramble, IsAnInvolutionWithoutZeroBytes) {
  const std::string key = lm::md5Hex("key");
  std::string data;
  // Values run from 1 to 255 and leave out zero, because the scrambled result is expected to hold
  // no zero byte either.
  for (int i = 0; i < 1000; ++i) data += static_cast<char>(1 + i % 255);
  std::string once = lm::scrambleBytes(data.data(), data.size(), key);
  ASSERT_EQ(once.size(), data.size());
  EXPECT_EQ(once.find('\0'), std::string::npos);
  EXPECT_NE(once, data);
  EXPECT_EQ(lm::scrambleBytes(once.data(), once.size(), key), data);
  EXPECT_NE(lm::scrambleBytes(data.data(), data.size(), lm::md5Hex("other")), once);
  // Keys with bytes above 127 (taken as signed) stay inside the table.
  std::string odd(32, '\xF0');
  std::string o = lm::scrambleBytes(data.data(), data.size(), odd);
  EXPECT_EQ(lm::scrambleBytes(o.data(), o.size(), odd), data);
}

// Fixed reference: a codec text the scheme yields for a known salt. Salt "abcdef",
// key "k": chain digest = md5Hex("abcdef" + md5Hex("k")).
TEST(Codec, KnownSaltDecodes) {
  const std::string salt = "abcdef";
  const std::string chain = lm::md5Hex(salt + lm::md5Hex("k"));
  // The check is the second half of the 32-digit chain digest. It follows the data and is
  // scrambled with it: "hello" gives 5 + 16 = 21 bytes, hence 28 Base64 characters after the salt.
  const std::string plain = "hello" + chain.substr(16);
  const std::string text = salt + lm::encodeBase64(lm::scrambleBytes(plain.data(), plain.size(), chain));
  EXPECT_EQ(lm::decodeWithKey(text, "k"), "hello");
  EXPECT_EQ(lm::decodeWithKey(text, "K"), "");
}

TEST(Codec, RoundTripsAndLengths) {
  const char* keys[] = {"", "k", "密钥-key", "0123456789abcdef0123456789abcdef0123456789"};
  const char* datas[] = {"a", "ab", "abc", "{\"sku\":\"6901234567890\",\"name\":\"可口可乐 500ml\"}", "中文数据"};
  for (const char* key : keys) {
    for (const char* data : datas) {
      std::string text = lm::encodeWithKey(data, key);
      size_t n = strlen(data);
      // Rounds data plus check up to whole groups of three bytes: n = 1 gives (1 + 16 + 2) / 3 = 6
      // groups, so 6 + 24 = 30 characters. n counts UTF-8 bytes, not characters.
      EXPECT_EQ(text.size(), 6 + 4 * ((n + 16 + 2) / 3)) << data;
      for (size_t i = 0; i < 6; ++i) EXPECT_TRUE(strchr("0123456789abcdef", text[i])) << text;
      for (size_t i = 6; i < text.size(); ++i) EXPECT_TRUE(lm::isBase64Char(text[i]) || text[i] == '=') << text;
      EXPECT_EQ(lm::decodeWithKey(text, key), data) << data << " / " << key;
      EXPECT_EQ(lm::decodeWithKey(text, std::string(key) + "x"), "");
    }
  }
  std::string big(64 * 1024, 'x');
  EXPECT_EQ(lm::decodeWithKey(lm::encodeWithKey(big, "k"), "k"), big);
}

// The 16-byte check shifts the padding: "ab" makes 18 bytes and needs none, while "abc" makes 19
// and ends in "==".
TEST(Codec, PaddingOfShortData) {
  struct Case {
    const char* data;
    size_t body;
    const char* tail;
  } cases[] = {{"", 24, "=="}, {"ab", 24, ""}, {"abc", 28, "=="}, {"abcd", 28, "="}};
  for (const auto& c : cases) {
    std::string text = lm::encodeWithKey(c.data, "key");
    std::string body = text.substr(6);
    EXPECT_EQ(body.size(), c.body) << c.data;
    std::string tail = body.substr(body.find_last_not_of('=') + 1);
    EXPECT_EQ(tail, c.tail) << c.data;
  }
  EXPECT_EQ(lm::decodeWithKey(lm::encodeWithKey("", "key"), "key"), "");
}

TEST(Codec, DataEndsAtFirstZeroByte) {
  // The explicit length keeps the zero byte and "cd" in the string; a plain literal would already
  // end at "ab" and prove nothing.
  std::string data("ab\0cd", 5);
  EXPECT_EQ(lm::decodeWithKey(lm::encodeWithKey(data, "k"), "k"), "ab");
}

TEST(Codec, DamagedTextsDecodeToEmpty) {
  const std::string text = lm::encodeWithKey("payload data 数据", "key");
  std::string otherSalt = text;
  // Picks a digit that differs from the present one, so the salt really changes whatever the clock
  // gave.
  otherSalt[0] = otherSalt[0] == '0' ? '1' : '0';
  std::string lineBreak = text;
  // Base64 decoding stops at the line break, which cuts off the end of the check.
  lineBreak.insert(text.find_last_not_of('='), "\n");
  // The check covers the key, not the data: damage is seen where it hits the check.
  std::string flipped = text;
  // Data and check make 19 + 16 = 35 bytes, or 47 Base64 characters and one "=". Three before the
  // last character lies in byte 32, counted from 0, and the check fills bytes 19 to 34.
  size_t inCheck = text.find_last_not_of('=') - 3;
  flipped[inCheck] = flipped[inCheck] == 'A' ? 'B' : 'A';
  // The first three texts have no body to decode, and dropping the last 8 characters removes 5
  // bytes of the check.
  const std::string cases[] = {"", "abcde", text.substr(0, 6), otherSalt, lineBreak, flipped,
                               text.substr(0, text.size() - 8), "zzzzzz!!!!"};
  for (const auto& c : cases) EXPECT_EQ(lm::decodeWithKey(c, "key"), "") << c;
}

TEST(Codec, SaltFollowsTheSecond) {
  using namespace std::chrono;
  // Start right after a second boundary so both encodings fall within one second.
  auto now = system_clock::now();
  // At 10.7 s this waits until 11.02 s, which leaves about 980 ms for both encodings.
  std::this_thread::sleep_until(time_point_cast<seconds>(now) + seconds(1) + milliseconds(20));
  std::string a = lm::encodeWithKey("same", "key");
  std::string b = lm::encodeWithKey("same", "key");
  EXPECT_EQ(a, b);
  std::this_thread::sleep_until(time_point_cast<seconds>(system_clock::now()) + seconds(1) + milliseconds(20));
  std::string c = lm::encodeWithKey("same", "key");
  EXPECT_NE(a.substr(0, 6), c.substr(0, 6));
  // A new salt changes the chain digest, so the body differs too although data and key are the
  // same.
  EXPECT_NE(a.substr(6), c.substr(6));
  EXPECT_EQ(lm::randomBytes(6).size(), 6u);
}

}  // namespace
