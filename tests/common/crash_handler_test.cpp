// Runs a copy of crash_probe (a program that installs the crash handler and fails on
// request) in a folder of its own and checks the dump it leaves beside itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "minidump_reader.h"

namespace {

using lm::test::Dump;

constexpr const char* kDumpName = "CrashDumpFile.dmp";

struct ProbeRun {
  int status = -1;
  std::string out, err;
  pid_t pid = 0;

  bool exitedWith(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
  uint32_t crashingThread() const {  // from the probe's "tid <n>" line
    auto at = out.find("tid ");
    return at == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(out.substr(at + 4)));
  }
};

class CrashHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/crash_handler_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    probe_ = dir_ + "/crash_probe";
    ASSERT_EQ(std::system(("cp '" CRASH_PROBE "' '" CRASH_PROBE_LIB "' '" + dir_ + "/'").c_str()), 0);
    dump_ = dir_ + "/" + kDumpName;
  }
  void TearDown() override { std::system(("chmod -R u+w '" + dir_ + "'; rm -rf '" + dir_ + "'").c_str()); }

  // Starts the probe; onReady runs with its pid once it printed "ready". Gives up after 10 s.
  ProbeRun run(const std::string& mode, const std::string& dumpName = kDumpName,
               const std::function<void(pid_t)>& onReady = nullptr) {
    return start({probe_, dumpName, mode}, 10, [&](ProbeRun& r) {
      if (r.out.find("ready\n") == std::string::npos) return false;
      if (onReady) onReady(r.pid);
      return true;
    });
  }

  // Runs argv[0] with its output captured; onOutput runs after each piece of output
  // until it returns true. Kills the program after timeoutSeconds.
  ProbeRun start(const std::vector<std::string>& argv, int timeoutSeconds,
                 const std::function<bool(ProbeRun&)>& onOutput) {
    ProbeRun r;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return r;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    r.pid = fork();
    if (r.pid == 0) {
      dup2(out[1], 1);
      dup2(err[1], 2);
      execv(args[0], args.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    bool acted = !onOutput;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
      if (poll(fds, 2, 100) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
        char buf[4096];
        ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n <= 0) {
          close(fds[i].fd);
          fds[i].fd = -1;
          --open;
          continue;
        }
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      }
      if (!acted) acted = onOutput(r);
    }
    if (open > 0) kill(r.pid, SIGKILL);
    for (auto& f : fds)
      if (f.fd >= 0) close(f.fd);
    waitpid(r.pid, &r.status, 0);
    return r;
  }

  void expectCrashDump(const ProbeRun& r, int sig, const std::string& mode) {
    EXPECT_TRUE(r.exitedWith(128 + sig)) << mode << " status " << r.status << " out " << r.out;
    const std::string fatal = "Fatal Error\n";  // the last line, after any diagnostics
    EXPECT_TRUE(r.err.size() >= fatal.size() && r.err.compare(r.err.size() - fatal.size(), fatal.size(), fatal) == 0)
        << mode << ": " << r.err;
    Dump d = lm::test::parseDumpFile(dump_);
    ASSERT_EQ(d.error, "") << mode;
    struct stat st {};
    EXPECT_EQ(stat(dump_.c_str(), &st) == 0 ? st.st_mode & 0777 : 0, 0600u) << mode << ": owner only";
    EXPECT_EQ(d.exceptionCode, static_cast<uint32_t>(sig)) << mode;
    EXPECT_EQ(d.processId, static_cast<uint32_t>(r.pid)) << mode;
    EXPECT_TRUE(d.hasModule(probe_)) << mode;
    ASSERT_EQ(d.threads.size(), 1u) << mode;
    EXPECT_EQ(d.threads[0].id, d.exceptionThread) << mode;
    EXPECT_FALSE(d.threads[0].stack.empty()) << mode;
    if (r.crashingThread()) {
      EXPECT_EQ(d.exceptionThread, r.crashingThread()) << mode;
    }
  }

  // Runs crash_probe_host instead: a program without our code that loads the handler
  // from "webext/", the way WebKit's web process loads our extension.
  void useHost() {
    ASSERT_EQ(std::system(("mkdir '" + dir_ + "/webext' && cp '" CRASH_PROBE_HOST "' '" + dir_ + "/' && cp '" CRASH_PROBE_MODULE
                           "' '" + dir_ + "/webext/'").c_str()),
              0);
    probe_ = dir_ + "/crash_probe_host";
  }

  bool dumpExists() const { return access(dump_.c_str(), F_OK) == 0; }

  std::string dir_, probe_, dump_;
};

TEST_F(CrashHandler, FatalSignalsLeaveADumpBesideTheExecutable) {
  struct Case {
    const char* mode;
    int sig;
  } cases[] = {
      {"null-write", SIGSEGV},       {"abort", SIGABRT},         {"trap", SIGTRAP},
      {"ill", SIGILL},               {"fpe", SIGFPE},            {"raise-sys", SIGSYS},
      {"overflow", SIGSEGV},         {"thread-null-write", SIGSEGV}, {"thread-overflow", SIGSEGV},
      {"concurrent", SIGSEGV},
  };
  for (const auto& c : cases) {
    unlink(dump_.c_str());
    expectCrashDump(run(c.mode), c.sig, c.mode);
  }
}

TEST_F(CrashHandler, SignalSentFromOutside) {
  ProbeRun r = run("wait", kDumpName, [](pid_t pid) { kill(pid, SIGSEGV); });
  expectCrashDump(r, SIGSEGV, "kill");
  Dump d = lm::test::parseDumpFile(dump_);
  EXPECT_EQ(d.exceptionFlags, static_cast<uint32_t>(SI_USER));
  EXPECT_EQ(d.exceptionThread, static_cast<uint32_t>(r.pid));  // delivered to the main thread
}

// As WebKit ends a web process its program has left (a trap from its watchdog thread): a
// trap or an abort after the parent has gone writes no dump and the earlier one stays; a
// fault of such a process still writes its dump, and so does a trap while the parent lives.
TEST_F(CrashHandler, EngineEndOfAnOrphanedHelperKeepsTheEarlierDump) {
  for (const char* mode : {"orphan-trap", "orphan-abort"}) {
    ASSERT_TRUE(std::ofstream(dump_) << "earlier dump");
    ProbeRun r = run(mode);
    EXPECT_TRUE(r.exitedWith(0)) << mode << " " << r.status;
    EXPECT_EQ(lm::test::readWholeFile(dump_), "earlier dump") << mode;
    EXPECT_EQ(r.err.find("Fatal Error"), std::string::npos) << mode << ": " << r.err;
  }
  struct Case {
    const char* mode;
    int sig;
  } cases[] = {{"orphan-null-write", SIGSEGV}, {"child-trap", SIGTRAP}};
  for (const auto& c : cases) {
    ASSERT_TRUE(std::ofstream(dump_) << "earlier dump");
    ProbeRun r = run(c.mode);
    Dump d = lm::test::parseDumpFile(dump_);
    ASSERT_EQ(d.error, "") << c.mode;
    EXPECT_EQ(d.exceptionCode, static_cast<uint32_t>(c.sig)) << c.mode;
    EXPECT_NE(r.err.find("Fatal Error"), std::string::npos) << c.mode;
  }
}

TEST_F(CrashHandler, SecondCrashReplacesTheDump) {
  {
    std::ofstream big(dump_, std::ios::binary);
    big << std::string(3 * 1024 * 1024, 'x');
  }
  expectCrashDump(run("null-write"), SIGSEGV, "first");
  expectCrashDump(run("abort"), SIGABRT, "second");
  std::string bytes = lm::test::readWholeFile(dump_);
  EXPECT_LT(bytes.size(), 3u * 1024 * 1024);
  EXPECT_EQ(bytes.find("xxxxxxxxxxxxxxxx"), std::string::npos);
}

// A library's handler, installed before or after ours, sees the fault first; when it
// does not resolve it, the dump is still written.
TEST_F(CrashHandler, LibraryHandlersRunFirstAndCannotDisplaceIt) {
  for (const char* mode : {"late-report", "late-signal", "late-resetting", "early-report", "late-faulting"}) {
    unlink(dump_.c_str());
    ProbeRun r = run(mode);
    expectCrashDump(r, SIGSEGV, mode);
    EXPECT_EQ(r.out.find("library handler\n"), r.out.rfind("library handler\n")) << mode << ": called once";
    EXPECT_NE(r.out.find("library handler\n"), std::string::npos) << mode;
  }
}

TEST_F(CrashHandler, SecondCopyInAModuleStandsAside) {
  ASSERT_EQ(std::system(("mkdir '" + dir_ + "/webext' && cp '" CRASH_PROBE_MODULE "' '" + dir_ + "/webext/'").c_str()), 0);
  ProbeRun r = run("two-copies");
  expectCrashDump(r, SIGSEGV, "two-copies");
  EXPECT_NE(r.out.find("library handler\n"), std::string::npos);
  EXPECT_NE(access((dir_ + "/Other.dmp").c_str(), F_OK), 0);
}

TEST_F(CrashHandler, FaultResolvedByALibraryLeavesTheProcessRunning) {
  struct Case {
    const char* mode;
    const char* out;
  } cases[] = {
      {"late-skipping", "ready\nlibrary handler\nsurvived\n"},
      {"late-repairing", "ready\nlibrary handler\nsurvived\n"},
      {"late-jumping", "ready\nlibrary handler\nlibrary handler\nsurvived\n"},
  };
  for (const auto& [mode, out] : cases) {
    ProbeRun r = run(mode);
    EXPECT_TRUE(r.exitedWith(0)) << mode << " " << r.status;
    EXPECT_EQ(r.out, out) << mode;
    EXPECT_EQ(r.err, "") << mode;
    EXPECT_FALSE(dumpExists()) << mode;
  }
}

TEST_F(CrashHandler, OtherSignalsStillReachTheKernel) {
  ProbeRun r = run("passthrough");
  EXPECT_TRUE(r.exitedWith(0)) << r.out << r.err;
  EXPECT_EQ(r.out, "ready\npassthrough ok\n");
}

TEST_F(CrashHandler, InstalledFromAModuleOfAForeignProgram) {
  useHost();
  for (const char* mode : {"null-write", "late-report", "early-report", "thread-overflow"}) {
    unlink(dump_.c_str());
    ProbeRun r = run(mode);
    expectCrashDump(r, SIGSEGV, mode);  // in the folder above the module's
    Dump d = lm::test::parseDumpFile(dump_);
    EXPECT_TRUE(d.hasModule(dir_ + "/webext/libcrash_probe_module.so")) << mode;
    EXPECT_EQ(r.out.find("library handler") != std::string::npos, mode != std::string("null-write") &&
                                                                      mode != std::string("thread-overflow"))
        << mode;
  }
  ProbeRun killed = run("wait", kDumpName, [](pid_t pid) { kill(pid, SIGSEGV); });
  expectCrashDump(killed, SIGSEGV, "kill");
  ProbeRun skipped = run("late-skipping");
  EXPECT_EQ(skipped.out, "ready\nlibrary handler\nsurvived\n");
  ProbeRun passthrough = run("passthrough");
  EXPECT_EQ(passthrough.out, "ready\npassthrough ok\n");
}

// In a real WebKit web process: JavaScriptCore's own fault handler (WebAssembly bounds
// checks) keeps working, and a SIGSEGV sent to the process leaves our dump.
TEST_F(CrashHandler, WebProcessOfAWebView) {
  const char* display = getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "needs an X display";
  ASSERT_EQ(std::system(("mkdir '" + dir_ + "/webext' && cp '" CRASH_WEB_HOST "' '" + dir_ + "/' && cp '" CRASH_WEB_EXTENSION
                         "' '" + dir_ + "/webext/'").c_str()),
            0);
  pid_t webProcess = 0;
  ProbeRun r = start({dir_ + "/crash_web_host"}, 40, [&](ProbeRun& run) {
    auto at = run.err.find("webprocess ");
    if (at == std::string::npos || run.out.find("title ") == std::string::npos) return false;
    webProcess = static_cast<pid_t>(std::stol(run.err.substr(at + 11)));
    kill(webProcess, SIGSEGV);
    return true;
  });
  EXPECT_NE(r.out.find("title traps 5000 RuntimeError\n"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find("terminated 0\n"), std::string::npos) << r.out;  // WEBKIT_WEB_PROCESS_CRASHED
  EXPECT_NE(r.err.find("Fatal Error\n"), std::string::npos) << r.err;
  Dump d = lm::test::parseDumpFile(dump_);
  ASSERT_EQ(d.error, "");
  EXPECT_EQ(d.processId, static_cast<uint32_t>(webProcess));
  EXPECT_EQ(d.exceptionCode, static_cast<uint32_t>(SIGSEGV));
  EXPECT_TRUE(d.hasModule(dir_ + "/webext/libcrash_web_extension.so"));
  bool webkitProcess = false;
  for (const auto& m : d.modules) webkitProcess = webkitProcess || m.name.find("/WebKitWebProcess") != std::string::npos;
  EXPECT_TRUE(webkitProcess);
}

TEST_F(CrashHandler, NoDumpStillEndsTheProcess) {
  const std::string outside = dir_ + "/outside.txt";
  struct Case {
    const char* what;
    std::string dumpName;
    std::function<void()> setup;
  } cases[] = {
      {"path of 260 bytes or more", std::string(260 - dir_.size() - 1, 'd'), [] {}},
      {"absolute name", outside, [] {}},
      {"name climbing out", "../" + std::string(kDumpName), [] {}},
      {"dump path is a folder", kDumpName, [&] { mkdir(dump_.c_str(), 0755); }},
      {"dump path is a symbolic link", kDumpName,
       [&] {
         std::ofstream(outside) << "keep";
         symlink(outside.c_str(), dump_.c_str());
       }},
  };
  for (const auto& c : cases) {
    std::system(("rm -rf '" + dump_ + "' '" + outside + "'").c_str());
    c.setup();
    ProbeRun r = run("null-write", c.dumpName);
    EXPECT_TRUE(r.exitedWith(128 + SIGSEGV)) << c.what << " " << r.status;
    EXPECT_NE(r.err.find("Fatal Error\n"), std::string::npos) << c.what;
    struct stat st {};
    EXPECT_TRUE(lstat(dump_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) << c.what;
    std::string kept = lm::test::readWholeFile(outside);
    EXPECT_TRUE(kept.empty() || kept == "keep") << c.what;
  }
  // The longest name that still fits is written.
  std::string fits(260 - dir_.size() - 2, 'd');
  ProbeRun r = run("null-write", fits);
  EXPECT_TRUE(r.exitedWith(128 + SIGSEGV));
  EXPECT_EQ(lm::test::parseDumpFile(dir_ + "/" + fits).error, "");
}

// A file another user made under the dump's name beforehand (which that user could read)
// gets no dump; the process still ends as a crash does.
TEST_F(CrashHandler, DumpFileOfAnotherUserIsLeftAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  std::ofstream(dump_) << "user's";
  ASSERT_EQ(chown(dump_.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(dump_.c_str(), 0666), 0);
  ProbeRun r = run("null-write");
  EXPECT_TRUE(r.exitedWith(128 + SIGSEGV)) << r.status;
  EXPECT_EQ(r.err, "Fatal Error\n");
  const std::string kept = lm::test::readWholeFile(dump_);
  EXPECT_TRUE(kept == "user's") << kept.size() << " bytes written over it";
}

// While one process of a program writes the dump (holding its lock), a second one that
// crashes writes none and leaves the first one's file alone.
TEST_F(CrashHandler, DumpLockedByAnotherProcessIsLeftAlone) {
  int fd = open(dump_.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "first", 5), 5);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  ProbeRun r = run("null-write");
  close(fd);
  EXPECT_TRUE(r.exitedWith(128 + SIGSEGV));
  EXPECT_EQ(r.err, "Fatal Error\n");
  EXPECT_EQ(lm::test::readWholeFile(dump_), "first");
}

}  // namespace
