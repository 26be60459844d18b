/*
 * Checks the updater's small helpers one by one: version comparison, text and number conversion,
 * digests, folder creation, logging and whole-file access. Pure functions are run through tables
 * of input and expected result. Tests that touch the disk each work in a TempDir of their own, so
 * they need no order among themselves. Log output is checked by capturing stderr around the call.
 */
#include "update/update_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cmath>

#include "update_test_support.h"

using namespace lm::update;
using updtest::TempDir;

TEST(CompareVersion, ComparesNumbersPartByPart) {
  // Parts compare as numbers, so 10 beats 9 although "10" sorts before "9" as text. Missing parts
  // count as 0, "beta1" reads as 0, a fifth part is ignored, and 99999999999 is clamped to
  // 2147483647, which makes the last pair equal.
  struct Case {
    const char* online;
    const char* local;
    int expected;
  } cases[] = {
      {"1.0.10.0", "1.0.9.9", 1}, {"1.1", "1.1.0.0", 0},  {"2", "", 1},           {"1.0.0.1", "1.0.0.2", -1},
      {"", "", 0},                {"beta1.2", "0.2", 0},  {"1.0.0.0.9", "1", 0}, {"-1", "0", -1},
      {"99999999999", "2147483647", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(compareVersion(c.online, c.local), c.expected) << c.online << " vs " << c.local;
}

// The log names the local version first, the reverse of the argument order.
TEST(CompareVersion, LogsLocalFirst) {
  testing::internal::CaptureStderr();
  compareVersion("1.0.0.1", "1.0.0.2");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("localVersion: 1.0.0.2, onlineVersion: 1.0.0.1"),
            std::string::npos);
}

TEST(SplitVersion, AtMostFourParts) {
  std::array<int32_t, 4> parts{};
  splitVersion("1.2.3.4.5.6", parts);
  EXPECT_EQ(parts, (std::array<int32_t, 4>{1, 2, 3, 4}));
  // Cleared so that values of the first call cannot pass for results of the second.
  parts = {};
  // A leading space and a plus sign are accepted, "x3" gives 0 because it does not start with a
  // digit, and the absent fourth part is 0.
  splitVersion(" 7.x3.+4", parts);
  EXPECT_EQ(parts, (std::array<int32_t, 4>{7, 0, 4, 0}));
}

TEST(EqualsIgnoreCase, AsciiLettersOnly) {
  EXPECT_TRUE(equalsIgnoreCase("D41D8CD98F00B204E9800998ECF8427E", "d47674ac2c7e54972b55dccb0338e717"));
  EXPECT_FALSE(equalsIgnoreCase("abc", "abcd"));
  // The two letters differ in a non-ASCII byte, which must not be folded.
  EXPECT_FALSE(equalsIgnoreCase("É", "é"));
  EXPECT_TRUE(equalsIgnoreCase("", ""));
}

TEST(FileMd5Hex, RawBytesAndUnreadablePaths) {
  TempDir dir;
  updtest::writeFile(dir / "empty", "");
  // The explicit length 6 keeps the zero byte and the "b" behind it; without it the string would
  // end at the zero.
  updtest::writeFile(dir / "raw", std::string("a\r\n\x1a\0b", 6));
  // This is the MD5 of no bytes, which keeps an empty file distinct from an unreadable one, whose
  // result is "".
  EXPECT_EQ(fileMd5Hex(dir / "empty"), "d47674ac2c7e54972b55dccb0338e717");
  EXPECT_EQ(fileMd5Hex(dir / "raw"), updtest::md5(std::string("a\r\n\x1a\0b", 6)));
  EXPECT_EQ(fileMd5Hex(dir / "missing"), "");
  EXPECT_EQ(fileMd5Hex(dir.path()), "");  // a folder holds no release content
}

TEST(CreateFolders, CreatesEveryMissingLevel) {
  TempDir dir;
  EXPECT_TRUE(createFolders(dir / "one"));
  EXPECT_TRUE(createFolders(dir / "a/b/c/"));
  struct stat st {};
  EXPECT_EQ(::stat((dir / "a/b/c").c_str(), &st), 0);
  EXPECT_TRUE(createFolders(dir / "a/b/c"));  // exists
  updtest::writeFile(dir / "file", "x");
  // A regular file stands where a folder is needed, so the level below it cannot be made.
  EXPECT_FALSE(createFolders(dir / "file/sub"));
  EXPECT_FALSE(createFolders(""));
}

TEST(ReplaceAll, ResumesBehindEachReplacement) {
  // In the second case four backslashes become two, and that new pair is not reduced again. In the
  // third, rescanning the inserted "aa" would never end.
  struct Case {
    std::string text, what, with, expected;
  } cases[] = {
      {"a/b/c", "/", "\\", "a\\b\\c"},
      {"a\\\\\\\\b", "\\\\", "\\", "a\\\\b"},
      {"aaa", "a", "aa", "aaaaaa"},
      {"", "/", "x", ""},
  };
  for (Case& c : cases) EXPECT_EQ(replaceAll(c.text, c.what, c.with), c.expected);
}

TEST(Separators, BackslashesAndDoublesBecomeOneSlash) {
  EXPECT_EQ(normalizeSeparators("bin\\\\sub//x\\y"), "bin/sub/x/y");
}

TEST(EscapedNewline, FourCharacterSequence) {
  // The literal is a backslash, "r", a backslash and "n"; a real CR LF pair does not count.
  EXPECT_TRUE(endsWithEscapedNewline("\\r\\n"));
  EXPECT_TRUE(endsWithEscapedNewline("line\\r\\n"));
  EXPECT_FALSE(endsWithEscapedNewline("line\r\n"));
  EXPECT_FALSE(endsWithEscapedNewline("\\n"));
}

TEST(DebugLog, OneBoundedLine) {
  testing::internal::CaptureStderr();
  debugLog("value %d\r\n", 42);
  debugLog(nullptr);
  std::string big(150000, 'x');
  debugLog("%s", big.c_str());
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("value 42\n"), std::string::npos);
  EXPECT_EQ(out.find("\r"), std::string::npos);
  // "value 42" has no "x", so this measures the long message and its newline. The 150000
  // characters must be cut to a line of 99991 to 100001 characters, newline included.
  size_t longest = out.size() - out.find("x");
  EXPECT_LT(longest, 100000u + 2);
  EXPECT_GT(longest, 99990u);
}

TEST(ToInt32, ClampsLikeTheCLibrary) {
  EXPECT_EQ(toInt32("12abc"), 12);
  EXPECT_EQ(toInt32("abc"), 0);
  EXPECT_EQ(toInt32(" -1"), -1);
  EXPECT_EQ(toInt32("3000000000"), 2147483647);
  // Written as a subtraction because 2147483648 does not fit an int, so negating it would not give
  // an int constant.
  EXPECT_EQ(toInt32("-3000000000"), -2147483647 - 1);
  EXPECT_EQ(toInt32(nullptr), 0);
}

TEST(FileMd5Hex, LinksAreNotFollowed) {
  TempDir dir;
  updtest::writeFile(dir / "real", "content");
  ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
  EXPECT_EQ(fileMd5Hex(dir / "link"), "");
}

TEST(ClampToProgress, IntoTheIntRange) {
  // Fractions are cut off, not rounded. 600 * 4294967295 / 1024 is about 2516582399, above the int
  // maximum, and converting such a value or NaN to int directly is undefined in C++.
  struct Case {
    double in;
    int out;
  } cases[] = {{0, 0}, {1499.9, 1499}, {-5, 0}, {2147483647.0, 2147483647}, {600 * 4294967295.0 / 1024, 2147483647},
               {1e300, 2147483647}, {std::nan(""), 0}};
  for (const Case& c : cases) EXPECT_EQ(clampToProgress(c.in), c.out) << c.in;
}

TEST(WholeFiles, BoundedReadAndReplacingWrite) {
  TempDir dir;
  std::string out;
  EXPECT_FALSE(readFileBounded(dir / "missing", out, 10));
  ASSERT_TRUE(writeFileReplacing(dir / "f", "0123456789"));
  EXPECT_TRUE(readFileBounded(dir / "f", out, 10));
  EXPECT_EQ(out, "0123456789");
  // The limit is inclusive: ten bytes pass with 10 and fail with 9, and the failure also clears
  // the text read before.
  EXPECT_FALSE(readFileBounded(dir / "f", out, 9));
  EXPECT_EQ(out, "");
  EXPECT_FALSE(readFileBounded(dir.path(), out, 10));
  // The write replaces a link by a file, leaves the link's target alone and no temporary file.
  updtest::writeFile(dir / "target", "keep");
  ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
  ASSERT_TRUE(writeFileReplacing(dir / "link", "new"));
  EXPECT_EQ(updtest::readFile(dir / "target"), "keep");
  EXPECT_EQ(updtest::readFile(dir / "link"), "new");
  // "f", "target" and "link"; a temporary file left behind would be a fourth.
  EXPECT_EQ(updtest::listFiles(dir.path()).size(), 3u);
  EXPECT_FALSE(writeFileReplacing(dir / "no/such/folder", "x"));
}
