#include "pos_log.h"

#include <gtest/gtest.h>

#include "test_process.h"
#include <stdlib.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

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
