#include "common/ini_profile.h"

#include <gtest/gtest.h>

#include "test_process.h"
#include <stdlib.h>
#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using lm::test::folderNames;

class IniProfile : public ::testing::Test {
 protected:
  void put(const std::string& text) {
    std::ofstream(path_, std::ios::binary) << text;
  }
  std::string content() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string read(const std::string& section, const std::string& key) {
    return lm::readProfileString(path_, section, key, "<def>");
  }
  lm::test::TempDir tmp_{"ini_profile_test"};
  std::string dir_ = tmp_.path();
  std::string path_ = dir_ + "/setting.ini";
};

TEST_F(IniProfile, ReadsWithProfileRules) {
  put("; comment\r\n"
      "[Other]\r\n"
      "token=other\r\n"
      "  [ LocalInfo ]  \r\n"
      "  Token  =  abc def  \r\n"
      "posid=\r\n"
      "quoted=\"  q  \"\r\n"
      "single='x'\r\n"
      "half=\"x\r\n"
      "token=second\r\n"
      "noequals\r\n"
      "env=a=b\n"
      "[localinfo]\r\n"
      "late=ignored\r\n"
      "last=no line end");
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  } cases[] = {
      {"LocalInfo", "token", "abc def"},  // case-insensitive, trimmed, first key wins
      {"LOCALINFO", "TOKEN", "abc def"},
      {"Other", "token", "other"},
      {"LocalInfo", "posid", ""},          // empty value is not the default
      {"LocalInfo", "quoted", "  q  "},    // matching quotes removed
      {"LocalInfo", "single", "x"},
      {"LocalInfo", "half", "\"x"},
      {"LocalInfo", "env", "a=b"},         // LF line end, "=" in the value
      {"LocalInfo", "noequals", "<def>"},
      {"LocalInfo", "late", "<def>"},      // only the first matching section counts
      {"LocalInfo", "missing", "<def>"},
      {"Missing", "token", "<def>"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.section, c.key), c.expected) << c.section << "/" << c.key;
}

TEST_F(IniProfile, MissingFileGivesDefault) {
  EXPECT_EQ(read("LocalInfo", "token"), "<def>");
  EXPECT_EQ(access(path_.c_str(), F_OK), -1);  // reading creates nothing
}

TEST_F(IniProfile, WriteCreatesFileAndSection) {
  ASSERT_TRUE(lm::writeProfileString(path_, "LocalInfo", "version", "1.2.3"));
  EXPECT_EQ(content(), "[LocalInfo]\r\nversion=1.2.3\r\n");
  ASSERT_TRUE(lm::writeProfileString(path_, "LocalInfo", "updateDate", "2024-01-02"));
  ASSERT_TRUE(lm::writeProfileString(path_, "Second", "a", "b"));
  ASSERT_TRUE(lm::writeProfileString(path_, "localinfo", "VERSION", "2.0"));
  EXPECT_EQ(content(), "[LocalInfo]\r\nVERSION=2.0\r\nupdateDate=2024-01-02\r\n[Second]\r\na=b\r\n");
  EXPECT_EQ(read("LocalInfo", "version"), "2.0");
}

TEST_F(IniProfile, WriteKeepsOtherLinesAsTheyAre) {
  put("# head\n[LocalInfo]\ntoken=t\n\n; note\n[Tail]\nx = 1\nend");
  ASSERT_TRUE(lm::writeProfileString(path_, "LocalInfo", "env", "prod"));
  EXPECT_EQ(content(), "# head\n[LocalInfo]\ntoken=t\nenv=prod\r\n\n; note\n[Tail]\nx = 1\nend");
  ASSERT_TRUE(lm::writeProfileString(path_, "Tail", "x", "2"));
  EXPECT_EQ(content(), "# head\n[LocalInfo]\ntoken=t\nenv=prod\r\n\n; note\n[Tail]\nx=2\r\nend");
  ASSERT_TRUE(lm::writeProfileString(path_, "New", "k", "v"));
  EXPECT_EQ(content(), "# head\n[LocalInfo]\ntoken=t\nenv=prod\r\n\n; note\n[Tail]\nx=2\r\nend\r\n[New]\r\nk=v\r\n");
}

TEST_F(IniProfile, WriteIntoEmptySectionAtEnd) {
  put("[LocalInfo]");
  ASSERT_TRUE(lm::writeProfileString(path_, "LocalInfo", "k", " v "));
  EXPECT_EQ(content(), "[LocalInfo]\r\nk=v\r\n");
}

TEST_F(IniProfile, RefusesTextsThatWouldBreakTheLineStructure) {
  put("[LocalInfo]\r\nk=v\r\n");
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"LocalInfo", "k", "v\r\n[Other]\r\nx=y"},
      {"LocalInfo", "k", "v\nw"},
      {"LocalInfo", "k\nj", "v"},
      {"LocalInfo", "a=b", "v"},
      {"LocalInfo", "[x]", "v"},
      {"LocalInfo", "  ", "v"},
      {"Local]Info", "k", "v"},
      {"", "k", "v"},
  };
  for (const auto& c : cases) EXPECT_FALSE(lm::writeProfileString(path_, c.section, c.key, c.value)) << c.key;
  EXPECT_EQ(content(), "[LocalInfo]\r\nk=v\r\n");
}

TEST_F(IniProfile, ByteOrderMarkIsNotPartOfTheFirstSection) {
  put("\xEF\xBB\xBF[LocalInfo]\r\ntoken=t\r\n");
  EXPECT_EQ(read("LocalInfo", "token"), "t");
  ASSERT_TRUE(lm::writeProfileString(path_, "LocalInfo", "env", "e"));
  EXPECT_EQ(content(), "\xEF\xBB\xBF[LocalInfo]\r\ntoken=t\r\nenv=e\r\n");
}

TEST_F(IniProfile, WritersInSeveralProcessesLoseNoKey) {
  constexpr int kWriters = 6, kWrites = 30;
  pid_t pids[kWriters];
  for (int w = 0; w < kWriters; ++w) {
    pids[w] = fork();
    ASSERT_GE(pids[w], 0);
    if (pids[w] == 0) {
      bool ok = true;
      for (int i = 0; i < kWrites; ++i)
        ok &= lm::writeProfileString(path_, "LocalInfo", "k" + std::to_string(w), std::to_string(i));
      _exit(ok ? 0 : 1);
    }
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(read("LocalInfo", "k" + std::to_string(w)), std::to_string(kWrites - 1));
}

TEST_F(IniProfile, WriteFailsInMissingFolder) {
  EXPECT_FALSE(lm::writeProfileString(dir_ + "/nowhere/setting.ini", "LocalInfo", "k", "v"));
}

TEST_F(IniProfile, LastLineEndingInBareCrIsEndedBeforeTheNewLine) {
  put("[s]\r\na=1\r");
  ASSERT_TRUE(lm::writeProfileString(path_, "s", "k", "v"));
  EXPECT_EQ(content(), "[s]\r\na=1\r\nk=v\r\n");
  EXPECT_EQ(read("s", "a"), "1");
  EXPECT_EQ(read("s", "k"), "v");

  put("[s]\r");  // the section header itself is the last line
  ASSERT_TRUE(lm::writeProfileString(path_, "s", "k", "v"));
  EXPECT_EQ(read("s", "k"), "v");
  ASSERT_TRUE(lm::writeProfileString(path_, "t", "x", "y"));
  EXPECT_EQ(read("s", "k"), "v");
  EXPECT_EQ(read("t", "x"), "y");
}

// A write that cannot complete (here: past the process's file-size limit, as on a full
// disk) answers false and leaves the file byte for byte as it was, with no stray file.
TEST_F(IniProfile, FailedWriteLeavesTheFileWhole) {
  std::string before = "[LocalInfo]\r\ntoken=t\r\n";
  for (int i = 0; i < 50; ++i) before += "key" + std::to_string(i) + "=value " + std::to_string(i) + "\r\n";
  before += "[Update]\r\nBaseUrl=https://example.test/\r\nStallSeconds=60";
  put(before);
  ASSERT_TRUE(lm::test::underFileSizeLimit(before.size() + 100, [&] {
    bool wrote = lm::writeProfileString(path_, "LocalInfo", "long", std::string(4096, 'x'));
    bool small = lm::writeProfileString(path_, "LocalInfo", "token", "u");  // fits: still works
    return !wrote && small;
  }));
  std::string expected = before;
  expected.replace(expected.find("token=t"), 7, "token=u");
  EXPECT_EQ(content(), expected);
  EXPECT_EQ(folderNames(dir_), std::vector<std::string>{"setting.ini"});
}

// A writer killed between creating its new file and the rename leaves that file; the
// next write, under the folder's lock, removes it whatever pid it names (a live pid here
// may be a writer of another pid namespace that died). Nothing that merely looks alike
// goes, nor what is no regular file.
TEST_F(IniProfile, NewFileOfAKilledWriterIsRemovedByTheNextWrite) {
  put("[LocalInfo]\r\nk=v\r\n");
  pid_t killed = fork();
  if (killed == 0) _exit(0);
  ASSERT_GT(killed, 0);
  ASSERT_EQ(waitpid(killed, nullptr, 0), killed);
  const std::string dead = std::to_string(killed), live = std::to_string(getpid());
  std::vector<std::string> kept = {".other.ini." + dead + ".0", ".setting.ini.12.x", ".setting.ini.bak"};
  for (const std::string& name : kept) std::ofstream(dir_ + "/" + name) << "[LocalInfo]\r\nk=half";
  for (const std::string& name : {".setting.ini." + dead + ".0", ".setting.ini." + live + ".1"})
    std::ofstream(dir_ + "/" + name) << "[LocalInfo]\r\nk=half";
  const std::string fifo = ".setting.ini." + dead + ".2", link = ".setting.ini." + dead + ".3";
  ASSERT_EQ(mkfifo((dir_ + "/" + fifo).c_str(), 0644), 0);
  ASSERT_EQ(symlink("setting.ini", (dir_ + "/" + link).c_str()), 0);
  ASSERT_TRUE(lm::writeProfileString(path_, "LocalInfo", "k", "w"));
  std::vector<std::string> names = folderNames(dir_);
  std::sort(names.begin(), names.end());
  kept.insert(kept.end(), {"setting.ini", fifo, link});
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names, kept);
  EXPECT_EQ(content(), "[LocalInfo]\r\nk=w\r\n");
}

// A writer at work (another process, holding the folder's lock) keeps its new file: the
// next write waits for the lock and then reads what that writer put in place.
TEST_F(IniProfile, NewFileOfAWriterAtWorkStays) {
  put("[LocalInfo]\r\nk=v\r\n");
  int toWriter[2], fromWriter[2];
  ASSERT_EQ(pipe(toWriter), 0);
  ASSERT_EQ(pipe(fromWriter), 0);
  const std::string fresh = dir_ + "/.setting.ini.1.0";  // its pid means nothing here
  pid_t writer = fork();
  if (writer == 0) {
    int dirFd = open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
    if (dirFd < 0 || flock(dirFd, LOCK_EX) != 0) _exit(1);
    std::ofstream(fresh) << "[LocalInfo]\r\nk=v\r\nother=1\r\n";
    char c = 'r';
    if (::write(fromWriter[1], &c, 1) != 1 || ::read(toWriter[0], &c, 1) != 1) _exit(1);
    _exit(rename(fresh.c_str(), path_.c_str()) == 0 ? 0 : 1);  // the lock goes with the process
  }
  char c;
  ASSERT_EQ(::read(fromWriter[0], &c, 1), 1);
  bool written = false;
  std::thread second([&] { written = lm::writeProfileString(path_, "LocalInfo", "mine", "2"); });
  usleep(200 * 1000);
  EXPECT_TRUE(std::ifstream(fresh).good());  // still there while its writer holds the lock
  EXPECT_EQ(::write(toWriter[1], "g", 1), 1);
  second.join();
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(written);
  EXPECT_EQ(content(), "[LocalInfo]\r\nk=v\r\nother=1\r\nmine=2\r\n");
  for (int fd : {toWriter[0], toWriter[1], fromWriter[0], fromWriter[1]}) close(fd);
}

TEST_F(IniProfile, WriteKeepsModeOwnerAndLinks) {
  put("[LocalInfo]\r\nk=v\r\n");
  ASSERT_EQ(chmod(path_.c_str(), 0640), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(path_.c_str(), 4321, 4322), 0);
  }
  ASSERT_EQ(symlink(path_.c_str(), (dir_ + "/link.ini").c_str()), 0);
  ASSERT_TRUE(lm::writeProfileString(dir_ + "/link.ini", "LocalInfo", "k", "w"));
  struct stat st {};
  ASSERT_EQ(lstat((dir_ + "/link.ini").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
  }
  EXPECT_EQ(content(), "[LocalInfo]\r\nk=w\r\n");
}

// A link under the written name is followed only for a writer that owns the link and
// the folder it lies in, and never with NoLinks: a privileged writer never writes where
// the link's or the folder's owner could not. A refused write changes neither the link
// nor its target; where a link led, no file that looks like a dead writer's is removed.
TEST_F(IniProfile, LinksAreFollowedOnlyForTheirOwner) {
  const bool root = geteuid() == 0;
  struct Case {
    const char* what;
    lm::IniLinks links;
    uid_t linkOwner, folderOwner;  // -1: the writer
    bool followed;
  } cases[] = {
      {"own link", lm::IniLinks::OwnLinks, uid_t(-1), uid_t(-1), true},
      {"no links", lm::IniLinks::NoLinks, uid_t(-1), uid_t(-1), false},
      {"link of another user", lm::IniLinks::OwnLinks, 65534, uid_t(-1), false},
      {"folder of another user", lm::IniLinks::OwnLinks, uid_t(-1), 65534, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!root && (c.linkOwner != uid_t(-1) || c.folderOwner != uid_t(-1))) continue;  // needs chown
    lm::test::TempDir target("ini_profile_target"), links("ini_profile_links");
    const std::string file = target.path() + "/target.ini", dead = target.path() + "/.target.ini.1.0";
    std::ofstream(file, std::ios::binary) << "[LocalInfo]\r\nk=v\r\n";
    std::ofstream(dead) << "x";
    const std::string link = links.path() + "/setting.ini";
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    if (c.linkOwner != uid_t(-1)) {
      ASSERT_EQ(lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
    }
    if (c.folderOwner != uid_t(-1)) {
      ASSERT_EQ(chown(links.path().c_str(), c.folderOwner, c.folderOwner), 0);
    }

    EXPECT_EQ(lm::writeProfileString(link, "LocalInfo", "k", "w", nullptr, c.links), c.followed);
    std::ifstream in(file, std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), c.followed ? "[LocalInfo]\r\nk=w\r\n" : "[LocalInfo]\r\nk=v\r\n");
    struct stat st {};
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(access(dead.c_str(), F_OK), 0);
  }
}

// A FIFO under an ini name is no ini file: a read answers the default and a write is
// refused, neither waiting for a writer of the FIFO.
TEST_F(IniProfile, AFifoIsNeverWaitedOn) {
  ASSERT_EQ(mkfifo(path_.c_str(), 0644), 0);
  pid_t child = fork();
  if (child == 0) {
    alarm(5);
    const bool ok = lm::readProfileString(path_, "LocalInfo", "k", "<def>") == "<def>" &&
                    !lm::writeProfileString(path_, "LocalInfo", "k", "v");
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  struct stat st {};
  ASSERT_EQ(lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(IniProfile, FailedFirstWriteCreatesNoFile) {
  EXPECT_TRUE(lm::test::underFileSizeLimit(0, [&] { return !lm::writeProfileString(path_, "LocalInfo", "k", "v"); }));
  EXPECT_TRUE(folderNames(dir_).empty());
}

TEST_F(IniProfile, Utf8TextsRoundTrip) {
  ASSERT_TRUE(lm::writeProfileString(path_, "LocalInfo", "店名", "上海 一号店"));
  EXPECT_EQ(read("LocalInfo", "店名"), "上海 一号店");
}

}  // namespace
