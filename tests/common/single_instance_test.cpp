#include "common/single_instance.h"

#include <gtest/gtest.h>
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
