// What a power cut can take from an update: the installed updater runs a real update
// against the test web service under strace, and the order of its flushes, renames and
// removals is read from the trace. Also the new files a killed updater leaves behind.
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "update_test_support.h"

using namespace updtest;

namespace {

const std::string kKey = "abcde";

// One completed system call of the trace.
struct Call {
  std::string name;                  // "openat", "fsync", "rename", ...
  std::vector<std::string> strings;  // its string arguments, decoded
  std::string path;                  // fsync: what the descriptor was opened as
  long result = -1;
  bool writes = false;               // openat for writing
};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The quoted strings of strace's argument text ("-xx": every byte as \xHH), decoded.
std::vector<std::string> quotedStrings(const std::string& text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '"') continue;
    std::string s;
    for (++i; i < text.size() && text[i] != '"'; ++i) {
      if (text[i] != '\\' || i + 1 >= text.size()) {
        s += text[i];
        continue;
      }
      char e = text[++i];
      if (e == 'x' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
        s += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
        i += 2;
      } else {
        s += e;  // \" and \\ .
      }
    }
    out.push_back(s);
  }
  return out;
}

std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The string arguments of a call, each a path name: one relative to a folder descriptor
// (the argument before it, as openat, renameat2 and unlinkat take them) is joined to
// that folder's path, "." naming the folder itself. Strings are "-xx" escaped, so no
// ", " inside them splits them.
std::vector<std::string> resolvedStrings(const std::string& arguments, const std::map<long, std::string>& openFiles) {
  std::vector<std::string> out;
  std::string previous;
  size_t start = 0;
  while (start <= arguments.size()) {
    size_t end = arguments.find(", ", start);
    if (end == std::string::npos) end = arguments.size();
    const std::string token = arguments.substr(start, end - start);
    start = end + 2;
    if (!token.empty() && token.front() == '"') {
      std::vector<std::string> strings = quotedStrings(token);
      std::string name = strings.empty() ? std::string() : strings.front();
      const bool isFd = !previous.empty() && previous.find_first_not_of("0123456789") == std::string::npos;
      if (isFd && !name.empty() && name.front() != '/') {
        auto folder = openFiles.find(std::strtol(previous.c_str(), nullptr, 10));
        if (folder != openFiles.end()) name = name == "." ? folder->second : folder->second + "/" + name;
      }
      out.push_back(name);
    }
    previous = token;
  }
  return out;
}

// Reads "strace -f -o" output: calls in the order they completed, an interrupted call
// ("<unfinished ...>") joined with its "<... name resumed>" line. Descriptors are those
// of the one traced process; names relative to a folder descriptor are read as paths.
std::vector<Call> readTrace(const std::string& text) {
  std::vector<Call> calls;
  std::map<std::string, std::string> pending;  // by thread
  std::map<long, std::string> openFiles;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    const std::string tid = line.substr(0, blank);
    // The thread column is padded: "4424  fsync(...".
    size_t call = line.find_first_not_of(' ', blank);
    if (call == std::string::npos) continue;
    std::string rest = line.substr(call);
    const std::string unfinished = " <unfinished ...>";
    if (rest.size() > unfinished.size() && rest.compare(rest.size() - unfinished.size(), unfinished.size(), unfinished) == 0) {
      pending[tid] = rest.substr(0, rest.size() - unfinished.size());
      continue;
    }
    if (rest.compare(0, 5, "<... ") == 0) {
      size_t resumed = rest.find(" resumed>");
      if (resumed == std::string::npos) continue;
      rest = pending[tid] + rest.substr(resumed + 9);
      pending.erase(tid);
    }
    // name(arguments) = result, the result column padded with blanks.
    size_t paren = rest.find('(');
    size_t equals = rest.rfind(" = ");
    size_t close = equals == std::string::npos ? std::string::npos : rest.rfind(')', equals);
    if (paren == std::string::npos || close == std::string::npos || close < paren) continue;
    Call c;
    c.name = rest.substr(0, paren);
    const std::string arguments = rest.substr(paren + 1, close - paren - 1);
    c.strings = resolvedStrings(arguments, openFiles);
    c.result = std::strtol(rest.c_str() + equals + 3, nullptr, 10);
    if (c.name == "openat" && c.result >= 0 && !c.strings.empty()) {
      c.writes = arguments.find("O_WRONLY") != std::string::npos || arguments.find("O_RDWR") != std::string::npos;
      openFiles[c.result] = withoutTrailingSlash(c.strings[0]);
    } else if (c.name == "fsync" || c.name == "fdatasync") {
      c.path = openFiles[std::strtol(arguments.c_str(), nullptr, 10)];
    }
    calls.push_back(std::move(c));
  }
  return calls;
}

bool isRename(const Call& c) {
  return (c.name == "rename" || c.name == "renameat" || c.name == "renameat2") && c.result == 0 &&
         c.strings.size() == 2;
}

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Index of the first flush of path in calls[from, to), or -1.
long flushBetween(const std::vector<Call>& calls, const std::string& path, size_t from, size_t to) {
  for (size_t i = from; i < to && i < calls.size(); ++i) {
    if ((calls[i].name == "fsync" || calls[i].name == "fdatasync") && calls[i].result == 0 && calls[i].path == path)
      return static_cast<long>(i);
  }
  return -1;
}

std::string realFolder(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  std::string out = real ? real : path;
  std::free(real);
  return out;
}

}  // namespace

// A silent release fetched and swapped in by one check. Each downloaded file is flushed
// after it was written and before it is renamed into place; every folder of the swap
// (and each above it) after the swap's last rename and before "update_new.xml" becomes
// "update.xml"; the program folder again after that rename and after the journal goes.
TEST(UpdaterDurability, FlushesComeBeforeTheRenamesThatDependOnThem) {
  Publisher pub(kKey);
  Installation inst(kKey);
  inst.install(threeFileRelease());
  Release fresh = followingRelease(pub.filesUrl(), "新/深/", "d 文件.bin");
  pub.publish(fresh);
  const std::string root = realFolder(inst.root());
  const std::string trace = inst.path("strace.txt");

  RunResult r = inst.runUnder({"strace", "-f", "-qq", "-xx", "-s", "4096", "-o", trace, "-e",
                               "trace=openat,fsync,fdatasync,rename,renameat,renameat2,unlink,unlinkat"},
                              {"-check", "-url=" + pub.server.base()});
  ASSERT_EQ(r.exitCode, 0) << r.log;
  expectFiles(inst, fresh);
  expectNoLeftovers(inst);
  ASSERT_EQ(readFile(inst.path("update.xml")), manifestXml(fresh));
  struct ShownOnFailure {
    const std::string& trace;
    ~ShownOnFailure() {
      if (::testing::Test::HasFailure()) std::cerr << "the trace:\n" << readFile(trace);
    }
  } shown{trace};
  const std::vector<Call> calls = readTrace(readFile(trace));
  ASSERT_FALSE(calls.empty()) << r.log;

  size_t commit = calls.size(), lastSwapRename = 0, firstSwapRename = calls.size(), journal = calls.size();
  std::vector<std::string> placed;
  for (size_t i = 0; i < calls.size(); ++i) {
    const Call& c = calls[i];
    if (isRename(c) && c.strings[0] == root + "/update_new.xml" && c.strings[1] == root + "/update.xml") {
      commit = i;
      break;
    }
    if (isRename(c) && c.strings[1] == root + "/update_swap.xml") journal = i;
    if (!isRename(c) || (!endsWith(c.strings[0], "__newverison") && !endsWith(c.strings[1], "__del"))) continue;
    firstSwapRename = std::min(firstSwapRename, i);
    lastSwapRename = i;
    if (!endsWith(c.strings[0], "__newverison")) continue;
    const std::string& target = c.strings[1];
    EXPECT_EQ(c.strings[0], target + "__newverison");
    placed.push_back(target.substr(root.size() + 1));
    // The flush follows the download's last open for writing.
    size_t written = 0;
    for (size_t w = 0; w < i; ++w) {
      if (calls[w].name == "openat" && calls[w].writes && calls[w].strings[0] == c.strings[0]) written = w;
    }
    EXPECT_GT(written, 0u) << target;
    EXPECT_GE(flushBetween(calls, c.strings[0], written + 1, i), 0) << "not flushed before its rename: " << target;
  }
  ASSERT_LT(commit, calls.size()) << "no commit rename in the trace";
  std::sort(placed.begin(), placed.end());
  EXPECT_EQ(placed, (std::vector<std::string>{"a.bin", "sub/b.bin", "新/深/d 文件.bin"}));

  // The journal stands on disk before the first rename of the swap.
  ASSERT_LT(journal, firstSwapRename);
  EXPECT_GE(flushBetween(calls, root, journal + 1, firstSwapRename), 0);

  for (const std::string& folder : {root, root + "/sub", root + "/新", root + "/新/深"}) {
    EXPECT_GE(flushBetween(calls, folder, lastSwapRename + 1, commit), 0) << "not flushed before the commit: " << folder;
  }
  EXPECT_GE(flushBetween(calls, root, commit + 1, calls.size()), 0) << "commit not flushed";

  size_t journalGone = calls.size();
  for (size_t i = commit; i < calls.size(); ++i) {
    const Call& c = calls[i];
    if ((c.name == "unlink" || c.name == "unlinkat") && c.result == 0 && !c.strings.empty() &&
        c.strings.back() == root + "/update_swap.xml")
      journalGone = i;
  }
  ASSERT_LT(journalGone, calls.size());
  EXPECT_GE(flushBetween(calls, root, journalGone + 1, calls.size()), 0) << "journal removal not flushed";
}

// New files ".update_new.xml.<pid>.<n>" and ".update_swap.xml.<pid>.<n>" left by an
// updater killed before its rename go at the next start, which holds the folder's lock:
// whatever their pid names (a live process here may be none of ours: a writer of another
// pid namespace is only known by its lock). What is no regular file stays.
TEST(UpdaterDurability, NewFilesOfKilledWritersAreRemovedAtTheNextStart) {
  Installation inst(kKey);
  inst.install(threeFileRelease());
  pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ::waitpid(dead, nullptr, 0);
  const std::string deadPid = std::to_string(dead), livePid = std::to_string(::getpid());
  const std::vector<std::string> gone = {".update_new.xml." + deadPid + ".0", ".update_swap.xml." + deadPid + ".1",
                                         ".update_new.xml." + livePid + ".2"};
  const std::vector<std::string> kept = {".update_new.xml.bak", ".notes.txt." + deadPid + ".0"};
  for (const std::string& name : gone) writeFile(inst.path(name), "<release version=\"9\"");
  for (const std::string& name : kept) writeFile(inst.path(name), "x");
  const std::string folder = ".update_new.xml." + deadPid + ".3", link = ".update_swap.xml." + deadPid + ".4";
  writeFile(inst.path(folder + "/inside"), "x");
  ASSERT_EQ(::symlink("update.xml", inst.path(link).c_str()), 0);

  RunResult r = inst.run({});
  EXPECT_EQ(r.exitCode, 0) << r.log;
  EXPECT_TRUE(waitForCashier(inst, 1));
  for (const std::string& name : gone) EXPECT_FALSE(exists(inst.path(name))) << name;
  for (const std::string& name : kept) EXPECT_TRUE(exists(inst.path(name))) << name;
  EXPECT_TRUE(exists(inst.path(folder + "/inside")));
  EXPECT_TRUE(exists(inst.path(link)));
  expectFiles(inst, threeFileRelease());
}

// A flush the disk refuses (EIO, from a preloaded layer) at each flush of a check that
// fetches and swaps in a silent release. Before the commit the swap fails: the old
// release stays whole. After it the new release stands. Either way the failure is logged
// and the exit status is not 0, and the next check on a healthy disk installs the new
// release whole.
TEST(UpdaterDurability, AFlushTheDiskRefusesNeverPassesForSuccess) {
  Publisher pub(kKey);
  const Release old = threeFileRelease();
  const Release fresh = followingRelease(pub.filesUrl(), "new/", "d.bin");
  pub.publish(fresh);
  struct Case {
    const char* what;
    std::string pattern;  // LM_FSYNC_FAIL, "{root}" standing for the program folder
    bool committed;       // the fault comes after "update.xml" names the new release
  } cases[] = {
      {"fetched manifest", "{root}/.update_new.xml.*", false},
      {"program folder after the fetched manifest", "{root}#1", false},
      {"staged file", "{root}/a.bin__newverison", false},
      {"staged file in a new folder", "{root}/new/d.bin__newverison", false},
      {"journal", "{root}/.update_swap.xml.*", false},
      {"program folder after the journal", "{root}#2", false},
      {"folder of the swap", "{root}/sub", false},
      {"new folder of the swap", "{root}/new", false},
      {"program folder after the swap", "{root}#3", false},
      {"settings", "{root}/.setting.ini.*", false},
      {"program folder after the version", "{root}#4", false},
      {"program folder after the date", "{root}#5", false},
      {"program folder after the commit", "{root}#6", true},
      {"program folder after the journal went", "{root}#7", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Installation inst(kKey);
    inst.install(old);
    inst.setting("LocalInfo", "version", old.version);
    std::string pattern = c.pattern;
    pattern.replace(pattern.find("{root}"), 6, realFolder(inst.root()));

    RunResult r = inst.runUnder({}, {"-check", "-url=" + pub.server.base()}, 20000,
                                {std::string("LD_PRELOAD=") + LM_FSYNC_FAULT, "LM_FSYNC_FAIL=" + pattern});
    EXPECT_NE(r.log.find("fsync fault: "), std::string::npos) << "no such flush\n" << r.log;
    EXPECT_NE(r.log.find("cannot flush"), std::string::npos) << r.log;
    EXPECT_EQ(r.exitCode, 1) << r.log;
    // The journal (and after the commit the backups) may wait for the next start: the
    // files and records count.
    const Release& stands = c.committed ? fresh : old;
    expectFiles(inst, stands);
    EXPECT_EQ(readFile(inst.path("update.xml")), manifestXml(stands));
    EXPECT_EQ(localInfo(inst, "version"), stands.version);
    if (!c.committed) {
      EXPECT_FALSE(exists(inst.path("new/d.bin")));
      for (const auto& [name, content] : listFiles(inst.root())) EXPECT_EQ(name.find("__del"), std::string::npos) << name;
    }

    RunResult healthy = inst.run({"-check", "-url=" + pub.server.base()});
    EXPECT_EQ(healthy.exitCode, 0) << healthy.log;
    expectRelease(inst, fresh);
    expectNoLeftovers(inst);
    if (HasFailure()) break;
  }
}

// The record of the release in setting.ini is part of it: when a rename of that record
// fails (EIO, from the preloaded layer), the run fails, and the next check on a healthy
// disk records the release that is installed.
TEST(UpdaterDurability, ARecordThatCannotBeWrittenFailsTheRunAndIsWrittenAgain) {
  Publisher pub(kKey);
  const Release old = threeFileRelease();
  const Release fresh = followingRelease(pub.filesUrl(), "new/", "d.bin");
  pub.publish(fresh);
  for (const char* nth : {"#1", "#2"}) {  // the version, the date
    SCOPED_TRACE(nth);
    Installation inst(kKey);
    inst.install(old);
    inst.setting("LocalInfo", "version", old.version);
    RunResult r = inst.runUnder({}, {"-check", "-url=" + pub.server.base()}, 20000,
                                {std::string("LD_PRELOAD=") + LM_FSYNC_FAULT,
                                 "LM_RENAME_FAIL=" + realFolder(inst.root()) + "/setting.ini" + nth});
    EXPECT_NE(r.log.find("rename fault: "), std::string::npos) << "no such rename\n" << r.log;
    EXPECT_EQ(r.exitCode, 1) << r.log;
    expectFiles(inst, fresh);
    EXPECT_EQ(readFile(inst.path("update.xml")), manifestXml(fresh));

    RunResult healthy = inst.run({"-check", "-url=" + pub.server.base()});
    EXPECT_EQ(healthy.exitCode, 0) << healthy.log;
    expectRelease(inst, fresh);
    if (std::string(nth) == "#1") {
      EXPECT_EQ(localInfo(inst, "updateDate"), today());
    }
    expectNoLeftovers(inst);
    if (HasFailure()) break;
  }
}
