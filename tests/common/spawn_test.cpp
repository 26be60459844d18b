#include "common/spawn.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>

#include "test_process.h"

namespace {

using namespace std::chrono_literals;

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

void writeExecutable(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

// Programs start with their arguments in their folder and are left to init; an
// executable text without "#!" is no program: no shell runs it.
TEST(StartProgram, ProgramsStartTextsDoNot) {
  lm::test::TempDir dir("spawn_test");
  writeExecutable(dir / "prog.sh", "#!/bin/sh\npwd > \"$1\"\n");
  EXPECT_EQ(lm::startProgram(dir / "prog.sh", {"out.txt"}, dir.path()), 0);
  EXPECT_TRUE(lm::test::waitUntil([&] { return exists(dir / "out.txt"); }, 5s));

  writeExecutable(dir / "text", "touch '" + (dir / "ran") + "'\n");
  EXPECT_EQ(lm::startProgram(dir / "text", {}), ENOEXEC);
  EXPECT_EQ(lm::startProgram(dir / "missing", {}), ENOENT);
  EXPECT_EQ(lm::startProgram(dir / "prog.sh", {}, dir / "no-folder"), ENOENT);
  std::ofstream(dir / "plain") << "#!/bin/sh\n";
  EXPECT_EQ(lm::startProgram(dir / "plain", {}), EACCES);
  EXPECT_FALSE(lm::test::waitUntil([&] { return exists(dir / "ran"); }, 500ms));

  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);  // nothing left to reap
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
