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
#include <set>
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

namespace {

// The stand-in cashier of a root-run test: it records its uid in "cashier.log".
void idCashier(const Installation& inst) {
  writeFile(inst.path("lmtill"), "#!/bin/sh\nid -u >> \"$(dirname \"$0\")/cashier.log\"\n", true);
}

// A refused root run: status 1, the line, no cashier (none appears for a while after)
// and nothing in the folder changed.
void expectRefused(const Installation& inst, const RunResult& r, const std::string& line, const Entries& before) {
  EXPECT_EQ(r.exitCode, 1) << r.log;
  EXPECT_NE(r.log.find(line), std::string::npos) << r.log;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a cashier it started
  EXPECT_EQ(inst.cashierStarts(), 0) << r.log;
  EXPECT_EQ(folderState(inst.root()), before) << r.log;
}

// Folders below a folder of the user's whose real path is longer than the kernel's
// 4096-byte limit, reached through a link no longer than the limit: dir/<folders of about
// 2000 bytes of names>/next -> <folders of another 2200 bytes>.
struct LongRealPath {
  std::string home, first;
  explicit LongRealPath(const std::string& dir) : home(dir) {}
  ~LongRealPath() {
    if (!first.empty()) {
      const int rc = ::system(("rm -rf '" + home + "/" + first + "'").c_str());
      (void)rc;
    }
  }
  // Makes the folders of rel below the folder open as fd (which it closes); the last one, open.
  static int makeFolders(int fd, const std::string& rel) {
    for (size_t start = 0, end; fd >= 0 && start < rel.size(); start = end + 1) {
      end = rel.find('/', start);
      if (end == std::string::npos) end = rel.size();
      const std::string part = rel.substr(start, end - start);
      const int next = ::mkdirat(fd, part.c_str(), 0755) == 0 ? ::openat(fd, part.c_str(), O_PATH | O_DIRECTORY) : -1;
      ::close(fd);
      fd = next;
    }
    return fd;
  }
  // Moves the folder at path to the end of the long path and leaves a link in its place.
  void moveThere(const std::string& path) {
    std::string name;  // a shop's folder names: 198 bytes of UTF-8 each
    for (int i = 0; i < 22; ++i) name += "收银机";
    std::string half1, half2;
    for (int i = 0; i < 10; ++i) half1 += (i ? "/" : "") + name + std::to_string(i);
    for (int i = 10; i < 21; ++i) half2 += (i > 10 ? "/" : "") + name + std::to_string(i);
    first = name + "0";
    const int end1 = makeFolders(::open(home.c_str(), O_PATH | O_DIRECTORY), half1);
    ASSERT_GE(end1, 0);
    ASSERT_EQ(::symlinkat(half2.c_str(), end1, "next"), 0);
    const int end2 = makeFolders(::dup(end1), half2);
    ::close(end1);
    ASSERT_GE(end2, 0);
    ASSERT_EQ(::renameat(AT_FDCWD, path.c_str(), end2, "prog"), 0);
    ::close(end2);
    ASSERT_EQ(::symlink((home + "/" + half1 + "/next/prog").c_str(), path.c_str()), 0);
  }
};

}  // namespace

// The program folder's real path is longer than 4096 bytes: the updater cannot read its
// own path back. The user made it, in a folder of the user's, with a link of a short
// path to it, and root runs `cd <link> && ./update`, as a session start and as a check:
// both are refused, and the folder stays as it was.
TEST(UpdaterRootRun, RefusesAFolderItCannotReadBack) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  OldFolderNewRelease s;
  const Installation& inst = s.inst;
  idCashier(inst);
  TempDir users;
  LongRealPath deep(users.path());
  // The installation moves below the user's folder; its old name is the short link.
  deep.moveThere(inst.root());
  if (HasFatalFailure()) return;
  giveToUser(users.path());
  const Entries before = folderState(inst.root());
  ASSERT_TRUE(before.count("setting.ini"));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"-check", "-url=" + s.pub.server.base()}}) {
    SCOPED_TRACE(args.empty() ? "session start" : "check");
    RunResult r = inst.runUnder({"env", "-C", inst.root()}, args);
    expectRefused(inst, r, "cannot read the path of the running updater", before);
  }
}

// The running `update` is no longer in the user's folder under the name the kernel gives
// it ("update (deleted)"): root started it from an open descriptor after it was removed,
// and the name holds nothing or another file. The folder holds no running updater, and
// root's start is refused.
TEST(UpdaterRootRun, RefusesAFolderThatDoesNotHoldTheRunningUpdater) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  for (const bool decoy : {false, true}) {
    SCOPED_TRACE(decoy ? "another file under its name" : "nothing under its name");
    Installation inst(kKey);
    installOld(inst);
    idCashier(inst);
    const int exe = ::open(inst.path("update").c_str(), O_RDONLY);
    ASSERT_GE(exe, 0);
    ASSERT_EQ(::unlink(inst.path("update").c_str()), 0);
    if (decoy) writeFile(inst.path("update (deleted)"), readFile("/proc/self/fd/" + std::to_string(exe)), true);
    giveToUser(inst.root());
    const Entries before = folderState(inst.root());
    const int log = ::open(inst.path("run.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(log, 2);
      const std::string self = "/proc/self/fd/" + std::to_string(exe);
      ::execl(self.c_str(), "update", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(log);
    ::close(exe);
    RunResult r;
    r.exitCode = waitChild(pid, 20000);
    r.log = readFile(inst.path("run.log"));
    expectRefused(inst, r, inst.root() + " does not hold the running updater, refused", before);
  }
}

// Root's folder that others can write, or whose cashier another user owns or can write:
// a root run (start and check) is refused, and starts nothing as root.
TEST(UpdaterRootRun, RefusesARootFolderOthersCanChange) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  struct Case {
    const char* what;
    std::function<void(const Installation&)> make;
    const char* entry;  // the entry the line names, relative to the folder ("": the folder)
  } cases[] = {
      {"folder writable by others", [](const Installation& i) { ::chmod(i.root().c_str(), 0777); }, ""},
      {"folder writable by its group", [](const Installation& i) { ::chmod(i.root().c_str(), 0770); }, ""},
      {"folder writable by others, sticky", [](const Installation& i) { ::chmod(i.root().c_str(), 01777); }, ""},
      {"cashier of the user's", [](const Installation& i) { ::chown(i.path("lmtill").c_str(), kUser, kUser); },
       "lmtill"},
      {"cashier writable by others", [](const Installation& i) { ::chmod(i.path("lmtill").c_str(), 0757); },
       "lmtill"},
  };
  Publisher pub(kKey);
  pub.publish(followingRelease(pub.filesUrl(), "new/", "d.bin"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Installation inst(kKey);
    installOld(inst);
    idCashier(inst);
    c.make(inst);
    const Entries before = folderState(inst.root());
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-check", "-url=" + pub.server.base()}}) {
      RunResult r = inst.run(args);
      const std::string entry = *c.entry ? inst.path(c.entry) : inst.root();
      expectRefused(inst, r, entry + " can be changed by a user other than root and the owner of " + inst.root(),
                    before);
    }
  }
}

// An `update` in a folder named "webext" (of the user's, in a folder of root's) works on
// the folder that holds it: root's start runs as the user there, and starts that
// folder's cashier as the user.
TEST(UpdaterRootRun, AWebextFolderIsTheUpdatersOwnFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  TempDir parent;
  ASSERT_EQ(::chmod(parent.path().c_str(), 0755), 0);
  Installation inst(kKey, parent.path(), "webext");
  installOld(inst);
  idCashier(inst);
  giveToUser(inst.root());
  RunResult start = inst.run({});
  EXPECT_EQ(start.exitCode, 0) << start.log;
  EXPECT_NE(start.log.find("root run on " + inst.root() + ", which belongs to"), std::string::npos) << start.log;
  ASSERT_TRUE(waitForCashier(inst, 1)) << start.log;
  EXPECT_EQ(readFile(inst.path("cashier.log")), std::to_string(kUser) + "\n");
  EXPECT_FALSE(exists(parent / "update.lock"));
}

namespace {

// A stand-in cashier that records what it was given: its descriptors 0 to 2 and where
// every descriptor leads, its session, its environment, then its uid in "cashier.log";
// it writes on its descriptors 1 and 2 and reads one line from 0.
void recordingCashier(const Installation& inst) {
  writeFile(inst.path("lmtill"),
            "#!/bin/sh\n"
            "d=\"$(dirname \"$0\")\"\n"
            "f0=$(readlink /proc/$$/fd/0); f1=$(readlink /proc/$$/fd/1); f2=$(readlink /proc/$$/fd/2)\n"
            "all=$(for f in /proc/$$/fd/*; do readlink \"$f\"; done)\n"
            "printf '%s\\n%s\\n%s\\n' \"$f0\" \"$f1\" \"$f2\" > \"$d/fds.txt\"\n"
            "printf '%s\\n' \"$all\" > \"$d/all-fds.txt\"\n"
            "cut -d' ' -f6 /proc/$$/stat > \"$d/session.txt\"\n"
            "echo $$ > \"$d/pid.txt\"\n"
            "tr '\\0' '\\n' < /proc/$$/environ > \"$d/environ.txt\"\n"
            "echo cashier-was-here; echo cashier-was-here >&2\n"
            "read line; printf '%s' \"$line\" > \"$d/read.txt\"\n"
            "id -u >> \"$d/cashier.log\"\n",
            true);
}

}  // namespace

// Root starts a session from a terminal (a pseudo-terminal here) with its output sent to
// a log of root's, another file of root's open, and a secret in its environment. The
// cashier that the switched run starts is in a session of its own with /dev/null as 0 to
// 2 and no descriptor of root's; its environment holds only the kept variables and the
// user's own, not the secret; it neither wrote on root's terminal nor read from it.
TEST(UpdaterRootRun, TheCashierGetsNothingOfRootsSession) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  Installation inst(kKey);
  installOld(inst);
  recordingCashier(inst);
  giveToUser(inst.root());
  TempDir roots, runtime;
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave = ::ptsname(master);
  const std::string log = roots / "root.log", other = roots / "root-other";
  const std::string secret = "root-secret-7f3a9";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    const int tty = ::open(slave.c_str(), O_RDWR);  // the session's terminal
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int keep = ::open(other.c_str(), O_RDWR | O_CREAT, 0600);
    if (tty < 0 || out < 0 || keep < 0) ::_exit(99);
    ::dup2(tty, 0);
    ::dup2(tty, 1);
    ::dup2(out, 2);
    ::dup2(keep, 7);  // inherited, not close-on-exec
    ::setenv("ROOT_SECRET", secret.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    ::setenv("DISPLAY", ":7", 1);
    ::setenv("LC_TIME", "C", 1);
    const std::string exe = inst.path("update");
    ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
    ::_exit(98);
  }
  ASSERT_GT(pid, 0);
  EXPECT_EQ(waitChild(pid, 20000), 0) << readFile(log);
  // Root types on its terminal once the update ended: none of it may reach the cashier.
  const std::string typed = "root typed this\n";
  ASSERT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  ASSERT_TRUE(waitForCashier(inst, 1)) << readFile(log);
  EXPECT_EQ(readFile(inst.path("cashier.log")), std::to_string(kUser) + "\n");
  EXPECT_EQ(readFile(inst.path("fds.txt")), "/dev/null\n/dev/null\n/dev/null\n");
  const std::string all = readFile(inst.path("all-fds.txt"));
  EXPECT_EQ(all.find(slave), std::string::npos) << all;
  EXPECT_EQ(all.find(roots.path()), std::string::npos) << all;
  EXPECT_EQ(readFile(inst.path("session.txt")), readFile(inst.path("pid.txt")));
  EXPECT_EQ(readFile(inst.path("read.txt")), "");
  const std::string environ = readFile(inst.path("environ.txt"));
  EXPECT_EQ(environ.find(secret), std::string::npos) << environ;
  EXPECT_EQ(environ.find("XDG_RUNTIME_DIR"), std::string::npos) << environ;
  EXPECT_NE(environ.find("USER=nobody\n"), std::string::npos) << environ;
  EXPECT_NE(environ.find("DISPLAY=:7\n"), std::string::npos) << environ;
  EXPECT_NE(environ.find("LC_TIME=C\n"), std::string::npos) << environ;
  const std::set<std::string> allowed = {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "LANG", "LANGUAGE", "TZ",
                                         "PATH",    "HOME",       "USER",            "LOGNAME", "SHELL"};
  for (size_t at = 0, end; at < environ.size(); at = end + 1) {
    end = environ.find('\n', at);
    if (end == std::string::npos) end = environ.size();
    const std::string name = environ.substr(at, environ.find('=', at) - at);
    EXPECT_TRUE(allowed.count(name) || name.rfind("LC_", 0) == 0) << name;
  }
  // What reached root's terminal and log.
  std::string screen;
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  char buf[4096];
  for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) screen.append(buf, static_cast<size_t>(n));
  ::close(master);
  EXPECT_EQ(screen.find("cashier-was-here"), std::string::npos) << screen;
  EXPECT_EQ(readFile(log).find("cashier-was-here"), std::string::npos) << readFile(log);
  EXPECT_NE(readFile(log).find("running as that user"), std::string::npos) << readFile(log);
}

// Root's `new/` (left by an earlier root run, or a `sudo cp`) or root's installed file in
// the user's folder, and a release that must change it: the owner's check and root's
// check each name the entry and the command that hands the folder back, exit with status
// 1, fetch nothing and change nothing. A session start that finds the release's manifest
// (stored by an earlier check) does the same, and starts the cashier.
TEST(UpdaterFolderOwnership, AnEntryTheRunCannotChangeIsNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  struct Case {
    const char* what;
    const char* entry;  // root's, in the user's folder
    bool folder;
    bool asOwner;
    bool start;  // a session start on the stored manifest, else a check
  } cases[] = {
      {"root's new/, the owner's check", "new", true, true, false},
      {"root's new/, root's check", "new", true, false, false},
      {"root's installed file, the owner's check", "a.bin", false, true, false},
      {"root's installed file, root's check", "a.bin", false, false, false},
      {"root's new/, the owner's start", "new", true, true, true},
      {"root's new/, root's start", "new", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OldFolderNewRelease s;
    const Installation& inst = s.inst;
    if (c.start) writeFile(inst.path("update_new.xml"), manifestXml(s.fresh));
    giveToUser(inst.root());
    if (c.folder) {
      ASSERT_EQ(::mkdir(inst.path(c.entry).c_str(), 0755), 0);
      writeFile(inst.path(std::string(c.entry) + "/c.dat"), "root's");
    } else {
      ASSERT_EQ(::chown(inst.path(c.entry).c_str(), 0, 0), 0);
    }
    Entries before = folderState(inst.root());
    UserSession user;
    const std::vector<std::string> args =
        c.start ? std::vector<std::string>{} : std::vector<std::string>{"-check", "-url=" + s.pub.server.base()};
    RunResult r = c.asOwner ? inst.runUnder(user.wrapper(), args, 10000, user.env()) : inst.run(args);
    EXPECT_EQ(r.exitCode, 1) << r.log;
    if (c.start) {
      EXPECT_TRUE(waitForCashier(inst, 1)) << r.log;
    }
    EXPECT_NE(r.log.find(inst.path(c.entry) + " cannot be changed by nobody"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("chown -R nobody " + inst.root() + "\n"), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("Download Error"), std::string::npos) << r.log;
    EXPECT_EQ(s.pub.getsOf("release/files/new/d.bin") + s.pub.getsOf("release/files/a.bin"), 0) << s.pub.gets();
    Entries after = folderState(inst.root());
    after.erase("update.lock");  // the folder's lock, taken before anything is looked at
    after.erase("cashier.log");
    EXPECT_EQ(after, before) << r.log;
  }
}

// The session lock turned against the run (root's session, root's own folder): a link to
// a lock another process holds, a link to where no file is, another user's lock file that
// user holds. None is followed or used: the start runs the cashier, and no file appears
// where the link leads.
TEST(UpdaterSessionLock, OnlyARegularFileOfTheRunnerIsTheLock) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  struct Case {
    const char* what;
    bool link;
    bool held;
    uid_t owner;
  } cases[] = {
      {"a link to a lock another holds", true, true, 0},
      {"a link to where no file is", true, false, 0},
      {"another user's lock file, held", false, true, kUser},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Installation inst(kKey);
    installOld(inst);
    TempDir runtime, elsewhere;
    const std::string lockName = runtime / "lmupdate.lock";
    const std::string target = c.link ? elsewhere / "target" : lockName;
    if (c.link) {
      ASSERT_EQ(::symlink(target.c_str(), lockName.c_str()), 0);
    }
    int held = -1;
    if (c.held) {
      held = ::open(target.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
      ASSERT_GE(held, 0);
      ASSERT_EQ(::fchown(held, c.owner, c.owner), 0);
      ASSERT_EQ(::flock(held, LOCK_EX), 0);
    }
    RunResult r = inst.runUnder({}, {}, 10000, {"XDG_RUNTIME_DIR=" + runtime.path()});
    EXPECT_EQ(r.exitCode, 0) << r.log;
    EXPECT_EQ(r.log.find("already running"), std::string::npos) << r.log;
    EXPECT_TRUE(waitForCashier(inst, 1)) << r.log;
    if (!c.held) {
      EXPECT_FALSE(exists(target));
    }
    if (held >= 0) ::close(held);
  }
}

// Root's session runs an updater on the user's folder, which the user stops while it
// works; root then starts its own folder's session: it runs at once, as the switched run
// holds no session lock of root's. Let go, the switched run ends its own start.
TEST(UpdaterRootRun, AStoppedSwitchedRunHoldsNoneOfRootsSession) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  Installation users(kKey);
  installOld(users);
  giveToUser(users.root());
  Installation roots(kKey);
  installOld(roots);
  TempDir runtime;
  const std::string session = "XDG_RUNTIME_DIR=" + runtime.path();
  pid_t pid = users.start({}, {session, "LM_UPDATE_STOP_AT=loop"});
  const bool stopped = waitStopped(pid, 10000);
  if (!stopped) ::kill(pid, SIGKILL);
  ASSERT_TRUE(stopped) << readFile(users.path("run.log"));
  RunResult own = roots.runUnder({}, {}, 10000, {session});
  EXPECT_EQ(own.exitCode, 0) << own.log;
  EXPECT_EQ(own.log.find("already running"), std::string::npos) << own.log;
  EXPECT_TRUE(waitForCashier(roots, 1)) << own.log;
  ::kill(pid, SIGCONT);
  EXPECT_EQ(waitChild(pid, 20000), 0) << readFile(users.path("run.log"));
  EXPECT_TRUE(waitForCashier(users, 1)) << readFile(users.path("run.log"));
}

// Root's check on the user's folder, with a secret in root's environment, crashes while
// it downloads: its crash dump, the user's, holds nothing of that secret.
TEST(UpdaterRootRun, TheSwitchedUpdatersCrashDumpHoldsNoSecretOfRoots) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  OldFolderNewRelease s;
  const Installation& inst = s.inst;
  writeFile(s.pub.root / "behaviour.txt", "release/files/a.bin stall\n");
  giveToUser(inst.root());
  const std::string secret = "root-secret-5c1e8";
  pid_t pid = inst.start({"-check", "-url=" + s.pub.server.base()}, {"ROOT_SECRET=" + secret});
  for (int i = 0; i < 500 && s.pub.getsOf("release/files/a.bin") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(s.pub.getsOf("release/files/a.bin"), 1) << readFile(inst.path("run.log"));
  ::kill(pid, SIGSEGV);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  const std::string dump = readFile(inst.path("CrashDumpFile4Update.dmp"));
  ASSERT_EQ(dump.substr(0, 4), "MDMP") << readFile(inst.path("run.log"));
  EXPECT_EQ(dump.find(secret), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(inst.path("CrashDumpFile4Update.dmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kUser);
}
