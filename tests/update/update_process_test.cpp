// The installed updater run as a real process in a temporary installation folder
// against the test web service on 127.0.0.1.
#include <csignal>
#include <cstdio>
#include <functional>
#include <ctime>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "common/codec.h"
#include "common/ini_profile.h"
#include "common/single_instance.h"
#include "update_test_support.h"

using namespace updtest;

namespace {

// Both ends are built with this key, the Publisher that decodes a request and the Installation
// that makes it. A test that wants an undecodable request overwrites RequestKey in the settings
// instead of changing this.
const std::string kKey = "abcde";

// The three-file release, b holding CR LF and ^Z as text files of another system do.
Release oldRelease() {
  Release r = threeFileRelease();
  r.items[1].content = "old b\r\n\x1a";
  return r;
}

// The items cover the cases a swap has to tell apart: a.bin and b.bin changed, c.bin with the
// content already installed, and a file that is new, in nested folders with non-ASCII names and a
// space. Type 1 is swapped without a window; tests that need other handling pass 2 or 3.
Release newRelease(const std::string& url, int type = 1) {
  Release r;
  r.version = "1.0.1.0";
  r.type = type;
  r.url = url;
  r.items = {{"", "a.bin", "new a, longer"},
             {"sub\\", "b.bin", std::string("new b\0\x01", 7)},
             {"", "c.bin", "same c"},
             {"新/深/", "d 文件.bin", "brand new d"}};
  return r;
}

}  // namespace

TEST(UpdaterCheck, FetchesVerifiesAndSwapsSilentRelease) {
  Publisher pub(kKey);
  Installation inst(kKey);
  inst.install(oldRelease());
  Release fresh = newRelease(pub.filesUrl());
  pub.publish(fresh);

  // The switch is in capitals here and in small letters in the other tests, so both spellings have
  // to work.
  RunResult r = inst.run({"-CHECK", "-url=" + pub.server.base()});
  EXPECT_EQ(r.exitCode, 0) << r.log;
  SCOPED_TRACE(r.log);
  expectFiles(inst, fresh);
  expectNoLeftovers(inst);
  // The installed manifest has to equal the published one byte for byte, and together with the
  // next check this shows that the pending manifest took the place of "update.xml" instead of
  // being left beside it.
  EXPECT_EQ(readFile(inst.path("update.xml")), manifestXml(fresh));
  EXPECT_FALSE(exists(inst.path("update_new.xml")));
  EXPECT_EQ(localInfo(inst, "version"), "1.0.1.0");
  EXPECT_EQ(localInfo(inst, "updateDate"), today());
  EXPECT_EQ(inst.cashierStarts(), 0);
  // The request the web service decoded with the same key.
  EXPECT_EQ(readFile(pub.root / "requests.log"), "{\"token\":\"tok\\\"en\",\"pos_version\":\"1.0.0.1\",\"pos_id\":1024}\n");
  // Unchanged file never fetched; the changed ones once each.
  EXPECT_EQ(pub.getsOf("release/files/c.bin"), 0);
  EXPECT_EQ(pub.getsOf("release/files/a.bin"), 1);
  EXPECT_EQ(pub.getsOf("release/files/新/深/d 文件.bin"), 1);
}

// Two runs on one installation: the first must fail on trust alone, the second differs from it by
// the settings made in between, so the CA file accounts for the success.
TEST(UpdaterCheck, HttpsWithTrustedCaFile) {
  TempDir certs;
  TestCertificate cert = makeCertificate(certs.path());
  Publisher pub(kKey, &cert);
  Installation inst(kKey);
  inst.install(oldRelease());
  Release fresh = newRelease(pub.filesUrl());
  pub.publish(fresh);

  // Without the CA file the server is not trusted: nothing is fetched.
  RunResult untrusted = inst.run({"-check", "-url=" + pub.server.base()});
  // A failed check still ends with 0, so the exit code cannot tell the two outcomes apart and the
  // log line has to.
  EXPECT_EQ(untrusted.exitCode, 0);
  EXPECT_NE(untrusted.log.find("get download url failed..."), std::string::npos) << untrusted.log;
  expectFiles(inst, oldRelease());

  inst.setting("Update", "CaFile", cert.cert);
  // The value is above 2,147,483,647, the largest 32-bit signed integer, so a conversion to a
  // narrow type would change it.
  inst.setting("Update", "StallSeconds", "9999999999");  // centuries: no limit, not an overflow
  RunResult r = inst.run({"-check", "-url=" + pub.server.base()});
  EXPECT_EQ(r.exitCode, 0) << r.log;
  expectFiles(inst, fresh);
  expectNoLeftovers(inst);
}

TEST(UpdaterCheck, NothingNewerOrNoAnswer) {
  Publisher pub(kKey);
  Installation inst(kKey);
  inst.install(oldRelease());
  Release same = oldRelease();
  // The manifest differs from the installed one in its address but not in its version, so the
  // version has to decide that there is no update.
  same.url = pub.filesUrl();
  pub.publish(same);

  // "-check" alone: the base address comes from the settings.
  inst.setting("Update", "BaseUrl", pub.server.base());
  RunResult r = inst.run({"-check"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.log.find("onlineUpdateCheck no update"), std::string::npos) << r.log;
  // Proves that the request went out, so "no update" comes from comparing versions and not from a
  // missing base address.
  EXPECT_NE(readFile(pub.root / "requests.log"), "");
  EXPECT_TRUE(exists(inst.path("update_new.xml")));  // the latest answer is kept
  expectFiles(inst, oldRelease());
  EXPECT_EQ(inst.cashierStarts(), 0);

  // A request made with another key does not decode: empty answer.
  inst.setting("Update", "RequestKey", "wrong");
  r = inst.run({"-check", "-url=" + pub.server.base()});
  EXPECT_NE(r.log.find("get download url failed..."), std::string::npos) << r.log;

  // No token: no request at all.
  inst.setting("Update", "RequestKey", kKey);
  // The right key was put back first, so the refusal expected here is about the token and not
  // about decoding.
  inst.setting("LocalInfo", "token", "");
  r = inst.run({"-check", "-url=" + pub.server.base()});
  EXPECT_NE(r.log.find("no token or posid..."), std::string::npos) << r.log;
  EXPECT_EQ(r.exitCode, 0);
}

TEST(UpdaterCheck, LaterTypeOnlyStagesThenNormalStartNeedsNoDownload) {
  Publisher pub(kKey);
  Installation inst(kKey);
  inst.install(oldRelease());
  Release fresh = newRelease(pub.filesUrl(), 1);
  fresh.type = 1;
  // Apart from the type, both manifests are the same, so files staged under this one also fit the
  // manifest written for the second run.
  Release staged = fresh;
  staged.type = 3;
  pub.publish(staged);

  RunResult r = inst.run({"-check", "-url=" + pub.server.base()});
  EXPECT_EQ(r.exitCode, 0) << r.log;
  expectFiles(inst, oldRelease());
  EXPECT_EQ(readFile(inst.path("a.bin__newverison")), "new a, longer");
  EXPECT_EQ(readFile(inst.path("新/深/d 文件.bin__newverison")), "brand new d");
  EXPECT_FALSE(exists(inst.path("c.bin__newverison")));

  // Resume with the staged files: the manifest (made silent here) needs no transfer.
  writeFile(inst.path("update_new.xml"), manifestXml(fresh));
  // The whole download log is kept for comparison, so a transfer of whatever file during the
  // second run would show.
  std::string before = pub.gets();
  r = inst.run({});
  EXPECT_EQ(r.exitCode, 0) << r.log;
  EXPECT_TRUE(waitForCashier(inst, 1));
  expectFiles(inst, fresh);
  expectNoLeftovers(inst);
  EXPECT_EQ(pub.gets(), before);
}

TEST(UpdaterCheck, FailedDownloadsLeaveTheInstallationAlone) {
  struct Case {
    const char* how;
    int expectedGets;
  };
  // The three ways to fail share one limit: the file is asked for three times, then the check
  // gives up and nothing is swapped.
  for (const Case& c : {Case{"wrong", 3}, Case{"fail", 3}, Case{"stall", 3}}) {
    SCOPED_TRACE(c.how);
    Publisher pub(kKey);
    Installation inst(kKey);
    // The "stall" case runs into this limit on its three attempts, so one second keeps it short.
    inst.setting("Update", "StallSeconds", "1");
    inst.install(oldRelease());
    Release fresh = newRelease(pub.filesUrl());
    pub.publish(fresh);
    // The manifest lists this folder as "sub\", while the request the server sees has "sub/", so
    // the rule must name the path with a forward slash.
    writeFile(pub.root / "behaviour.txt", std::string("release/files/sub/b.bin ") + c.how + "\n");

    RunResult r = inst.run({"-check", "-url=" + pub.server.base()});
    EXPECT_EQ(r.exitCode, 0) << r.log;
    expectFiles(inst, oldRelease());
    EXPECT_EQ(pub.getsOf("release/files/sub/b.bin"), c.expectedGets);
    EXPECT_FALSE(exists(inst.path("sub/b.bin__newverison")));
    EXPECT_EQ(readFile(inst.path("a.bin__newverison")), "new a, longer");  // verified before the failure
    EXPECT_NE(r.log.find(" Download Error"), std::string::npos);
    EXPECT_EQ(readFile(inst.path("update.xml")), manifestXml(oldRelease()));
  }
}

TEST(UpdaterNormal, StartsCashierWhenNothingIsPending) {
  Installation inst(kKey);
  inst.install(oldRelease());
  RunResult r = inst.run({});
  EXPECT_EQ(r.exitCode, 0) << r.log;
  EXPECT_TRUE(waitForCashier(inst, 1));
  // Start-up lines in their order, the channel line of an empty command line first.
  size_t at = 0;
  for (const char* line : {"update: ---------- release version report\n", "update: create Success\n",
                           "update: start updating...\n", "update: update is running...\n", "update: 提权成功.\n",
                           "update: call excuteMain\n", "update: CUpdateManager::Quit\n"}) {
    // The search starts at the previous match, so a line that was logged too early counts as
    // missing.
    size_t next = r.log.find(line, at);
    EXPECT_NE(next, std::string::npos) << line << r.log;
    // A missing line leaves the position where it was, so one failure does not make the lines
    // after it fail too.
    at = next == std::string::npos ? at : next;
  }

  // Same version pending: no window, the cashier again.
  writeFile(inst.path("update_new.xml"), manifestXml(oldRelease()));
  r = inst.run({});
  EXPECT_EQ(r.exitCode, 0);
  // Starts add up over the runs of one installation: one from the first run, one from this.
  EXPECT_TRUE(waitForCashier(inst, 2));
  expectFiles(inst, oldRelease());
}

TEST(UpdaterNormal, MainProgramFromManifestWithDoubledSeparators) {
  Installation inst(kKey);
  Release r0 = oldRelease();
  // The literal stands for "bin" and two backslashes, which must still lead to bin/till.sh.
  r0.mainPath = "bin\\\\";
  r0.mainName = "till.sh";
  inst.install(r0);
  writeFile(inst.path("bin/till.sh"), "#!/bin/sh\necho main >> \"$(dirname \"$0\")/../main.log\"\n", true);
  RunResult r = inst.run({});
  EXPECT_EQ(r.exitCode, 0) << r.log;
  // The main program may write its file after the updater has ended, so this polls up to 200 times
  // 10 ms, two seconds in all.
  for (int i = 0; i < 200 && !exists(inst.path("main.log")); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(readFile(inst.path("main.log")), "main\n");
  EXPECT_EQ(inst.cashierStarts(), 0);
}

TEST(UpdaterNormal, SilentReleaseRollsBackWhenAFileCannotBePutInPlace) {
  Installation inst(kKey);
  inst.install(oldRelease());
  inst.setting("Update", "RenameWaitMs", "10");
  Release fresh = newRelease("http://127.0.0.1:1/none/");
  // The blocked b.bin stands in the middle on purpose: a.bin is already swapped when it fails and
  // has to be put back, while c.bin is still only staged.
  fresh.items = {{"", "a.bin", "new a"}, {"sub/", "b.bin", "new b"}, {"", "c.bin", "new c"}};
  for (const ManifestItem& i : fresh.items) writeFile(inst.path(i.path + i.name + "__newverison"), i.content);
  writeFile(inst.path("update_new.xml"), manifestXml(fresh));
  // A folder with content under b.bin's backup name: neither removing it nor moving the
  // installed file aside works, for root as well.
  writeFile(inst.path("sub/b.bin__del/keep"), "x");

  RunResult r = inst.run({});
  EXPECT_EQ(r.exitCode, 0) << r.log;
  EXPECT_TRUE(waitForCashier(inst, 1));
  expectFiles(inst, oldRelease());
  // The undone swap also returns the new files to their staged names, a.bin among them, so a later
  // start can try again without a download.
  for (const ManifestItem& i : fresh.items) EXPECT_EQ(readFile(inst.path(i.path + i.name + "__newverison")), i.content);
  EXPECT_FALSE(exists(inst.path("a.bin__del")));
  EXPECT_EQ(readFile(inst.path("update.xml")), manifestXml(oldRelease()));
  EXPECT_TRUE(exists(inst.path("update_new.xml")));
  // The record names the release installed (the start records it where none was), never
  // the one whose swap was undone.
  EXPECT_EQ(localInfo(inst, "version"), oldRelease().version);
  size_t tries = 0;
  // Moving on by one character keeps the search from finding the same line again, so each attempt
  // is counted once.
  for (size_t at = r.log.find("rename file " + inst.path("sub/b.bin__newverison")); at != std::string::npos;
       at = r.log.find("rename file " + inst.path("sub/b.bin__newverison"), at + 1)) ++tries;
  EXPECT_EQ(tries, 15u);
  EXPECT_NE(r.log.find(" replace file " + inst.path("sub/b.bin__newverison") + " failed"), std::string::npos);
}

TEST(UpdaterNormal, StaleStagedFileIsNeverInstalled) {
  Installation inst(kKey);
  inst.install(oldRelease());
  Release fresh = oldRelease();
  fresh.version = "1.0.0.2";
  fresh.items[0].content = "new a";
  writeFile(inst.path("a.bin__newverison"), "new a");
  // The manifest lists c.bin with its installed content, so this file must be neither swapped in
  // nor left behind.
  writeFile(inst.path("c.bin__newverison"), "not what any manifest lists");  // c.bin is unchanged
  writeFile(inst.path("update_new.xml"), manifestXml(fresh));
  RunResult r = inst.run({});
  EXPECT_EQ(r.exitCode, 0) << r.log;
  expectFiles(inst, fresh);
  expectNoLeftovers(inst);
}

TEST(UpdaterNormal, ManifestPathsOutsideTheFolderAreRefused) {
  Installation inst(kKey);
  inst.install(oldRelease());
  Release fresh = oldRelease();
  fresh.version = "2";
  fresh.items.push_back({"../", "escape.bin", "x"});
  // The staged file has the content the manifest lists, so a wrong checksum cannot be what stops
  // it; the path has to. It lies beside the installation folder and is removed by name below.
  writeFile(inst.path("../escape.bin__newverison"), "x");
  writeFile(inst.path("update_new.xml"), manifestXml(fresh));
  RunResult r = inst.run({});
  EXPECT_EQ(r.exitCode, 0) << r.log;
  EXPECT_FALSE(exists(inst.path("../escape.bin")));
  ::remove(inst.path("../escape.bin__newverison").c_str());
  EXPECT_EQ(readFile(inst.path("update.xml")), manifestXml(oldRelease()));
}

// A forked child holds the single-instance lock while the updater runs. It reports through the
// pipe once it has the lock; without that, the updater could start first and take the lock itself.
TEST(UpdaterStart, SecondInstanceEndsAtOnce) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t holder = ::fork();
  if (holder == 0) {
    bool got = lm::acquireSingleInstance("lmupdate");
    char c = got ? '1' : '0';
    (void)!::write(ready[1], &c, 1);
    ::pause();
    // _exit leaves out the exit handlers and the flushing of buffers that the child copied from
    // the test process.
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, '1');
  Installation inst(kKey);
  inst.setting("LocalInfo", "env", "beta");
  RunResult r = inst.run({});
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.log.find("update already running..."), std::string::npos) << r.log;
  // An ordinary start logs this line early, so its absence shows that the second instance ended
  // before it set anything up.
  EXPECT_EQ(r.log.find("create Success"), std::string::npos);
  EXPECT_EQ(inst.cashierStarts(), 0);
}

// The stalled download holds the updater at a known point in its work, so the signal arrives while
// it is busy and before a file has been swapped.
TEST(UpdaterStart, CrashWritesTheUpdatersDump) {
  Publisher pub(kKey);
  Installation inst(kKey);
  inst.install(oldRelease());
  Release fresh = newRelease(pub.filesUrl());
  pub.publish(fresh);
  writeFile(pub.root / "behaviour.txt", "release/files/a.bin stall\n");
  pid_t pid = inst.start({"-check", "-url=" + pub.server.base()});
  // Waits up to 500 times 10 ms, five seconds, for the request to reach the server; a signal sent
  // earlier could hit the updater before it is ready to write a dump.
  for (int i = 0; i < 500 && pub.getsOf("release/files/a.bin") == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(pub.getsOf("release/files/a.bin"), 1);
  ::kill(pid, SIGSEGV);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The updater must catch the signal and exit by itself, with 128 + 11 = 139 on Linux. A process
  // ended by the signal's default action would not count as exited.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGSEGV);
  std::string dump = readFile(inst.path("CrashDumpFile4Update.dmp"));
  // "MDMP" is the signature that opens a minidump file.
  EXPECT_EQ(dump.substr(0, 4), "MDMP");
  EXPECT_NE(readFile(inst.path("run.log")).find("Fatal Error"), std::string::npos);
  expectFiles(inst, oldRelease());
}

namespace {
// xdotool's output (first line), run to its end.
std::string xdotool(const std::string& args) {
  std::string out;
  // The arguments go through a shell unquoted, so spaces split them into words. If the command
  // cannot be run or prints nothing, the result is an empty string.
  if (FILE* p = ::popen(("xdotool " + args + " 2>/dev/null").c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  // Without a line break find gives npos and substr keeps the whole text. With several matching
  // windows, the first one's id is returned.
  return out.substr(0, out.find('\n'));
}

// Polls every 10 ms, so 10000 gives up to 1000 rounds, then asks once more for the result. After a
// success done is therefore called a second time: it must have no side effects and must stay true.
bool waitFor(const std::function<bool()>& done, int ms) {
  for (int i = 0; i < ms / 10 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}
}  // namespace

TEST(UpdaterWindow, ReleaseOfTypeTwoRunsAtOnceAndReturnGoesOn) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  // Second run: the window is stored only after the update has ended, so the result
  // must wait for it.
  for (const char* env : {"", "LM_UPDATE_STOP_AT=window~800"}) {
    SCOPED_TRACE(env);
    Publisher pub(kKey);
    Installation inst(kKey);
    inst.install(oldRelease());
    Release fresh = newRelease(pub.filesUrl(), 2);
    // The doubled backslashes put the characters \r\n into the manifest as written, not a real
    // line break.
    fresh.reasons = "line one\\r\\nline two";
    pub.publish(fresh);
    // The release is pending but nothing is staged, so this start has to fetch the files itself
    // before the swap.
    writeFile(inst.path("update_new.xml"), manifestXml(fresh));
    pid_t pid = inst.start({}, {env});
    // With --sync the search waits until a matching window exists, so no polling is needed here.
    std::string window = xdotool("search --sync --class DUIMainFrame");
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(xdotool("getwindowname " + window), " 岚木更新 ");
    // The swap is complete once its journal is gone.
    ASSERT_TRUE(waitFor([&] {
      return readFile(inst.path("update.xml")) == manifestXml(fresh) && !exists(inst.path("update_swap.xml"));
    }, 10000));
    expectFiles(inst, fresh);
    expectNoLeftovers(inst);
    // The swap is done, but the cashier has to wait until the window is left.
    EXPECT_EQ(inst.cashierStarts(), 0);
    // Return goes on once the result has reached the window (on a timer of its own);
    // before that it does nothing, so it is pressed until the updater ends.
    int exitCode = -1;
    // Up to ten presses with a second's wait after each; -1 means that the updater is still
    // running.
    for (int i = 0; i < 10 && exitCode == -1; ++i) {
      xdotool("windowfocus --sync " + window + " key Return");
      exitCode = waitChild(pid, 1000, false);
    }
    // Reached only if the updater outlived all the presses. A child that was already waited for
    // must not be waited for again.
    if (exitCode == -1) exitCode = waitChild(pid, 0);
    EXPECT_EQ(exitCode, 0) << readFile(inst.path("run.log"));
    EXPECT_TRUE(waitForCashier(inst, 1));
  }
}

// The window is left in two ways: Escape puts the release off and starts the cashier, closing the
// window starts nothing. Both runs use the same pending manifest, which the first must therefore
// keep.
TEST(UpdaterWindow, PutOffKeepsThePendingRelease) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  Installation inst(kKey);
  inst.install(oldRelease());
  Release fresh = newRelease("http://127.0.0.1:1/none/", 3);
  writeFile(inst.path("update_new.xml"), manifestXml(fresh));
  pid_t pid = inst.start({});
  std::string window = xdotool("search --sync --class DUIMainFrame");
  ASSERT_FALSE(window.empty());
  xdotool("windowfocus --sync " + window + " key Escape");
  EXPECT_EQ(waitChild(pid, 5000), 0);
  EXPECT_TRUE(waitForCashier(inst, 1));
  expectFiles(inst, oldRelease());
  EXPECT_TRUE(exists(inst.path("update_new.xml")));

  // Closed instead: the cashier is not started.
  pid = inst.start({});
  window = xdotool("search --sync --class DUIMainFrame");
  // The window manager's close request (openbox: Alt+F4).
  xdotool("windowfocus --sync " + window + " key alt+F4");
  EXPECT_EQ(waitChild(pid, 5000), 0);
  // The one start is left from the Escape run, so closing the window added none.
  EXPECT_EQ(inst.cashierStarts(), 1);
}

TEST(UpdaterWindow, NoUsableDisplayEndsWithTheResourceMessage) {
  Installation inst(kKey);
  inst.install(oldRelease());
  writeFile(inst.path("update_new.xml"), manifestXml(newRelease("http://127.0.0.1:1/none/", 3)));
  // Copied into a string, because the pointer from getenv may no longer be valid once the variable
  // is unset.
  std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  RunResult r = inst.run({});
  // The updater inherits the environment of the test process, so the variable is put back there;
  // otherwise later window tests would be skipped.
  if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
  // A pending release that needs a window cannot go on without one: this run ends with 1, and the
  // cashier is not started either.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.log.find("加载资源文件失败"), std::string::npos) << r.log;
  EXPECT_EQ(inst.cashierStarts(), 0);
}
