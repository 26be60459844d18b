// The installed updater on a program folder that someone else prepared, and beside
// another updater of the same folder: real processes in temporary installation folders,
// the test web service on 127.0.0.1. Runs "as an ordinary user" give the folder to an
// unused uid and run the updater under setpriv; those tests need root and skip without.
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>

#include "update_test_support.h"

using namespace updtest;

namespace {

const std::string kKey = "abcde";
constexpr uid_t kUser = 65534;

double secondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void installOld(Installation& inst) {
  inst.install(threeFileRelease());
  inst.setting("LocalInfo", "version", "1.0.0.1");
  inst.setting("LocalInfo", "updateDate", "2020-01-02");
}

// A folder of the old release, and the test web service publishing the one that follows it.
struct OldFolderNewRelease {
  Publisher pub{kKey};
  Release fresh = followingRelease(pub.filesUrl(), "new/", "d.bin");
  Installation inst{kKey};
  OldFolderNewRelease() {
    pub.publish(fresh);
    installOld(inst);
  }
};

// Gives the folder and everything in it to the ordinary user.
void giveToUser(const std::string& dir) {
  ASSERT_EQ(::system(("chown -R " + std::to_string(kUser) + ":" + std::to_string(kUser) + " '" + dir + "'").c_str()), 0);
}

// Runs what in a child that is the ordinary user; true when it returned true.
template <typename F>
bool asUser(F what) {
  pid_t child = ::fork();
  if (child == 0) {
    if (::setresgid(kUser, kUser, kUser) != 0 || ::setresuid(kUser, kUser, kUser) != 0) ::_exit(2);
    ::_exit(what() ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A session of the ordinary user: its runtime folder and the wrapper that runs as it.
struct UserSession {
  TempDir runtime;
  UserSession() { giveToUser(runtime.path()); }
  std::vector<std::string> wrapper() const {
    return {"setpriv", "--reuid=" + std::to_string(kUser), "--regid=" + std::to_string(kUser), "--clear-groups"};
  }
  std::vector<std::string> env() const { return {"XDG_RUNTIME_DIR=" + runtime.path()}; }
};

// Every entry below dir: its content (a link: where it points), mode and owner.
using Entries = std::map<std::string, std::tuple<std::string, mode_t, uid_t>>;
Entries entries(const std::string& dir) {
  Entries out;
  for (const auto& [name, content] : listFiles(dir)) {
    struct stat st {};
    std::string full = dir + "/" + name, text = content;
    if (::lstat(full.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      ssize_t n = ::readlink(full.c_str(), target, sizeof target - 1);
      text = "-> " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    }
    out[name] = {text, st.st_mode, st.st_uid};
  }
  return out;
}

// The entries of dir (itself included, folders too) that the user does not own, one a line.
std::string notTheUsers(const std::string& dir) {
  std::string out;
  if (FILE* find = ::popen(("find '" + dir + "' ! -uid " + std::to_string(kUser)).c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, find)) > 0;) out.append(buf, n);
    ::pclose(find);
  }
  return out;
}

// The entries of the folder but the updater itself and the log the test writes of each run.
Entries folderState(const std::string& dir) {
  Entries out = entries(dir);
  out.erase("update");
  out.erase("run.log");
  return out;
}

bool waitForCashierWithin(const Installation& inst, int starts, double seconds) {
  auto t0 = std::chrono::steady_clock::now();
  while (inst.cashierStarts() < starts && secondsSince(t0) < seconds) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return inst.cashierStarts() >= starts;
}

}  // namespace

// The folder belongs to an ordinary user, who made setting.ini and the other names the
// updater writes links to root's files outside, put files that look like the new files
// of dead writers beside them, and wrote a journal whose undo would record "PWNED". Root
// then runs a start and a check that installs a release: no file outside the folder
// changes or goes, and the folder's setting.ini stays the user's link.
TEST(UpdaterForeignFolder, ARootRunNeverWritesOrRemovesOutsideTheFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const OldFolderNewRelease s;
  const Publisher& pub = s.pub;
  const Installation& inst = s.inst;
  TempDir outside;  // root's, 0700
  const std::string settings = readFile(inst.path("setting.ini"));
  const std::map<std::string, std::string> targets = {
      {"setting.ini", "root.ini"},       {"update_new.xml", "manifest"}, {"a.bin__newverison", "staged"},
      {"sub/b.bin__del", "backup"},      {".update_swap.xml.7.0", "dead1"}, {".setting.ini.8.0", "dead2"},
  };
  writeFile(outside / "root.ini", settings);
  ASSERT_EQ(::chmod((outside / "root.ini").c_str(), 0600), 0);
  for (const auto& [name, target] : targets) {
    if (target != "root.ini") writeFile(outside / target, "root's " + target);
  }
  for (const char* dead : {".root.ini.1.0", ".root.ini.99999.3", ".manifest.5.0"}) {
    writeFile(outside / dead, "root's file");
  }
  giveToUser(inst.root());
  ASSERT_EQ(::unlink(inst.path("setting.ini").c_str()), 0);
  ASSERT_TRUE(asUser([&] {
    for (const auto& [name, target] : targets) {
      if (::symlink((outside / target).c_str(), inst.path(name).c_str()) != 0) return false;
    }
    std::string journal =
        "<swap version=\"9.9.9.9\" manifest=\"00000000000000000000000000000000\" oldVersion=\"PWNED\" "
        "oldDate=\"PWNED\"><file path=\"a.bin\" existed=\"1\"/><file path=\"new/d.bin\" existed=\"0\"/></swap>";
    writeFile(inst.path("update_swap.xml"), journal);
    return exists(inst.path("update_swap.xml"));
  }));
  const Entries before = entries(outside.path());

  RunResult start = inst.run({});
  EXPECT_TRUE(waitForCashier(inst, 1)) << start.log;
  EXPECT_EQ(entries(outside.path()), before) << start.log;
  RunResult check = inst.run({"-check", "-url=" + pub.server.base()});
  EXPECT_EQ(entries(outside.path()), before) << check.log;
  struct stat st {};
  ASSERT_EQ(::lstat(inst.path("setting.ini").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(readFile(outside / "root.ini"), settings);
}

// A timer's check downloads a release slowly (about 5 s) in one session; a session start
// in another meanwhile runs the cashier at once, leaving the update to the check, and
// the check ends with the release whole.
TEST(UpdaterFolderLock, AStartNeverWaitsBehindADownload) {
  Publisher pub(kKey);
  Release fresh = followingRelease(pub.filesUrl(), "new/", "d.bin");
  fresh.items.push_back({"", "big.bin", std::string(200000, 'b')});
  pub.publish(fresh);
  writeFile(pub.root / "behaviour.txt", "release/files/big.bin crawl\n");
  Installation inst(kKey);
  installOld(inst);
  TempDir session1, session2;
  pid_t check = inst.start({"-check", "-url=" + pub.server.base()}, {"XDG_RUNTIME_DIR=" + session1.path()}, {},
                           "check.log");
  for (int i = 0; i < 1000 && pub.getsOf("release/files/big.bin") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(pub.getsOf("release/files/big.bin"), 1) << readFile(inst.path("check.log"));

  auto t0 = std::chrono::steady_clock::now();
  pid_t start = inst.start({}, {"XDG_RUNTIME_DIR=" + session2.path()}, {}, "start.log");
  EXPECT_TRUE(waitForCashierWithin(inst, 1, 3.0)) << readFile(inst.path("start.log"));
  EXPECT_LT(secondsSince(t0), 3.0);
  EXPECT_EQ(waitChild(start, 40000), 0) << readFile(inst.path("start.log"));
  EXPECT_EQ(waitChild(check, 40000), 0) << readFile(inst.path("check.log"));
  expectRelease(inst, fresh);
  expectNoLeftovers(inst);
  EXPECT_EQ(inst.cashierStarts(), 1);
}

// Another updater holds the folder for a second. However large LockWaitMs is, or
// however far its text overflows, a check waits for it and then does its work.
TEST(UpdaterFolderLock, AnyLockWaitMsStillWaits) {
  for (const char* wait : {"9300000000000", "99999999999999999999999999"}) {
    SCOPED_TRACE(wait);
    Installation inst(kKey);
    installOld(inst);
    inst.setting("Update", "LockWaitMs", wait);
    int lock = ::open(inst.path("update.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    auto t0 = std::chrono::steady_clock::now();
    pid_t check = inst.start({"-check", "-url=http://127.0.0.1:1/"});
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ::close(lock);
    EXPECT_EQ(waitChild(check, 20000), 0);
    const std::string log = readFile(inst.path("run.log"));
    EXPECT_GE(secondsSince(t0), 1.0);
    EXPECT_NE(log.find("another updater works in"), std::string::npos) << log;
    EXPECT_EQ(log.find("another updater still works in"), std::string::npos) << log;
    EXPECT_NE(log.find("get download url failed"), std::string::npos) << log;
  }
}

// "update.lock" turned against the folder's user: a FIFO the user may not write (whose
// read-only open would wait for a writer for ever), a link to root's file, or the lock
// file a root run left under umask 027 (root's, unreadable to the user). The user's
// start runs the cashier, the user's check installs the release whole, and root's file
// is untouched.
TEST(UpdaterFolderLock, ALockFileTurnedAgainstItsUsersIsReplaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  Publisher pub(kKey);
  const Release fresh = followingRelease(pub.filesUrl(), "new/", "d.bin");
  pub.publish(fresh);
  TempDir outside;
  writeFile(outside / "root-file", "root's");
  struct Case {
    const char* what;
    std::function<void(Installation&)> plant;  // runs as root on the user's folder
  } cases[] = {
      {"FIFO", [](Installation& inst) { ASSERT_EQ(::mkfifo(inst.path("update.lock").c_str(), 0444), 0); }},
      {"link", [&outside](Installation& inst) {
         ASSERT_EQ(::symlink((outside / "root-file").c_str(), inst.path("update.lock").c_str()), 0);
       }},
      {"root run under umask 027", [](Installation& inst) {
         const mode_t old = ::umask(027);
         RunResult r = inst.run({"-check"});
         ::umask(old);
         EXPECT_EQ(r.exitCode, 0) << r.log;
         EXPECT_TRUE(exists(inst.path("update.lock")));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Installation inst(kKey);
    installOld(inst);
    giveToUser(inst.root());
    c.plant(inst);
    UserSession user;

    RunResult start = inst.runUnder(user.wrapper(), {}, 5000, user.env());
    EXPECT_EQ(start.exitCode, 0) << start.log;
    EXPECT_TRUE(waitForCashier(inst, 1)) << start.log;
    RunResult check = inst.runUnder(user.wrapper(), {"-check", "-url=" + pub.server.base()}, 10000, user.env());
    EXPECT_EQ(check.exitCode, 0) << check.log;
    expectRelease(inst, fresh);
    expectNoLeftovers(inst);
    EXPECT_EQ(readFile(outside / "root-file"), "root's");
    if (HasFailure()) break;
  }
}

// A power cut took the folder a swap made for a new file, but not the journal that
// names it: the recovery undoes the swap without counting the missing folder as a flush
// that failed.
TEST(UpdaterRecovery, AFolderThePowerCutTookNeedsNoFlush) {
  Installation inst(kKey);
  installOld(inst);
  const Release fresh = followingRelease("http://127.0.0.1:1/none/", "new/", "d.bin");
  writeFile(inst.path("a.bin__newverison"), "new a");
  writeFile(inst.path("update_swap.xml"),
            "<swap version=\"1.0.1.0\" manifest=\"" + md5(manifestXml(fresh)) +
                "\" oldVersion=\"1.0.0.1\" oldDate=\"2020-01-02\"><file path=\"a.bin\" existed=\"1\"/>"
                "<file path=\"new/d.bin\" existed=\"0\"/></swap>");
  RunResult r = inst.run({"-check"});
  EXPECT_EQ(r.exitCode, 0) << r.log;
  EXPECT_EQ(r.log.find("cannot flush"), std::string::npos) << r.log;
  expectRelease(inst, threeFileRelease());
  EXPECT_FALSE(exists(inst.path("new")));
}

// Root runs a session start and a check on a folder the user owns: both run as the
// user, so the cashier is the user's, nothing in the folder is root's afterwards, and
// the user's own check of the next release installs it whole.
TEST(UpdaterRootRun, BecomesTheFolderOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  OldFolderNewRelease s;
  Publisher& pub = s.pub;
  const Installation& inst = s.inst;
  const Release& fresh = s.fresh;
  writeFile(inst.path("lmtill"), "#!/bin/sh\nid -u >> \"$(dirname \"$0\")/cashier.log\"\n", true);
  giveToUser(inst.root());

  RunResult start = inst.run({});
  EXPECT_EQ(start.exitCode, 0) << start.log;
  EXPECT_NE(start.log.find("running as that user"), std::string::npos) << start.log;
  ASSERT_TRUE(waitForCashier(inst, 1)) << start.log;
  EXPECT_EQ(readFile(inst.path("cashier.log")), std::to_string(kUser) + "\n");

  RunResult check = inst.run({"-check", "-url=" + pub.server.base()});
  EXPECT_EQ(check.exitCode, 0) << check.log;
  expectRelease(inst, fresh);
  ASSERT_EQ(::unlink(inst.path("run.log").c_str()), 0);  // the test's, made as root
  EXPECT_EQ(notTheUsers(inst.root()), "") << check.log;

  Release next = fresh;
  next.version = "1.0.2.0";
  next.items[3].content = "newer d";
  next.items.push_back({"new/", "e.bin", "new e"});
  pub.publish(next);
  UserSession user;
  RunResult own = inst.runUnder(user.wrapper(), {"-check", "-url=" + pub.server.base()}, 10000, user.env());
  EXPECT_EQ(own.exitCode, 0) << own.log;
  EXPECT_EQ(own.log.find("Download Error"), std::string::npos) << own.log;
  expectRelease(inst, next);
  expectNoLeftovers(inst);
}

// The program folder lies in a folder the user owns. Root's start swaps a silent release
// in, and in the middle of the swap the user exchanges the program folder for a link to
// a folder of root's that looks like it: nothing in root's folder changes.
TEST(UpdaterRootRun, AFolderMovedMidSwapLeadsIntoNothingOfRoots) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  TempDir home;
  giveToUser(home.path());
  Installation inst(kKey, home.path());
  installOld(inst);
  inst.setting("Update", "RenameWaitMs", "1");
  stageRelease(inst, followingRelease("http://127.0.0.1:1/none/", "new/", "d.bin"));
  TempDir roots;
  ASSERT_EQ(::system(("cp -a '" + inst.root() + "/.' '" + roots.path() + "/' && rm '" + roots / "update'").c_str()), 0);
  ASSERT_EQ(::chmod(roots.path().c_str(), 0755), 0);
  giveToUser(inst.root());
  const Entries before = entries(roots.path());
  const std::string link = home / "link";
  ASSERT_EQ(::symlink(roots.path().c_str(), link.c_str()), 0);

  pid_t pid = inst.start({}, {"LM_UPDATE_STOP_AT=aside#1"});
  const bool stopped = waitStopped(pid, 10000);
  if (!stopped) ::kill(pid, SIGKILL);
  ASSERT_TRUE(stopped) << readFile(inst.path("run.log"));
  ASSERT_EQ(::renameat2(AT_FDCWD, link.c_str(), AT_FDCWD, inst.root().c_str(), RENAME_EXCHANGE), 0);
  ::kill(pid, SIGCONT);
  const int code = waitChild(pid, 20000);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a cashier it started
  ASSERT_EQ(::renameat2(AT_FDCWD, link.c_str(), AT_FDCWD, inst.root().c_str(), RENAME_EXCHANGE), 0);
  EXPECT_GE(code, 0) << readFile(inst.path("run.log"));
  EXPECT_EQ(entries(roots.path()), before) << readFile(inst.path("run.log"));
}

// A root run on a folder whose parent another user can change (its entries, so the
// program folder can be moved) is refused, start and check alike: exit status 1, no
// cashier, nothing in the folder changed. A sticky parent (as /tmp) is no such folder.
TEST(UpdaterRootRun, RefusesAFolderAnotherUserCanMove) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  Publisher pub(kKey);
  pub.publish(followingRelease(pub.filesUrl(), "new/", "d.bin"));
  struct Case {
    const char* what;
    mode_t mode;
    uid_t owner;
    bool refused;
  } cases[] = {
      {"writable by others", 0777, 0, true},
      {"writable by its group", 0775, 0, true},
      {"another user's", 0755, kUser - 1, true},
      {"writable by others, sticky", 01777, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir parent;
    ASSERT_EQ(::chown(parent.path().c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod(parent.path().c_str(), c.mode), 0);
    Installation inst(kKey, parent.path());
    installOld(inst);
    giveToUser(inst.root());
    const Entries before = folderState(inst.root());
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-check", "-url=" + pub.server.base()}}) {
      RunResult r = inst.run(args);
      if (c.refused) {
        EXPECT_EQ(r.exitCode, 1) << r.log;
        EXPECT_NE(r.log.find(parent.path() + " can be changed by a user other than root"), std::string::npos) << r.log;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a cashier it started
        EXPECT_EQ(folderState(inst.root()), before) << r.log;
      } else {
        EXPECT_EQ(r.exitCode, 0) << r.log;
      }
    }
    if (!c.refused) {
      EXPECT_TRUE(waitForCashier(inst, 1));
    }
  }
}
