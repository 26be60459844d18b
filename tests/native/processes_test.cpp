#include "processes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>

using namespace lm::native;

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

TEST(Processes, FindsProcessesByExecutable) {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  auto found = processesRunning(self);
  EXPECT_NE(std::find(found.begin(), found.end(), getpid()), found.end());
  EXPECT_TRUE(processesRunning(std::string(self) + "-not-there").empty());
}
