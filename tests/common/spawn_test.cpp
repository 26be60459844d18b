#include "common/spawn.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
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

namespace lm {
namespace {

// A child has its channel as descriptor 3 and no other descriptor of the caller beyond 0
// to 2; it is the caller's child, reaped by the caller.
TEST(StartChild, TheChannelIsDescriptorThreeAndNothingElseLeaks) {
  int pair[2];
  ASSERT_EQ(::pipe(pair), 0);  // without close-on-exec: still not inherited
  int leak[2];
  ASSERT_EQ(::pipe(leak), 0);
  pid_t pid = -1;
  ASSERT_EQ(startChild("/bin/sh", {"-c", "ls /proc/self/fd >&3"}, pair[1], pid), 0);
  ::close(pair[1]);
  std::string out;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(pair[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  ::close(pair[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // 0 to 3, and the descriptor ls opens to read the folder.
  std::istringstream names(out);
  std::string name;
  int count = 0;
  while (names >> name) {
    const int fd = std::stoi(name);
    EXPECT_TRUE(fd <= 4) << out;
    ++count;
  }
  EXPECT_LE(count, 5) << out;
  EXPECT_NE(out.find('3'), std::string::npos) << out;
  ::close(leak[0]);
  ::close(leak[1]);
  EXPECT_EQ(startChild("/nonexistent/program", {}, -1, pid), ENOENT);
}

}  // namespace
}  // namespace lm
