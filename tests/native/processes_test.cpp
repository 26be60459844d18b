/*
 * Checks path comparison, argument splitting and process lookup. The first two tests run tables of
 * inputs with EXPECT, so a failing row prints its input and the remaining rows still run. The last
 * test works on live data: it looks up the test program itself through its own /proc entry.
 */
#include "processes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

using namespace lm::native;

// The whole path counts, not just the file name, and case is ignored beyond ASCII too, as the Ä/ä
// row shows.
TEST(Processes, SameExecutableIgnoresCase) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"/opt/pos/lmtill", "/opt/pos/LMTILL", true},
      {"/opt/pos/收银", "/opt/pos/收银", true},
      {"/opt/POS/Ä", "/opt/pos/ä", true},
      {"/opt/pos/lmtill", "/opt/pos/lmtill2", false},
      {"/opt/pos/lmtill", "/opt/other/lmtill", false},
  };
  for (const auto& c : cases) EXPECT_EQ(sameExecutable(c.a, c.b), c.same) << c.a << " " << c.b;
}

// The line holds arguments only, so the first word follows the same quote and backslash rules as
// the others. A blank line gives no arguments, while a pair of quotes gives one empty argument.
TEST(Processes, ParametersSplitByWindowsRules) {
  using Args = std::vector<std::string>;
  struct Case {
    const char* line;
    Args args;
  } cases[] = {
      {"", {}},
      {"  \t ", {}},
      {"a b\tc", {"a", "b", "c"}},
      {"\"C:\\Program Files\\x.txt\" -v", {"C:\\Program Files\\x.txt", "-v"}},
      {"\"unbalanced quote", {"unbalanced quote"}},  // runs to the end, never fails
      {"a \"b c", {"a", "b c"}},
      {"'single quotes' are text", {"'single", "quotes'", "are", "text"}},
      {"\"\"", {""}},                    // an empty argument
      {"a\"b c\"d", {"ab cd"}},          // quotes inside an argument
      {"\"a\"\"b\"", {"a\"b"}},             // "" inside quotes: one quote
      {"a\\\\b", {"a\\\\b"}},            // backslashes not before a quote are literal
      {"a\\\"b", {"a\"b"}},             // \" -> literal quote
      {"a\\\\\"b c\"", {"a\\b c"}},     // \\" -> one backslash, quote toggles
      {"a\\\\\\\"b", {"a\\\"b"}},       // \\\" -> backslash and literal quote
      {"tail\\", {"tail\\"}},
      {"$HOME *.txt `x`", {"$HOME", "*.txt", "`x`"}},  // nothing expanded
  };
  for (const auto& c : cases) EXPECT_EQ(splitWindowsArguments(c.line), c.args) << c.line;
}

TEST(Processes, FindsProcessesByExecutable) {
  char self[PATH_MAX];
  // readlink writes no terminating zero, so one byte is held back for it.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  auto found = processesRunning(self);
  // Other processes may run the same executable, so the test looks for its own pid instead of
  // comparing the whole list.
  EXPECT_NE(std::find(found.begin(), found.end(), getpid()), found.end());
  EXPECT_TRUE(processesRunning(std::string(self) + "-not-there").empty());
}
