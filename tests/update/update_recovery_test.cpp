// The installed updater against hostile releases and kills at exact steps of the swap:
// real processes in temporary installation folders, the test web service on 127.0.0.1.
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "update_test_support.h"

using namespace updtest;

namespace {

const std::string kKey = "abcde";
const char* const kOldDate = "2020-01-02";

void installOld(Installation& inst) {
  inst.install(threeFileRelease());
  inst.setting("LocalInfo", "version", "1.0.0.1");
  inst.setting("LocalInfo", "updateDate", kOldDate);
}

double secondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Files, "update.xml" and [LocalInfo] all name the old release, or all the new one.
void expectOneRelease(const Installation& inst, bool fresh) {
  Release want = fresh ? followingRelease("http://127.0.0.1:1/none/", "new/", "d.bin") : threeFileRelease();
  expectFiles(inst, want);
  EXPECT_EQ(readFile(inst.path("update.xml")), manifestXml(want));
  EXPECT_EQ(localInfo(inst, "version"), want.version);
  EXPECT_EQ(localInfo(inst, "updateDate"), fresh ? today() : kOldDate);
  if (!fresh) {
    EXPECT_FALSE(exists(inst.path("new/d.bin")));
  }
  EXPECT_FALSE(exists(inst.path("update_swap.xml")));
  for (const auto& [name, content] : listFiles(inst.root())) EXPECT_EQ(name.find("__del"), std::string::npos) << name;
}


}  // namespace

// A silent release waiting with its staged files is swapped in by a normal start; the
// updater is stopped at one step of the swap and killed there. The next start (a check
// without a base address, which only recovers) must leave one release, and a normal
// start after it the new one.
TEST(UpdaterKill, EveryStepOfTheSwapRecoversToOneRelease) {
  struct Case {
    const char* step;
    bool blocked;  // sub/b.bin cannot be put in place: the swap is undone
    bool fresh;    // the release that must stand after the recovery
  } cases[] = {
      {"journal", false, false},   {"aside#1", false, false}, {"placed#1", false, false},
      {"aside#2", false, false},   {"placed#2", false, false}, {"placed#3", false, false},
      {"version", false, false},   {"record", false, false},  {"commit", false, true},
      {"backups", false, true},    {"restore#1", true, false},
  };
  Release fresh = followingRelease("http://127.0.0.1:1/none/", "new/", "d.bin");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    Installation inst(kKey);
    installOld(inst);
    inst.setting("Update", "RenameWaitMs", "1");
    stageRelease(inst, fresh);
    if (c.blocked) writeFile(inst.path("sub/b.bin__del/keep"), "x");

    pid_t pid = inst.start({}, {std::string("LM_UPDATE_STOP_AT=") + c.step});
    bool stopped = waitStopped(pid, 10000);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ASSERT_TRUE(stopped) << readFile(inst.path("run.log"));

    RunResult recovery = inst.run({"-check"});
    EXPECT_EQ(recovery.exitCode, 0) << recovery.log;
    if (c.blocked) ::system(("rm -rf '" + inst.path("sub/b.bin__del") + "'").c_str());
    expectOneRelease(inst, c.fresh);

    RunResult normal = inst.run({});
    EXPECT_EQ(normal.exitCode, 0) << normal.log;
    expectOneRelease(inst, true);
    expectNoLeftovers(inst);
    if (HasFailure()) break;
  }
}

// A staged file that passed its check is swapped for a FIFO before the swap opens it: the
// run ends at once (the swap refused, the old release whole) instead of waiting for a
// writer that never comes.
TEST(UpdaterHostile, AStagedFileTurnedFifoAfterItsCheckNeverHoldsTheRun) {
  Installation inst(kKey);
  installOld(inst);
  stageRelease(inst, followingRelease("http://127.0.0.1:1/none/", "new/", "d.bin"));
  pid_t pid = inst.start({}, {"LM_UPDATE_STOP_AT=checked"});
  const bool stopped = waitStopped(pid, 10000);
  if (!stopped) ::kill(pid, SIGKILL);
  ASSERT_TRUE(stopped) << readFile(inst.path("run.log"));
  const std::string staged = inst.path("sub/b.bin__newverison");
  ASSERT_EQ(::unlink(staged.c_str()), 0);
  ASSERT_EQ(::mkfifo(staged.c_str(), 0644), 0);
  auto t0 = std::chrono::steady_clock::now();
  ::kill(pid, SIGCONT);
  const int code = waitChild(pid, 5000);
  EXPECT_TRUE(code == 0 || code == 1) << code << readFile(inst.path("run.log"));
  EXPECT_LT(secondsSince(t0), 2.0);
  expectOneRelease(inst, false);
  EXPECT_TRUE(waitForCashier(inst, 1));
}

TEST(UpdaterHostile, ManifestsEndInOrderAndTheCashierStillStarts) {
  std::string attributes = "<r";
  for (int i = 0; i < 90000; ++i) attributes += " a" + std::to_string(i) + "=\"\"";
  attributes += "/>";
  std::string huge = "<r version=\"9\" type=\"1\"><url>x</url><updatelist>";
  while (huge.size() < 20u << 20) huge += "<item path=\"p/\" name=\"n\" md5=\"0123456789abcdef0123456789abcdef\" size=\"1\"/>";
  huge += "</updatelist></r>";
  std::string deep;
  for (int i = 0; i < 50000; ++i) deep += "<a>";
  for (int i = 0; i < 50000; ++i) deep += "</a>";
  struct Case {
    const char* name;
    std::string text;
    bool readable;
  } cases[] = {
      {"50,000 deep", deep, true},
      {"seven bytes", "\xEF\xBB\xBF<r>\xC9", false},
      {"90,000 attributes", attributes, true},
      {"20 MB", huge, false},
  };

  Publisher pub(kKey);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst(kKey);
    installOld(inst);
    pub.publishManifest(c.text);
    auto t0 = std::chrono::steady_clock::now();
    RunResult check = inst.run({"-check", "-url=" + pub.server.base()});
    EXPECT_LT(secondsSince(t0), 1.0);
    EXPECT_EQ(check.exitCode, 0) << check.log;
    EXPECT_NE(check.log.find("CUpdateManager::Quit"), std::string::npos) << check.log;
    // Only a manifest that reads is kept.
    EXPECT_EQ(exists(inst.path("update_new.xml")), c.readable);

    // Stored by an updater that did not read it first: a failed read, not a crash.
    writeFile(inst.path("update_new.xml"), c.text);
    t0 = std::chrono::steady_clock::now();
    RunResult normal = inst.run({});
    EXPECT_LT(secondsSince(t0), 1.0);
    EXPECT_EQ(normal.exitCode, 0) << normal.log;
    EXPECT_TRUE(waitForCashier(inst, 1));
    EXPECT_FALSE(exists(inst.path("CrashDumpFile4Update.dmp")));
    expectFiles(inst, threeFileRelease());
  }
}

TEST(UpdaterCheck, WithoutAWebBaseAddressNothingIsSent) {
  Publisher pub(kKey);
  pub.publish(followingRelease(pub.filesUrl(), "new/", "d.bin"));
  std::string hostPort = pub.server.base().substr(std::string("http://").size());
  struct Case {
    std::vector<std::string> args;
    std::string baseSetting;
  } cases[] = {
      {{"-check"}, ""},                                 // the build ships no base address
      {{"-check", "-url=" + hostPort}, ""},             // libcurl would guess http://
      {{"-check", "-url=ftp://" + hostPort}, ""},
      {{"-check", "-url=http:///"}, ""},
      {{"-check"}, "file:///tmp/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back() + " " + c.baseSetting);
    Installation inst(kKey);
    installOld(inst);
    if (!c.baseSetting.empty()) inst.setting("Update", "BaseUrl", c.baseSetting);
    RunResult r = inst.run(c.args);
    EXPECT_EQ(r.exitCode, 0) << r.log;
    EXPECT_NE(r.log.find("no http or https base address, version check refused"), std::string::npos) << r.log;
    EXPECT_FALSE(exists(pub.root / "requests.log"));
    EXPECT_FALSE(exists(pub.root / "gets.log"));
    EXPECT_FALSE(exists(inst.path("update_new.xml")));
  }
}

TEST(UpdaterSwap, FileListedTwiceKeepsItsBackupForTheRollBack) {
  Publisher pub(kKey);
  Installation inst(kKey);
  installOld(inst);
  inst.setting("Update", "RenameWaitMs", "1");
  Release fresh = followingRelease(pub.filesUrl(), "new/", "d.bin");
  fresh.items = {{"", "a.bin", "new a"}, {"./", "a.bin", "new a"}, {"", "./a.bin", "new a"},
                 {"sub/", "b.bin", "new b"}, {"sub\\", "b.bin", "other b"}};
  pub.publish(fresh);
  writeFile(pub.root / "release/files/sub/b.bin", "new b");
  // b.bin cannot be moved aside: the swap fails after a.bin was put in place.
  writeFile(inst.path("sub/b.bin__del/keep"), "x");
  RunResult r = inst.run({"-check", "-url=" + pub.server.base()});
  EXPECT_EQ(r.exitCode, 0) << r.log;
  EXPECT_EQ(readFile(inst.path("a.bin")), "old a");
  EXPECT_EQ(readFile(inst.path("sub/b.bin")), "old b");
  EXPECT_EQ(readFile(inst.path("a.bin__newverison")), "new a");
  EXPECT_EQ(pub.getsOf("release/files/a.bin"), 1);
  EXPECT_EQ(pub.getsOf("release/files/sub/b.bin"), 1);
  EXPECT_EQ(localInfo(inst, "version"), "1.0.0.1");
  EXPECT_EQ(readFile(inst.path("update.xml")), manifestXml(threeFileRelease()));
}

TEST(UpdaterSwap, ReplacedProgramsStayRunnable) {
  Publisher pub(kKey);
  Installation inst(kKey);
  installOld(inst);
  std::string updater = readFile(inst.path("update"));
  Release fresh = followingRelease(pub.filesUrl(), "new/", "d.bin");
  fresh.items = {
      {"", "lmtill", "#!/bin/sh\necho new >> \"$(dirname \"$0\")/cashier.log\"\n"},
      {"", "update", updater + "\n"},      // still the updater: trailing bytes do not matter
      {"lib/", "libnew.so", updater + "x"},  // a new ELF file
      {"", "notes.txt", "plain"},
  };
  pub.publish(fresh);
  RunResult r = inst.run({"-check", "-url=" + pub.server.base()});
  EXPECT_EQ(r.exitCode, 0) << r.log;
  expectFiles(inst, fresh);
  auto mode = [&](const std::string& name) {
    struct stat st {};
    ::stat(inst.path(name).c_str(), &st);
    return st.st_mode & 0777;
  };
  EXPECT_EQ(mode("lmtill"), 0755u);
  EXPECT_EQ(mode("update"), 0755u);
  EXPECT_NE(mode("lib/libnew.so") & 0111, 0u);
  EXPECT_EQ(mode("notes.txt") & 0111, 0u);

  // The new updater runs and starts the new cashier.
  RunResult normal = inst.run({});
  EXPECT_EQ(normal.exitCode, 0) << normal.log;
  EXPECT_TRUE(waitForCashier(inst, 1));
  EXPECT_EQ(readFile(inst.path("cashier.log")), "new\n");
}

TEST(UpdaterSwap, LinksNeverLeadOutOfTheFolder) {
  Publisher pub(kKey);
  TempDir outside;
  Installation inst(kKey);
  Release old = threeFileRelease();
  old.items = {{"", "a.bin", "old a"}};
  inst.install(old);
  writeFile(outside / "b.bin", "outside b");
  writeFile(outside / "victim", "outside victim");
  ASSERT_EQ(::symlink(outside.path().c_str(), inst.path("sub").c_str()), 0);
  ASSERT_EQ(::symlink((outside / "victim").c_str(), inst.path("a.bin__newverison").c_str()), 0);

  // A planted link under the staged name is replaced, never written through.
  Release fresh = followingRelease(pub.filesUrl(), "new/", "d.bin");
  fresh.items = {{"", "a.bin", "new a"}};
  pub.publish(fresh);
  RunResult r = inst.run({"-check", "-url=" + pub.server.base()});
  EXPECT_EQ(r.exitCode, 0) << r.log;
  EXPECT_EQ(readFile(inst.path("a.bin")), "new a");
  EXPECT_EQ(readFile(outside / "victim"), "outside victim");

  // A file below a linked folder is refused.
  Release linked = fresh;
  linked.version = "1.0.2.0";
  linked.items = {{"sub/", "b.bin", "new b"}};
  pub.publish(linked);
  r = inst.run({"-check", "-url=" + pub.server.base()});
  EXPECT_EQ(r.exitCode, 0) << r.log;
  EXPECT_NE(r.log.find("is a link, refused"), std::string::npos) << r.log;
  EXPECT_EQ(readFile(outside / "b.bin"), "outside b");
  EXPECT_FALSE(exists(outside / "b.bin__newverison"));
  EXPECT_EQ(pub.getsOf("release/files/sub/b.bin"), 0);
}

TEST(UpdaterStart, QuitBeforeTheLoopRunsStillEndsTheProcess) {
  Installation inst(kKey);
  installOld(inst);
  // The main thread reaches its loop only after the command thread has run 3 and 4.
  pid_t pid = inst.start({}, {"LM_UPDATE_STOP_AT=loop~600"});
  const int code = waitChild(pid, 5000);
  EXPECT_TRUE(code == 0 || code == 1) << code << readFile(inst.path("run.log"));
  EXPECT_TRUE(waitForCashier(inst, 1));
  RunResult again = inst.run({});
  EXPECT_EQ(again.log.find("update already running"), std::string::npos) << again.log;
}

namespace {

// Waits until the file at path holds text, or the child pid ended (false then).
bool waitForLine(const std::string& path, const std::string& text, pid_t pid, int timeoutMs) {
  for (int i = 0; i < timeoutMs / 5; ++i) {
    if (readFile(path).find(text) != std::string::npos) return true;
    siginfo_t info{};  // an ended child stays to be waited for
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace

// Two checks of two sessions (two runtime folders, so two single-instance locks) on one
// program folder: the second starts while the first is held at one step of its swap. It
// waits for the first, which then finishes; every round ends with the files as
// "update.xml" lists them.
TEST(UpdaterFolderLock, TwoSessionsNeverUndoEachOthersSwap) {
  Publisher pub(kKey);
  const Release fresh = followingRelease(pub.filesUrl(), "new/", "d.bin");
  pub.publish(fresh);
  for (const char* step : {"journal", "aside#1", "placed#1", "aside#2", "placed#3", "record", "commit", "backups"}) {
    SCOPED_TRACE(step);
    Installation inst(kKey);
    installOld(inst);
    inst.setting("Update", "RenameWaitMs", "1");
    TempDir session1, session2;
    const std::vector<std::string> args = {"-check", "-url=" + pub.server.base()};
    pid_t first = inst.start(args, {std::string("LM_UPDATE_STOP_AT=") + step, "XDG_RUNTIME_DIR=" + session1.path()},
                             {}, "first.log");
    bool stopped = waitStopped(first, 10000);
    if (!stopped) ::kill(first, SIGKILL);
    ASSERT_TRUE(stopped) << readFile(inst.path("first.log"));

    pid_t second = inst.start(args, {"XDG_RUNTIME_DIR=" + session2.path()}, {}, "second.log");
    const bool waited = waitForLine(inst.path("second.log"), "another updater works in", second, 10000);
    ::kill(first, SIGCONT);
    EXPECT_EQ(waitChild(first, 30000), 0) << readFile(inst.path("first.log"));
    EXPECT_EQ(waitChild(second, 30000), 0) << readFile(inst.path("second.log"));
    EXPECT_TRUE(waited) << readFile(inst.path("second.log"));
    expectRelease(inst, fresh);
    expectNoLeftovers(inst);
  }
}

// An updater of another session holds the folder (its lock taken here by the test) in the
// middle of its swap, with a manifest write under way. A normal start and a check wait a
// bounded time, say so and end as after a failed check (a normal start runs the cashier),
// touching nothing: the other updater's journal, backups and new files stay. Once the
// lock is free, the next start recovers the swap.
TEST(UpdaterFolderLock, AnUpdaterAtWorkIsWaitedForThenLeftAlone) {
  Installation inst(kKey);
  installOld(inst);
  inst.setting("Update", "LockWaitMs", "300");
  const Release fresh = followingRelease("http://127.0.0.1:1/none/", "new/", "d.bin");
  writeFile(inst.path("update_new.xml"), manifestXml(fresh));
  // a.bin swapped, the others still staged.
  ASSERT_EQ(::rename(inst.path("a.bin").c_str(), inst.path("a.bin__del").c_str()), 0);
  writeFile(inst.path("a.bin"), "new a");
  writeFile(inst.path("sub/b.bin__newverison"), "new b");
  writeFile(inst.path("new/d.bin__newverison"), "new d");
  writeFile(inst.path("update_swap.xml"),
            "<swap version=\"1.0.1.0\" manifest=\"" + md5(manifestXml(fresh)) +
                "\" oldVersion=\"1.0.0.1\" oldDate=\"2020-01-02\"><file path=\"a.bin\" existed=\"1\"/>"
                "<file path=\"sub/b.bin\" existed=\"1\"/><file path=\"new/d.bin\" existed=\"0\"/></swap>");
  // The other updater's pid means nothing here (another pid namespace): a pid no process has.
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string manifestWrite = ".update_new.xml." + std::to_string(gone) + ".0";
  writeFile(inst.path(manifestWrite), "<release");

  int lock = ::open(inst.path("update.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  // The folder but for the updater itself and the logs.
  auto snapshot = [&inst] {
    std::map<std::string, std::string> files = listFiles(inst.root());
    for (const char* name : {"update", "run.log", "cashier.log"}) files.erase(name);
    return files;
  };
  const std::map<std::string, std::string> before = snapshot();
  struct Case {
    std::vector<std::string> args;
    int cashierStarts;
  } cases[] = {{{}, 1}, {{"-check", "-url=http://127.0.0.1:1/"}, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "normal start" : "check");
    auto t0 = std::chrono::steady_clock::now();
    RunResult r = inst.run(c.args);
    EXPECT_EQ(r.exitCode, 0) << r.log;
    EXPECT_GE(secondsSince(t0), 0.3);
    EXPECT_NE(r.log.find("another updater still works in"), std::string::npos) << r.log;
    EXPECT_TRUE(waitForCashier(inst, c.cashierStarts));
    EXPECT_EQ(snapshot(), before);
  }
  EXPECT_EQ(inst.cashierStarts(), 1);  // a check never starts it

  ::close(lock);
  RunResult r = inst.run({"-check"});
  EXPECT_EQ(r.exitCode, 0) << r.log;
  expectOneRelease(inst, false);
  EXPECT_FALSE(exists(inst.path(manifestWrite)));
}

// "update_new.xml" cannot become "update.xml" (a folder holds that name): the release is
// not committed, so the swap is undone from its backups and the failed rename is logged.
TEST(UpdaterSwap, ACommitThatCannotBeRenamedUndoesTheSwap) {
  Publisher pub(kKey);
  Installation inst(kKey);
  installOld(inst);
  pub.publish(followingRelease(pub.filesUrl(), "new/", "d.bin"));
  ASSERT_EQ(::unlink(inst.path("update.xml").c_str()), 0);
  writeFile(inst.path("update.xml/keep"), "x");

  RunResult r = inst.run({"-check", "-url=" + pub.server.base()});
  EXPECT_EQ(r.exitCode, 0) << r.log;
  EXPECT_NE(r.log.find("rename file " + inst.path("update_new.xml") + " error"), std::string::npos) << r.log;
  Release old = threeFileRelease();
  expectFiles(inst, old);
  EXPECT_FALSE(exists(inst.path("new/d.bin")));
  EXPECT_EQ(localInfo(inst, "version"), old.version);
  EXPECT_EQ(localInfo(inst, "updateDate"), kOldDate);
  EXPECT_FALSE(exists(inst.path("update_swap.xml")));
  for (const auto& [name, content] : listFiles(inst.root())) EXPECT_EQ(name.find("__del"), std::string::npos) << name;
}
