// Log file, program start and program end through the loaded library.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "native_harness.h"

extern char** environ;

using namespace harness;

namespace {

using PosLog = int (*)(const void*, int);
using ExternalExcute = bool (*)(const char*, const char*, const char*, int);

std::string logPath() { return folder() + "tmp/IndexedDB/log.log"; }

// Log text of exactly size bytes made of numbered CR LF lines (the last one padded).
std::string makeLog(size_t size) {
  std::string log;
  for (int i = 0; log.size() < size; ++i) log += "line " + std::to_string(i) + " " + std::string(i % 50, '.') + "\r\n";
  log.resize(size);
  log.back() = '\n';
  return log;
}

size_t afterLineEnds(const std::string& log, int count) {
  size_t at = 0;
  for (int i = 0; i < count; ++i) at = log.find("\r\n", at) + 2;
  return at;
}

pid_t start(const std::string& program, const char* arg1, const char* arg2 = nullptr) {
  pid_t pid = -1;
  const char* argv[] = {program.c_str(), arg1, arg2, nullptr};
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
  return pid;
}

// Waits for the child; returns the signal that ended it, 0 when it exited, -1 when it
// is still running after ms.
int endedBy(pid_t pid, int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  int status = 0;
  do {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < until);
  return -1;
}

// Waits until the process runs the given executable (posix_spawn may return before exec).
void waitUntilRunning(pid_t pid, const std::string& exe) {
  for (int i = 0; i < 200; ++i) {
    char buf[4096];
    ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buf, sizeof buf);
    if (n > 0 && std::string(buf, static_cast<size_t>(n)) == exe) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

TEST(NativeLog, AppendsExactBytesAndNeedsTheFolder) {
  auto posLog = fn<PosLog>("posLog");
  remove(logPath().c_str());
  EXPECT_NE(posLog("2024-01-01 sale 1\r\n", 19), -1);
  EXPECT_NE(posLog("收银 ok\r\n", 11), -1);
  EXPECT_EQ(readFile(logPath()), "2024-01-01 sale 1\r\n收银 ok\r\n");
  ASSERT_EQ(rename((folder() + "tmp/IndexedDB").c_str(), (folder() + "tmp/moved").c_str()), 0);
  EXPECT_EQ(posLog("x", 1), -1);
  EXPECT_FALSE(exists(folder() + "tmp/IndexedDB"));
  ASSERT_EQ(rename((folder() + "tmp/moved").c_str(), (folder() + "tmp/IndexedDB").c_str()), 0);
}

TEST(NativeLog, TrimsAtFourMebibytes) {
  auto posLog = fn<PosLog>("posLog");
  const std::string entry = "new entry\r\n";
  struct Case {
    size_t size;
    bool trimmed;
  } cases[] = {{4194303, false}, {4194304, true}};
  for (const auto& c : cases) {
    std::string log = makeLog(c.size);
    writeFile(logPath(), log);
    EXPECT_NE(posLog(entry.data(), static_cast<int>(entry.size())), -1);
    std::string expected = c.trimmed ? log.substr(afterLineEnds(log, 1000)) + entry : log + entry;
    std::string got = readFile(logPath());
    EXPECT_EQ(got.size(), expected.size()) << c.size;
    EXPECT_TRUE(got == expected) << c.size;
    if (c.trimmed) {
      EXPECT_EQ(got.compare(0, 10, "line 1000 "), 0);
    }
  }
  // Empty lines count as lines.
  std::string empties = std::string(999 * 2, '\0');
  for (size_t i = 0; i < empties.size(); i += 2) empties.replace(i, 2, "\r\n");
  std::string log = empties + "kept\r\n" + std::string(4194304, 'y');
  writeFile(logPath(), log);
  EXPECT_NE(posLog("z", 1), -1);
  EXPECT_EQ(readFile(logPath()), std::string(4194304, 'y') + "z");
  remove(logPath().c_str());
}

TEST(NativeProcesses, TerminProgramEndsOnlyProgramsOfTheFolder) {
  auto terminProgram = fn<bool (*)(const char*)>("terminProgram");
  const std::string elsewhere = tempFolder("native_elsewhere");
  const std::string inside = folder() + "PosHelper";
  const std::string outside = elsewhere + "PosHelper";
  ASSERT_EQ(run(std::string("cp '") + NATIVE_HOST_HELPER + "' '" + inside + "'"), 0);
  ASSERT_EQ(run(std::string("cp '") + NATIVE_HOST_HELPER + "' '" + outside + "'"), 0);
  pid_t a = start(inside, "wait"), b = start(inside, "wait"), c = start(outside, "wait");
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  ASSERT_GT(c, 0);
  waitUntilRunning(a, inside);
  waitUntilRunning(b, inside);
  waitUntilRunning(c, outside);

  EXPECT_TRUE(terminProgram("not-running"));
  EXPECT_TRUE(terminProgram(std::string(300, 'x').c_str()));
  EXPECT_TRUE(terminProgram(nullptr));
  EXPECT_EQ(endedBy(a, 50), -1);

  EXPECT_TRUE(terminProgram("poshelper"));  // letter case is ignored
  EXPECT_EQ(endedBy(a, 2000), SIGKILL);
  EXPECT_EQ(endedBy(b, 2000), SIGKILL);
  EXPECT_EQ(endedBy(c, 200), -1);  // same name, other folder

  // The host program ends itself too, after the others.
  pid_t d = start(inside, "wait");
  waitUntilRunning(d, inside);
  pid_t self = start(inside, "end", "PosHelper");
  EXPECT_EQ(endedBy(self, 3000), SIGKILL);
  EXPECT_EQ(endedBy(d, 2000), SIGKILL);
  EXPECT_EQ(endedBy(c, 50), -1);
  kill(c, SIGKILL);
  endedBy(c, 2000);
  run("rm -rf '" + elsewhere + "'");
  remove(inside.c_str());
}

TEST(NativeProcesses, ExternalExcuteStartsPrograms) {
  auto externalExcute = fn<ExternalExcute>("externalExcute");
  const std::string work = tempFolder("native_work");
  // A program on the search path, hidden, by its name.
  const std::string marker = work + "hidden marker";
  EXPECT_TRUE(externalExcute("touch", ("\"" + marker + "\"").c_str(), "", -1));
  EXPECT_TRUE(waitForFile(marker, 3000));
  // Parameters follow the Windows rules: an unbalanced quote runs to the end.
  const std::string unbalanced = work + "open quote";
  EXPECT_TRUE(externalExcute("touch", ("\"" + unbalanced).c_str(), "", -1));
  EXPECT_TRUE(waitForFile(unbalanced, 3000));

  // A program of the program folder, with parameters and a working folder.
  writeFile(folder() + "report.sh", "#!/bin/sh\npwd > \"$1\"\n");
  ASSERT_EQ(run("chmod +x '" + folder() + "report.sh'"), 0);
  const std::string out = work + "pwd.txt";
  EXPECT_TRUE(externalExcute("report.sh", ("\"" + out + "\"").c_str(), work.c_str(), 1));
  ASSERT_TRUE(waitForFile(out, 3000));
  for (int i = 0; i < 100 && readFile(out).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(readFile(out), work.substr(0, work.size() - 1) + "\n");

  // Hidden start of a name the shell does not know falls back to the program folder.
  const std::string out2 = work + "pwd2.txt";
  EXPECT_TRUE(externalExcute("report.sh", out2.c_str(), work.c_str(), -1));
  EXPECT_TRUE(waitForFile(out2, 3000));

  // A bare name found in the current folder starts from there, whatever the working folder.
  const std::string cwdFolder = tempFolder("native_cwd");
  writeFile(cwdFolder + "local.sh", "#!/bin/sh\ntouch \"$1\"\n");
  ASSERT_EQ(run("chmod +x '" + cwdFolder + "local.sh'"), 0);
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(cwdFolder.c_str()), 0);
  const std::string out3 = work + "local.txt";
  EXPECT_TRUE(externalExcute("local.sh", out3.c_str(), work.c_str(), -1));
  ASSERT_EQ(chdir(saved), 0);
  EXPECT_TRUE(waitForFile(out3, 3000));
  run("rm -rf '" + cwdFolder + "'");

  // Names the program folder lacks.
  EXPECT_FALSE(externalExcute("missing-program", "", "", 1));
  EXPECT_FALSE(externalExcute("missing-program-xyz", "", "", -1));
  EXPECT_FALSE(externalExcute(std::string(300, 'x').c_str(), "", "", 1));
  EXPECT_FALSE(externalExcute(nullptr, "", "", 1));
  // Started programs are not children left for the host to reap.
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  run("rm -rf '" + work + "'");
}

// An executable file that is not a program (a text without "#!") fails to start: no
// shell runs it, and it is not handed to a desktop application either.
TEST(NativeProcesses, ExternalExcuteRunsNoTextThroughAShell) {
  auto externalExcute = fn<ExternalExcute>("externalExcute");
  const std::string work = tempFolder("native_noexec");
  const std::string marker = work + "ran";
  writeFile(folder() + "page-text", "touch '" + marker + "'\n");
  ASSERT_EQ(run("chmod 755 '" + folder() + "page-text'"), 0);
  EXPECT_FALSE(externalExcute("page-text", "", "", 1));
  EXPECT_FALSE(externalExcute((folder() + "page-text").c_str(), "", work.c_str(), -1));
  EXPECT_FALSE(waitForFile(marker, 1000));
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  remove((folder() + "page-text").c_str());
  run("rm -rf '" + work + "'");
}

TEST(NativeProcesses, ExternalExcuteOpensDocumentsWithTheirProgram) {
  auto externalExcute = fn<ExternalExcute>("externalExcute");
  const std::string home = tempFolder("native_xdg");
  // A desktop entry registered for plain text that records what it was asked to open.
  ASSERT_EQ(run("mkdir -p '" + home + "data/applications' '" + home + "config'"), 0);
  const std::string opened = home + "opened.txt";
  writeFile(home + "viewer.sh", "#!/bin/sh\necho \"$1\" > '" + opened + "'\n");
  ASSERT_EQ(run("chmod +x '" + home + "viewer.sh'"), 0);
  writeFile(home + "data/applications/lmtest-viewer.desktop",
            "[Desktop Entry]\nType=Application\nName=Viewer\nExec=" + home + "viewer.sh %f\nMimeType=text/plain;\n");
  writeFile(home + "config/mimeapps.list", "[Default Applications]\ntext/plain=lmtest-viewer.desktop\n");
  // Only this child process sees the test's desktop settings.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("XDG_DATA_HOME", (home + "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "config").c_str(), 1);
    setenv("XDG_DATA_DIRS", "/usr/share", 1);
    writeFile(folder() + "readme.txt", "shop notes\n");
    _exit(externalExcute("readme.txt", "", "", 1) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(waitForFile(opened, 3000));
  for (int i = 0; i < 100 && readFile(opened).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(readFile(opened), folder() + "readme.txt\n");
  remove((folder() + "readme.txt").c_str());
  run("rm -rf '" + home + "'");
}
