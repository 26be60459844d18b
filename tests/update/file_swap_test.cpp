// Swap steps on files in a private subfolder of the test program's folder (the
// program folder of these functions).
#include "update/file_swap.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/ini_profile.h"
#include "common/program_folder.h"
#include "update/http_transfer.h"
#include "update_test_support.h"

using namespace lm::update;
using namespace updtest;

namespace {
// Deletes one entry for nftw. A non-zero result ends the walk, so the first entry that cannot be
// removed leaves the rest in place. remove() takes a folder only when it is empty, so children
// must be visited before their parent.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

// The process id and test name in sub_ keep tests that run at the same time out of each other's
// files. SetUp only picks the name and does not create the folder.
class FileSwap : public testing::Test {
 protected:
  void SetUp() override {
    sub_ = "swaptest_" + std::to_string(::getpid()) + "_" + testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    // This goes into the program folder itself, not into sub_, so the entry outlives TearDown.
    lm::writeProfileString(lm::programFolder() + "setting.ini", "Update", "RenameWaitMs", "5");
  }
  // FTW_DEPTH hands over the contents before the folder. FTW_PHYS reports a symbolic link itself
  // instead of walking into it, so the outside folder linked by LinkedFoldersAreRefused keeps its
  // contents.
  void TearDown() override { ::nftw(dir().c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS); }
  std::string dir() const { return lm::programFolder() + sub_; }
  std::string at(const std::string& name) const { return dir() + name; }
  // The md5 and size come from content, so a file on disk matches the item only if it holds
  // exactly these bytes.
  UpdateItem item(const std::string& name, const std::string& content) const {
    return UpdateItem{sub_, name, md5(content), static_cast<int32_t>(content.size())};
  }
  std::string sub_;
};
}  // namespace

// Backslashes count as separators, runs of them collapse and leading ones drop, so a rooted path
// still lands below the program folder. Climbing out with "..", an empty name and a 300-byte
// folder name (Linux file systems usually allow 255) are refused.
TEST_F(FileSwap, PathsStayInTheProgramFolder) {
  struct Case {
    std::string path, name;
    bool ok;
    std::string installed;
  } cases[] = {
      {"sub\\\\x\\", "a.dll", true, "sub/x/a.dll"},
      {"\\lead/", "b", true, "lead/b"},
      {"", "c", true, "c"},
      {"../", "evil", false, ""},
      {"a/../../", "evil", false, ""},
      {"sub/", "", false, ""},
      {std::string(300, 'p') + "/", "long", false, ""},
  };
  for (const Case& c : cases) {
    ItemPaths p;
    EXPECT_EQ(itemPaths(UpdateItem{c.path, c.name, "", 0}, p), c.ok) << c.path << c.name;
    if (c.ok) {
      EXPECT_EQ(p.installed, lm::programFolder() + c.installed);
      // The tests below write staged and backup files under these literal suffixes, so the
      // spelling has to match exactly.
      EXPECT_EQ(p.staged, p.installed + "__newverison");
      EXPECT_EQ(p.backup, p.installed + "__del");
    }
  }
}

// Only the hash ignores case. "sub\\" does not match "sub/" here, although itemPaths maps both to
// the same file. An empty record matches nothing.
TEST_F(FileSwap, LocalHashCodeComparesNameAndPathExactly) {
  UpdateInfo local;
  local.items = {{"sub/", "a.dll", "ABCDEF", 1}, {"", "b", "111", 1}};
  EXPECT_TRUE(isSameLocalHashCode(local, "a.dll", "sub/", "abcdef"));
  EXPECT_FALSE(isSameLocalHashCode(local, "a.dll", "sub/", "abcde0"));
  EXPECT_FALSE(isSameLocalHashCode(local, "A.dll", "sub/", "abcdef"));
  EXPECT_FALSE(isSameLocalHashCode(local, "a.dll", "sub\\", "abcdef"));
  EXPECT_FALSE(isSameLocalHashCode(UpdateInfo{}, "b", "", "111"));
}

TEST_F(FileSwap, DownloadItemTakesContentAlreadyOnDisk) {
  UpdateItem a = item("a", "new a"), b = item("b", "new b"), e = item("e", "");
  // One item is already installed and the other only staged. Both must be accepted, and each adds
  // its five bytes to the counter, which gives the 10 below.
  writeFile(at("a"), "new a");
  writeFile(at("b__newverison"), "new b");
  ItemPaths pa, pb, pe;
  ASSERT_TRUE(itemPaths(a, pa) && itemPaths(b, pb) && itemPaths(e, pe));
  double before = downloadedBytes.load();
  // Nothing listens on port 1: every success here came from the disk.
  EXPECT_TRUE(downloadItem("http://127.0.0.1:1/", a, pa));
  EXPECT_TRUE(downloadItem("http://127.0.0.1:1/", b, pb));
  EXPECT_DOUBLE_EQ(downloadedBytes.load() - before, 10.0);
  e.md5 = "";  // an empty md5 matches a missing file's empty digest
  EXPECT_TRUE(downloadItem("http://127.0.0.1:1/", e, pe));
  UpdateItem c = item("c", "new c");
  ItemPaths pc;
  ASSERT_TRUE(itemPaths(c, pc));
  // "wrong" is five bytes long like "new c", so the size cannot tell them apart and the md5 has
  // to.
  writeFile(pc.staged, "wrong");
  EXPECT_FALSE(downloadItem("http://127.0.0.1:1/", c, pc));
  EXPECT_FALSE(exists(pc.staged));
  // The failed item takes its five bytes off three times, so the counter ends 5 below its starting
  // value. The zero-size item e added nothing.
  EXPECT_DOUBLE_EQ(downloadedBytes.load() - before, 10.0 - 3 * 5.0);
}

TEST_F(FileSwap, ReplaceSwapsVerifiedStagedFilesAndRestoresOnFailure) {
  UpdateInfo record;
  record.version = "9";
  record.items = {item("one", "new 1"), item("two", "new 2"), item("three", "new 3")};
  for (const char* n : {"one", "two", "three"}) {
    writeFile(at(n), std::string("old ") + n);
  }
  writeFile(at("one__newverison"), "new 1");
  writeFile(at("two__newverison"), "new 2");
  writeFile(at("three__newverison"), "new 3");
  // A non-empty folder now sits at the backup name of "two", so its old file cannot be moved
  // aside. By then "one" may already be swapped, so the failure must put back its old content,
  // return its new content to the staged name and leave no backup.
  writeFile(at("two__del/keep"), "blocks the backup name");
  EXPECT_FALSE(replaceFiles(record));
  for (const char* n : {"one", "two", "three"}) {
    EXPECT_EQ(readFile(at(n)), std::string("old ") + n);
    EXPECT_EQ(readFile(at(std::string(n) + "__newverison")), std::string("new ") + (n[0] == 'o' ? "1" : n[1] == 'w' ? "2" : "3"));
  }
  EXPECT_FALSE(exists(at("one__del")));

  ::remove(at("two__del/keep").c_str());
  ::remove(at("two__del").c_str());
  // A staged file that fails its check does not fail the whole call: the other two are installed,
  // "three" keeps its old content and the bad staged file is deleted.
  writeFile(at("three__newverison"), "tampered");
  EXPECT_TRUE(replaceFiles(record));
  EXPECT_EQ(readFile(at("one")), "new 1");
  EXPECT_EQ(readFile(at("two")), "new 2");
  EXPECT_EQ(readFile(at("three")), "old three");  // unverified content is never installed
  EXPECT_FALSE(exists(at("three__newverison")));
  EXPECT_EQ(readFile(at("one__del")), "old one");
}

// Each item is stopped at a different step. "swapped" has its new file installed and the old one
// in backup; "aside" has only been moved to backup; "waiting" is untouched. "stale" has installed,
// staged and backup files together, so its backup must not overwrite the current file. Undoing
// also returns new content to the staged name.
TEST_F(FileSwap, InterruptedSwapIsUndone) {
  UpdateInfo record;
  record.items = {item("swapped", "new s"), item("aside", "new a"), item("waiting", "new w"), item("stale", "x")};
  writeFile(at("swapped"), "new s");
  writeFile(at("swapped__del"), "old s");
  writeFile(at("aside__del"), "old a");
  writeFile(at("aside__newverison"), "new a");
  writeFile(at("waiting"), "old w");
  writeFile(at("waiting__newverison"), "new w");
  writeFile(at("stale"), "cur");
  writeFile(at("stale__del"), "older");
  writeFile(at("stale__newverison"), "x");
  restoreInterruptedSwap(record);
  EXPECT_EQ(readFile(at("swapped")), "old s");
  EXPECT_EQ(readFile(at("swapped__newverison")), "new s");
  EXPECT_EQ(readFile(at("aside")), "old a");
  EXPECT_EQ(readFile(at("aside__newverison")), "new a");
  EXPECT_EQ(readFile(at("waiting")), "old w");
  EXPECT_EQ(readFile(at("stale")), "cur");
  for (const char* n : {"swapped__del", "aside__del"}) EXPECT_FALSE(exists(at(n))) << n;
}

TEST_F(FileSwap, RenameNeverReplaces) {
  ItemPaths p;
  ASSERT_TRUE(itemPaths(item("from", "1"), p));
  // The subfolder does not exist yet, as nothing has been written to it, and ok() must hold all
  // the same.
  const ItemFolder f(p, true);
  ASSERT_TRUE(f.ok());
  writeFile(at("from"), "1");
  writeFile(at("to"), "2");
  // A plain POSIX rename would silently replace "to". Here an existing target must make the call
  // fail and keep its content.
  EXPECT_FALSE(f.rename("from", "to"));
  EXPECT_EQ(readFile(at("to")), "2");
  EXPECT_TRUE(f.rename("from", "free"));
  EXPECT_EQ(readFile(at("free")), "1");
}

// Parts that are "." and doubled separators vanish, and a leading "/" means the program folder.
// When nothing is left as a file name, as with "sub/" and ".", the item is refused.
TEST_F(FileSwap, SpellingsOfOnePathAreOneFile) {
  struct Case {
    std::string path, name;
    bool ok;
    std::string relative;
  } cases[] = {
      {"", "a", true, "a"},          {"./", "a", true, "a"},          {"", "./a", true, "a"},
      {"/", "a", true, "a"},         {"sub/", "b", true, "sub/b"},    {"sub\\", "b", true, "sub/b"},
      {"sub/./", "b", true, "sub/b"}, {"sub//", "b", true, "sub/b"},  {"sub/", ".", false, ""},
      {"sub/", "./", false, ""},     {".", "", false, ""},
  };
  for (const Case& c : cases) {
    ItemPaths p;
    EXPECT_EQ(itemPaths(UpdateItem{c.path, c.name, "", 0}, p), c.ok) << c.path << "|" << c.name;
    if (c.ok) {
      EXPECT_EQ(p.relative, c.relative) << c.path << "|" << c.name;
    }
  }
  UpdateInfo record;
  record.items = {{"", "a", "1", 1}, {"./", "a", "2", 2}, {"sub/", "b", "3", 3}, {"../", "x", "4", 4},
                  {"sub\\", "b", "5", 5}, {"", "c", "6", 6}};
  // The first spelling of a file wins and order is kept: "2" repeats the file of "1", and "5" that
  // of "3".
  std::vector<UpdateItem> distinct = distinctItems(record);
  std::vector<std::string> md5s;
  for (const UpdateItem& i : distinct) md5s.push_back(i.md5);
  EXPECT_EQ(md5s, (std::vector<std::string>{"1", "3", "4", "6"}));  // the refused one is left to the caller
}

TEST_F(FileSwap, LinkedFoldersAreRefused) {
  updtest::TempDir outside;
  // The link needs an existing parent, and SetUp has not made one.
  ASSERT_EQ(::mkdir(dir().c_str(), 0755), 0);
  ASSERT_EQ(::symlink(outside.path().c_str(), at("linked").c_str()), 0);
  ItemPaths p;
  // "linked" is a folder on the way here, so following it would place the file outside the program
  // folder.
  EXPECT_FALSE(itemPaths(item("linked/x", "c"), p));
  EXPECT_TRUE(itemPaths(item("linked", "c"), p));  // the link itself is a file name; renames never follow it
}

TEST_F(FileSwap, PlacedFilesKeepOrGetTheirModes) {
  // The literal is split because the E of "ELF" would otherwise be read as another digit of the
  // hex escape.
  std::string elf = std::string("\x7f" "ELF", 4) + "rest of a program";
  UpdateInfo record;
  record.version = "9";
  record.mainexe = UpdateItem{sub_, "main", "", 0};
  record.items = {item("script", "#!/bin/sh\nnew\n"), item("private", "new private"), item("lib.so", elf),
                  item("main", "#!/bin/sh\n"), item("data.txt", "text")};
  writeFile(at("script"), "#!/bin/sh\nold\n", true);
  writeFile(at("private"), "old private");
  ASSERT_EQ(::chmod(at("private").c_str(), 0600), 0);
  // Every staged file gets mode 0644, so an executable bit found after the swap cannot come from
  // the staged file. "script" and "private" take the mode of the file they replace; the other
  // three have no predecessor, and of these "lib.so" and "main" must become executable.
  for (const UpdateItem& i : record.items) {
    ItemPaths p;
    ASSERT_TRUE(itemPaths(i, p));
    std::string content = i.name == "script" ? "#!/bin/sh\nnew\n" : i.name == "private" ? "new private"
                          : i.name == "lib.so" ? elf : i.name == "main" ? "#!/bin/sh\n" : "text";
    writeFile(p.staged, content);
    ::chmod(p.staged.c_str(), 0644);
  }
  ASSERT_TRUE(replaceFiles(record));
  auto mode = [&](const char* name) {
    // Zero-initialised, so a failed stat yields mode 0, which matches none of the expected values.
    // The mask drops the file type bits.
    struct stat st {};
    ::stat(at(name).c_str(), &st);
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode("script"), 0755u);
  EXPECT_EQ(mode("private"), 0600u);
  EXPECT_EQ(mode("lib.so"), 0755u);
  EXPECT_EQ(mode("main"), 0755u);
  EXPECT_EQ(mode("data.txt"), 0644u);
  EXPECT_EQ(readFile(at("script")), "#!/bin/sh\nnew\n");
}

TEST_F(FileSwap, JournalText) {
  SwapJournal j;
  // Markup characters, an empty field, a space and non-ASCII letters must all survive the round
  // trip.
  j.version = "1.0.<2>&\"";
  j.manifestMd5 = "abc";
  j.oldVersion = "";
  j.oldDate = "2020-01-02";
  j.files = {{"a", true}, {"新/d 1.bin", false}};
  SwapJournal back;
  ASSERT_TRUE(parseJournalText(journalText(j), back));
  EXPECT_EQ(back.version, j.version);
  EXPECT_EQ(back.manifestMd5, "abc");
  EXPECT_EQ(back.oldVersion, "");
  EXPECT_EQ(back.oldDate, "2020-01-02");
  ASSERT_EQ(back.files.size(), 2u);
  EXPECT_EQ(back.files[1].relative, "新/d 1.bin");
  EXPECT_TRUE(back.files[0].existed);
  EXPECT_FALSE(back.files[1].existed);
  // Refused are empty text, a different root element, a tag cut short, and a byte order mark
  // followed by an element that is not closed and a lone UTF-8 lead byte.
  for (const char* bad : {"", "<other/>", "<swap", "\xEF\xBB\xBF<r>\xC9"}) EXPECT_FALSE(parseJournalText(bad, back)) << bad;
}

TEST_F(FileSwap, CheckingWhichFilesChangedIsLinear) {
  UpdateInfo local;
  for (int i = 0; i < 2000; ++i) local.items.push_back({"sub/", "f" + std::to_string(i), "ABCDEF", 1});
  // Built before the capture starts, so anything it logs is not counted below.
  LocalIndex index(local);
  testing::internal::CaptureStderr();
  int same = 0;
  // Odd numbers pass the right hash in lower case and even ones a wrong hash, so 1000 of the 2000
  // match.
  for (int i = 0; i < 2000; ++i) same += isSameLocalHashCode(index, "f" + std::to_string(i), "sub/", i % 2 ? "abcdef" : "0");
  EXPECT_FALSE(isSameLocalHashCode(index, "f1", "sub\\", "abcdef"));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(same, 1000);
  // The number of log lines stands in for the work done: 2001 lookups may write three lines each.
  // A scan logging every entry it passes would write about two million.
  EXPECT_LE(std::count(log.begin(), log.end(), '\n'), 3 * 2001);
  EXPECT_NE(log.find("strName: f7, strPath: sub/"), std::string::npos);
}
