#include "common/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

TEST(SingleInstance, SecondHolderIsRefusedUntilFirstEnds) {
  auto dir = std::filesystem::temp_directory_path() / ("si-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  const std::string name = "lmtest-instance";
  EXPECT_EQ(lm::singleInstanceLockPath(name), (dir / "lmtest-instance.lock").string());
  ASSERT_TRUE(lm::acquireSingleInstance(name));
  pid_t child = fork();
  if (child == 0) _exit(lm::acquireSingleInstance(name) ? 1 : 0);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "second holder was not refused";
  std::filesystem::remove_all(dir);
}

// Something else under the lock's name: a link to a lock another holds, a link to where
// no file is, another user's lock that is held (needs root to make). None is the lock:
// the start counts as a first one, and no file appears where a link leads.
TEST(SingleInstance, OnlyARegularFileOfTheUserIsTheLock) {
  struct Case {
    const char* what;
    bool link, held;
    uid_t owner;
  } cases[] = {
      {"a link to a held lock", true, true, ::geteuid()},
      {"a link to where no file is", true, false, ::geteuid()},
      {"another user's held lock", false, true, 65534},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.owner != ::geteuid() && ::geteuid() != 0) continue;
    auto dir = std::filesystem::temp_directory_path() / ("si-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "elsewhere");
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    const std::string name = "lmtest-instance";
    const std::string lock = lm::singleInstanceLockPath(name);
    const std::string target = c.link ? (dir / "elsewhere" / "target").string() : lock;
    if (c.link) {
      ASSERT_EQ(::symlink(target.c_str(), lock.c_str()), 0);
    }
    int held = -1;
    if (c.held) {
      held = ::open(target.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      ASSERT_GE(held, 0);
      ASSERT_EQ(::fchown(held, c.owner, c.owner), 0);
      ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    }
    EXPECT_TRUE(lm::acquireSingleInstance(name));
    if (!c.held) {
      EXPECT_FALSE(std::filesystem::exists(target));
    }
    if (held >= 0) ::close(held);
    std::filesystem::remove_all(dir);
  }
}
