/*
 * Compares the program folder with the path of the running test executable, and checks which
 * relative names confinedPath joins to that folder and which it refuses with an empty string.
 */
#include "common/program_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>

TEST(ProgramFolder, IsFolderOfExecutableWithTrailingSlash) {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  ASSERT_GT(n, 0);
  std::string exe(buf, static_cast<size_t>(n));
  EXPECT_EQ(lm::programFolder(), exe.substr(0, exe.rfind('/') + 1));
  EXPECT_EQ(lm::exeDirectory() + "/", lm::programFolder());
}

TEST(ProgramFolder, ConfinedPath) {
  const std::string base = lm::programFolder();
  // Backslashes count as separators. A ".." part is refused even where the path would stay inside,
  // yet "a..b" is an ordinary name.
  struct Case {
    std::string name;
    std::string expected;  // empty: refused
  } cases[] = {
      {"setting.ini", base + "setting.ini"},
      {"tmp\\IndexedDB\\log.log", base + "tmp/IndexedDB/log.log"},
      {"a..b/c", base + "a..b/c"},
      {"/etc/passwd", ""},
      {"../x", ""},
      {"a/../../x", ""},
      {"a\\..\\x", ""},
      {"\\etc\\passwd", ""},
      {"C:setting.ini", ""},
      {"c:\\x", ""},
      {"1:x", base + "1:x"},
      {"", ""},
      {std::string(300, 'a'), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(lm::confinedPath(c.name), c.expected) << c.name;
  // The joined path may be 259 bytes at most.
  std::string fits(lm::kMaxPath - 1 - base.size(), 'f');
  // With a base of 20 bytes, fits has 239; one more byte makes 260 and is refused.
  EXPECT_EQ(lm::confinedPath(fits), base + fits);
  EXPECT_EQ(lm::confinedPath(fits + "g"), "");
}
