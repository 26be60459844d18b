#include "pos_log.h"

#include <gtest/gtest.h>

#include "test_process.h"
#include <stdlib.h>
#include <sys/file.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <fstream>
#include <sstream>

using namespace lm::native;

TEST(PosLog, TrimCut) {
  struct Case {
    std::string log;
    std::size_t lines;
    std::size_t cut;
  } cases[] = {
      {"a\r\nb\r\nc\r\n", 2, 6},
      {"\r\n\r\nx", 2, 4},          // empty lines count
      {"a\nb\r\nc\rd\r\ne", 2, 10},  // bare LF and CR are not line ends
      {"a\r\nb", 5, 3},             // fewer pairs: up to the last one
      {"no line ends", 5, 12},      // none: everything
      {"\n\n", 1, 2},
      {"", 1, 0},
      {"x\r", 1, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(logTrimCut(c.log.data(), c.log.size(), c.lines), c.cut) << c.log;
  // A CR at the very end of the view followed by nothing is not read past.
  std::string tail = "ab\r";
  EXPECT_EQ(logTrimCut(tail.data(), 2, 1), 2u);
}

class PosLogFile : public ::testing::Test {
 protected:
  std::string content() {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  lm::test::TempDir tmp_{"pos_log_test"};
  std::string dir_ = tmp_.path();
  std::string path_ = dir_ + "/log.log";
};

TEST_F(PosLogFile, AppendsExactBytes) {
  EXPECT_EQ(appendToLog(path_, "one\r\n", 5), 1);
  EXPECT_EQ(appendToLog(path_, "two", 3), 1);
  EXPECT_EQ(appendToLog(path_, "", 0), 1);
  EXPECT_EQ(content(), "one\r\ntwo");
  EXPECT_EQ(appendToLog(dir_ + "/missing/log.log", "x", 1), -1);
}

TEST_F(PosLogFile, HeldByAnotherWriterFails) {
  int fd = open(path_.c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  EXPECT_EQ(appendToLog(path_, "x", 1), -1);
  close(fd);
  EXPECT_EQ(appendToLog(path_, "x", 1), 1);
}

TEST_F(PosLogFile, LogWithoutLineEndsIsBoundedAtTheLimit) {
  std::string big(kLogTrimSize, 'x');
  std::ofstream(path_, std::ios::binary) << big;
  EXPECT_EQ(appendToLog(path_, "new\r\n", 5), 1);
  EXPECT_EQ(content(), "new\r\n");
}

namespace {

// Runs body in a child process and returns its exit code (77: the set-up was refused).
int inChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Makes every later ftruncate of this process fail with EIO, as a failing disk would.
bool failTruncation() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ftruncate, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EIO & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog prog{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

std::string fullLog() {
  std::string log;
  log.reserve(kLogTrimSize);
  for (int i = 0; log.size() < kLogTrimSize; ++i) {
    char line[32];
    snprintf(line, sizeof line, "line %09d\r\n", i);  // 16 bytes
    log += line;
  }
  return log;
}

}  // namespace

// On a full disk (here: past the file-size limit) an entry is written whole or not at all.
TEST_F(PosLogFile, EntryCutShortIsTakenBack) {
  const std::string before = "first entry\r\n";
  std::ofstream(path_, std::ios::binary) << before;
  int code = inChild([&] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{before.size() + 10, before.size() + 10};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 77;
    if (appendToLog(path_, std::string(100, 'e').data(), 100) != 0) return 1;
    return appendToLog(path_, "fits\r\n", 6) == 1 ? 0 : 2;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(content(), before + "fits\r\n");
}

// When the file cannot be shortened after the trim moved its tail to the front, the file
// is put back as it was (never the tail twice) and the entry is still appended.
TEST_F(PosLogFile, TrimThatCannotShortenLeavesTheLogWhole) {
  const std::string log = fullLog();
  std::ofstream(path_, std::ios::binary) << log;
  int code = inChild([&] {
    if (!failTruncation()) return 77;
    return appendToLog(path_, "new\r\n", 5) == 1 ? 0 : 1;
  });
  if (code == 77) GTEST_SKIP() << "seccomp filters are not available here";
  EXPECT_EQ(code, 0);
  std::string after = content();
  EXPECT_EQ(after.size(), log.size() + 5);
  EXPECT_TRUE(after == log + "new\r\n");

  // Without the fault the same log is trimmed by its first 1,000 lines.
  EXPECT_EQ(appendToLog(path_, "more\r\n", 6), 1);
  EXPECT_TRUE(content() == log.substr(16 * kLogTrimLines) + "new\r\nmore\r\n");
}
