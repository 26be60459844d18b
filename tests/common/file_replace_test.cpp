#include "common/file_replace.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_process.h"

// Every fsync of this binary is seen here: the name the descriptor had and its size. The
// flush of a descriptor named gFailing (a trailing "*": whose name starts with the rest)
// answers EIO, as a failing disk.
namespace {
struct Synced {
  std::string name;
  long long size;
};
std::mutex gSyncedLock;
std::vector<Synced> gSynced;
std::string gFailing;
}  // namespace

extern "C" int fsync(int fd) {
  char link[64], target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = ::readlink(link, target, sizeof target - 1);
  struct stat st {};
  ::fstat(fd, &st);
  const std::string name = n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
  {
    std::lock_guard<std::mutex> guard(gSyncedLock);
    gSynced.push_back({name, static_cast<long long>(st.st_size)});
    const bool prefix = !gFailing.empty() && gFailing.back() == '*';
    if (!gFailing.empty() &&
        (name == gFailing || (prefix && name.compare(0, gFailing.size() - 1, gFailing, 0, gFailing.size() - 1) == 0))) {
      errno = EIO;
      return -1;
    }
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace {

using lm::test::folderNames;

std::string content(const std::string& path) { return lm::test::readFile(path); }

void put(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path, std::ios::binary) << text;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The mode a replacement gets, by option and by the file it replaces (umask 022).
TEST(ReplaceFile, ModeSetOrKept) {
  lm::test::TempDir dir("file_replace_test");
  const mode_t savedMask = ::umask(022);
  struct Case {
    const char* what;
    bool keep;
    mode_t mode, clear;
    int oldMode;  // -1: no old file
    mode_t expected;
  } cases[] = {
      {"fixed mode over an executable", false, 0644, 0, 0755, 0644},
      {"fixed mode, umask not applied", false, 0666, 0, -1, 0666},
      {"fixed mode less cleared bits", false, 0755, 07111, 0600, 0644},
      {"kept mode", true, 0644, 0, 0640, 0640},
      {"kept mode less executable bits", true, 0644, 07111, 04755, 0644},
      {"new file: mode less umask", true, 0666, 0, -1, 0644},
      {"new file: less umask and cleared bits", true, 0777, 0111, -1, 0644},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = dir / ("f" + std::to_string(n++));
    if (c.oldMode >= 0) put(path, "old", static_cast<mode_t>(c.oldMode));
    lm::ReplaceOptions options;
    options.keepModeAndOwner = c.keep;
    options.mode = c.mode;
    options.clearBits = c.clear;
    ASSERT_TRUE(lm::replaceFile(path, "new", options)) << c.what;
    EXPECT_EQ(content(path), "new") << c.what;
    EXPECT_EQ(modeOf(path), c.expected) << c.what;
  }
  ::umask(savedMask);
}

TEST(ReplaceFile, KeepsOwnerAndReplacesLinksNotTheirTargets) {
  lm::test::TempDir dir("file_replace_test");
  const std::string path = dir / "owned";
  put(path, "old", 0600);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(path.c_str(), 4321, 4322), 0);
  }
  lm::ReplaceOptions keep;
  keep.keepModeAndOwner = true;
  ASSERT_TRUE(lm::replaceFile(path, "new", keep));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  if (root) {
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
  }
  put(dir / "target", "keep", 0644);
  ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
  ASSERT_TRUE(lm::replaceFile(dir / "link", "new", keep));
  EXPECT_EQ(content(dir / "target"), "keep");
  ASSERT_EQ(::lstat((dir / "link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(content(dir / "link"), "new");
}

// A reader that opens the file at any moment sees a whole old or a whole new content.
TEST(ReplaceFile, NoReaderSeesHalfAFile) {
  lm::test::TempDir dir("file_replace_test");
  const std::string path = dir / "big";
  const size_t size = 1 << 20;
  ASSERT_TRUE(lm::replaceFile(path, std::string(size, 'a')));
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0}, torn{0};
  std::thread reader([&] {
    while (!stop) {
      std::string seen = content(path);
      if (seen.size() != size || seen.find_first_not_of(seen[0]) != std::string::npos) ++torn;
      ++reads;
    }
  });
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(lm::replaceFile(path, std::string(size, i % 2 ? 'a' : 'b')));
  stop = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(folderNames(dir.path()), std::vector<std::string>{"big"});
}

// A failed write (file-size limit, as a full disk) or rename removes the new file and
// leaves the old one as it was.
TEST(ReplaceFile, FailureLeavesOldFileAndNoNewOne) {
  lm::test::TempDir dir("file_replace_test");
  const std::string path = dir / "f";
  put(path, "old content", 0640);
  EXPECT_TRUE(lm::test::underFileSizeLimit(100, [&] {
    lm::ReplaceOptions keep;
    keep.keepModeAndOwner = true;
    return !lm::replaceFile(path, std::string(4096, 'x'), keep);
  }));
  EXPECT_EQ(content(path), "old content");
  EXPECT_EQ(modeOf(path), 0640u);
  EXPECT_EQ(folderNames(dir.path()), std::vector<std::string>{"f"});

  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
  EXPECT_FALSE(lm::replaceFile(dir / "folder", "x"));  // rename over a folder fails
  EXPECT_FALSE(lm::replaceFile(dir / "missing/f", "x"));
  EXPECT_EQ(folderNames(dir.path()), (std::vector<std::string>{"f", "folder"}));
}

// The new file is flushed whole before the rename, the folder after it.
TEST(ReplaceFile, FlushesFileThenFolder) {
  lm::test::TempDir dir("file_replace_test");
  const std::string path = dir / "f";
  {
    std::lock_guard<std::mutex> guard(gSyncedLock);
    gSynced.clear();
  }
  ASSERT_TRUE(lm::replaceFile(path, "0123456789"));
  std::lock_guard<std::mutex> guard(gSyncedLock);
  ASSERT_EQ(gSynced.size(), 2u);
  const std::string tempStem = dir.path() + "/.f." + std::to_string(::getpid()) + ".";
  EXPECT_EQ(gSynced[0].name.compare(0, tempStem.size(), tempStem), 0) << gSynced[0].name;
  EXPECT_EQ(gSynced[0].size, 10);
  EXPECT_EQ(gSynced[1].name, dir.path());
}

// Pids of two children that have ended and been reaped: no process has them now.
std::vector<std::string> deadPids() {
  std::vector<std::string> pids;
  for (int i = 0; i < 2; ++i) {
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    pids.push_back(std::to_string(child));
  }
  return pids;
}

// Under the lock that every writer of f holds, no writer is at work: every new file of f
// goes, whatever its pid (a live one here may be a writer of another pid namespace that
// died, or none). Names that merely look alike and what is no regular file stay.
TEST(ReplaceFile, LeftoversGoUnderTheWritersLockRegularFilesOnly) {
  lm::test::TempDir dir("file_replace_test");
  const std::vector<std::string> dead = deadPids();
  const std::string self = std::to_string(::getpid());
  const std::vector<std::string> kept = {".f.12.x", ".f.bak", ".g." + dead[0] + ".0", "f", "f." + dead[0] + ".0"};
  for (const std::string& name : kept) put(dir / name, "x", 0644);
  for (const std::string& name : std::vector<std::string>{".f." + dead[0] + ".0", ".f." + dead[1] + ".3",
                                                          ".f." + self + ".0", ".f.1.2", ".f.99999999999.0"})
    put(dir / name, "x", 0644);
  const std::string fifo = ".f." + dead[0] + ".5", link = ".f." + dead[1] + ".6", folder = ".f." + dead[0] + ".7";
  ASSERT_EQ(::mkfifo((dir / fifo).c_str(), 0644), 0);
  ASSERT_EQ(::symlink("f", (dir / link).c_str()), 0);
  ASSERT_EQ(::mkdir((dir / folder).c_str(), 0755), 0);
  lm::removeLeftoverReplacements(dir / "f");
  std::vector<std::string> want = kept;
  want.insert(want.end(), {fifo, link, folder});
  std::sort(want.begin(), want.end());
  std::vector<std::string> got = folderNames(dir.path());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
}

// A flush the disk refuses fails the write and says so. The new file's: the old file
// stays, the new one goes. The folder's, after the rename: the new file is in place, but
// the write is not reported done.
TEST(ReplaceFile, AFailedFlushFailsTheWrite) {
  lm::test::TempDir dir("file_replace_test");
  const std::string path = dir / "f";
  struct Case {
    const char* what;
    std::string failing;
    std::string left;
  } cases[] = {
      {"new file", dir.path() + "/.f.*", "old"},
      {"folder", dir.path(), "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put(path, "old", 0644);
    {
      std::lock_guard<std::mutex> guard(gSyncedLock);
      gFailing = c.failing;
    }
    bool notFlushed = false;
    const bool written = lm::replaceFile(path, "new", {}, &notFlushed);
    {
      std::lock_guard<std::mutex> guard(gSyncedLock);
      gFailing.clear();
    }
    EXPECT_FALSE(written);
    EXPECT_TRUE(notFlushed);
    EXPECT_EQ(content(path), c.left);
    EXPECT_EQ(folderNames(dir.path()), (std::vector<std::string>{"f"}));
  }
  bool notFlushed = true;
  EXPECT_TRUE(lm::replaceFile(path, "again", {}, &notFlushed));
  EXPECT_FALSE(notFlushed);
}

}  // namespace
