// The installed `apipatch` run as a real process: byte fixtures, its exit codes from
// real situations, and Windows programs built with the MinGW-w64 cross compiler.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <linux/capability.h>
#include <sstream>
#include <string>
#include <vector>

#include "test_process.h"

namespace {

using lm::test::readFile;
using lm::test::TempDir;
using lm::test::writeFile;

const std::string kApiPatch = std::string(LM_TEST_INSTALL_DIR) + "/apipatch";

struct Outcome {
  int status = -1;  // exit status as a shell sees it; 128 + signal when killed
  std::string out, err;
};

// Runs argv with its output in files; `inChild` prepares the child before exec.
Outcome run(const std::vector<std::string>& argv, const std::function<void()>& inChild = {},
        const std::string& stdoutPath = "") {
  TempDir dir("apipatch-run");
  const std::string outPath = stdoutPath.empty() ? dir / "out" : stdoutPath;
  const std::string errPath = dir / "err";
  pid_t pid = ::fork();
  if (pid == 0) {
    int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) _exit(126);
    if (inChild) inChild();
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    _exit(127);
  }
  Outcome r;
  int st = 0;
  if (pid > 0 && ::waitpid(pid, &st, 0) == pid) r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  if (stdoutPath.empty()) r.out = readFile(outPath);
  r.err = readFile(errPath);
  return r;
}

Outcome patch(const std::string& path, const std::function<void()>& inChild = {}) { return run({kApiPatch, path}, inChild); }

void limit(int resource, rlim_t bytes) {
  struct rlimit rl = {bytes, bytes};
  if (::setrlimit(resource, &rl) != 0) _exit(125);
}

std::string bytesAt(const std::string& path, off_t offset, size_t n) {
  std::string text(n, '\0');
  int fd = ::open(path.c_str(), O_RDONLY);
  ssize_t got = fd >= 0 ? ::pread(fd, text.data(), n, offset) : -1;
  if (fd >= 0) ::close(fd);
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return text;
}

// The file with each hit overwritten by its replacement, zero-padded to the name's length.
struct Hit {
  size_t offset;
  std::string name, replacement;
};

std::string patched(std::string bytes, const std::vector<Hit>& hits) {
  for (const Hit& h : hits) {
    std::string written = h.replacement + std::string(h.name.size() - h.replacement.size(), '\0');
    bytes.replace(h.offset, written.size(), written);
  }
  return bytes;
}

std::string report(const std::vector<Hit>& hits) {
  std::string text;
  for (const Hit& h : hits) text += std::to_string(h.offset) + " " + h.name + " -> " + h.replacement + "\n";
  return text;
}

// A literal with its zero bytes.
template <size_t N>
std::string bytes(const char (&text)[N]) {
  return std::string(text, N - 1);
}

struct Fixture {
  const char* what;
  std::string content;
  std::vector<Hit> hits;  // in the order they are reported
};

TEST(ApiPatchTest, PatchesByteFixtures) {
  const std::string allNine =
      "WakeAllConditionVariable|SleepConditionVariableCS|SetThreadGroupAffinity|InitializeConditionVariable|"
      "GetNumaNodeProcessorMaskEx|strtok_s|swscanf_s|strncpy_s|_wfopen_s";
  std::string large(3 << 20, 'x');  // large enough for the rows to be searched in threads
  large.replace(0, 8, "strtok_s");
  large.replace(1 << 20, 17, "_wfopen_strncpy_s");
  large.replace(large.size() - 24, 24, "SleepConditionVariableCS");
  const std::vector<Fixture> fixtures = {
      {"no names", bytes("MZ\x90\0strtok_S strtok_ _wfopen trtok_s GetNumaNodeProcessorMask\n"), {}},
      {"empty file", "", {}},
      {"a 5-byte file", "strto", {}},
      {"the file is one name", "strtok_s", {{0, "strtok_s", "strtok"}}},
      {"the same name twice",
       bytes("\x12\x04strtok_s\0\0text: strtok_s\0"),
       {{2, "strtok_s", "strtok"}, {18, "strtok_s", "strtok"}}},
      {"a name inside a longer identifier",
       "__imp__wfopen_s_wide",
       {{6, "_wfopen_s", "_wfopen"}}},
      {"two rows' names sharing a byte: both replaced, as in the bytes read",
       "_wfopen_strncpy_s",
       {{0, "_wfopen_s", "_wfopen"}, {8, "strncpy_s", "strncpy"}}},
      {"a file of 3 MB",
       large,
       {{1 << 20, "_wfopen_s", "_wfopen"},
        {(1 << 20) + 8, "strncpy_s", "strncpy"},
        {0, "strtok_s", "strtok"},
        {(3 << 20) - 24, "SleepConditionVariableCS", "LeaveCriticalSection"}}},
      {"at offset 0 and ending at the last byte (rows in table order)",
       "WakeAllConditionVariable and strncpy_s",
       {{29, "strncpy_s", "strncpy"}, {0, "WakeAllConditionVariable", "EnterCriticalSection"}}},
      {"every row",
       allNine,
       {{157, "_wfopen_s", "_wfopen"},
        {147, "strncpy_s", "strncpy"},
        {137, "swscanf_s", "swscanf"},
        {128, "strtok_s", "strtok"},
        {101, "GetNumaNodeProcessorMaskEx", "GetNumaNodeProcessorMask"},
        {73, "InitializeConditionVariable", "InitializeCriticalSection"},
        {50, "SetThreadGroupAffinity", "SetThreadAffinityMask"},
        {25, "SleepConditionVariableCS", "LeaveCriticalSection"},
        {0, "WakeAllConditionVariable", "EnterCriticalSection"}}},
  };
  TempDir dir("apipatch");
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.what);
    for (const Hit& h : f.hits) ASSERT_EQ(f.content.compare(h.offset, h.name.size(), h.name), 0) << "fixture offset";
    const std::string path = dir / "file.exe";
    ASSERT_TRUE(writeFile(path, f.content));
    Outcome r = patch(path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, report(f.hits));
    EXPECT_TRUE(readFile(path) == patched(f.content, f.hits));
  }
}

TEST(ApiPatchTest, FurtherArgumentsAreIgnored) {
  TempDir dir("apipatch");
  ASSERT_TRUE(writeFile(dir / "a.exe", "strtok_s"));
  ASSERT_TRUE(writeFile(dir / "b.exe", "strtok_s"));
  Outcome r = run({kApiPatch, dir / "a.exe", dir / "b.exe"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "0 strtok_s -> strtok\n");
  EXPECT_EQ(readFile(dir / "b.exe"), "strtok_s");
}

// Refusals: the exit status a shell sees, nothing on standard output, the file untouched.
TEST(ApiPatchTest, RefusesWithItsExitCodes) {
  TempDir dir("apipatch");
  const std::string content = "strtok_s in a file";
  const std::string file = dir / "file.exe";
  ASSERT_TRUE(writeFile(file, content));

  Outcome noArgument = run({kApiPatch});
  EXPECT_EQ(noArgument.status, 255);
  EXPECT_EQ(noArgument.out, "");

  Outcome missing = patch(dir / "missing.exe");
  EXPECT_EQ(missing.status, 253);
  EXPECT_EQ(missing.out, "");
  EXPECT_FALSE(lm::test::fileExists(dir / "missing.exe"));

  Outcome folder = patch(dir.path());
  EXPECT_EQ(folder.status, 253);
  EXPECT_EQ(folder.out, "");

  // Held under an exclusive lock by another process that waits until told to end.
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  pid_t holder = ::fork();
  if (holder == 0) {
    int fd = ::open(file.c_str(), O_RDWR);
    char c = (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? 'L' : 'E';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(done[0], &c, 1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'L');
  Outcome locked = patch(file);
  (void)!::write(done[1], "x", 1);
  ::waitpid(holder, nullptr, 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
  EXPECT_EQ(locked.status, 253);
  EXPECT_EQ(locked.out, "");
  EXPECT_EQ(readFile(file), content);

  // Once the lock is gone the same file is patched.
  EXPECT_EQ(patch(file).status, 0);
}

TEST(ApiPatchTest, RefusesAFileItMayNotWrite) {
  TempDir dir("apipatch");
  const std::string file = dir / "file.exe";
  ASSERT_TRUE(writeFile(file, "strtok_s"));
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  // Root writes any file: the child gives up the capabilities that allow it.
  Outcome r = patch(file, [] {
    if (::geteuid() == 0 &&
        (::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0 || ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0))
      _exit(124);
  });
  if (r.status == 124) GTEST_SKIP() << "cannot drop the capabilities of root here";
  EXPECT_EQ(r.status, 253) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(readFile(file), "strtok_s");
}

// Memory: a file is read whole, so one that does not fit is refused before anything is
// written, whether a limit the child sets or the machine's memory stands in the way.
TEST(ApiPatchTest, RefusesAFileLargerThanItsMemory) {
  TempDir dir("apipatch");
  const std::string file = dir / "large.exe";
  const off_t size = 64 << 20;
  {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "strtok_s", 8, 1000), 8);
    ASSERT_EQ(::ftruncate(fd, size), 0);  // sparse: no disk space needed
    ::close(fd);
  }
  Outcome limited = patch(file, [] { limit(RLIMIT_AS, 32 << 20); });
  EXPECT_EQ(limited.status, 252) << limited.err;
  EXPECT_EQ(limited.out, "");
  EXPECT_EQ(bytesAt(file, 1000, 8), "strtok_s");

  Outcome roomy = patch(file, [] { limit(RLIMIT_AS, 256 << 20); });
  EXPECT_EQ(roomy.status, 0) << roomy.err;
  EXPECT_EQ(roomy.out, "1000 strtok_s -> strtok\n");

  struct sysinfo info {};
  ASSERT_EQ(::sysinfo(&info), 0);
  const off_t memory = static_cast<off_t>((static_cast<uint64_t>(info.totalram) + info.totalswap) * info.mem_unit);
  const std::string huge = dir / "huge.exe";
  {
    int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "strtok_s", 8, 0), 8);
    ASSERT_EQ(::ftruncate(fd, memory + (1 << 30)), 0);
    ::close(fd);
  }
  Outcome tooLarge = patch(huge);
  EXPECT_EQ(tooLarge.status, 252) << tooLarge.err;
  EXPECT_EQ(tooLarge.out, "");
}

// A write that fails ends the run at that hit: the report lists exactly the hits written.
TEST(ApiPatchTest, EndsInOrderWhenAWriteFails) {
  TempDir dir("apipatch");
  const std::string file = dir / "file.exe";
  std::string content(9000, 'x');
  content.replace(100, 9, "_wfopen_s");
  content.replace(200, 8, "strtok_s");
  content.replace(300, 24, "WakeAllConditionVariable");
  content.replace(8000, 8, "strtok_s");
  ASSERT_TRUE(writeFile(file, content));
  // Writes at or beyond 4096 bytes fail with "File too large".
  Outcome r = patch(file, [] { limit(RLIMIT_FSIZE, 4096); });
  EXPECT_EQ(r.status, 250) << r.err;
  EXPECT_EQ(r.out, "100 _wfopen_s -> _wfopen\n200 strtok_s -> strtok\n");
  EXPECT_NE(r.err.find("8000"), std::string::npos) << r.err;
  EXPECT_TRUE(readFile(file) == patched(content, {{100, "_wfopen_s", "_wfopen"}, {200, "strtok_s", "strtok"}}));

  // A run without the limit completes the patch.
  r = patch(file);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "8000 strtok_s -> strtok\n300 WakeAllConditionVariable -> EnterCriticalSection\n");
}

TEST(ApiPatchTest, ReportsAReportItCannotWrite) {
  TempDir dir("apipatch");
  const std::string file = dir / "file.exe";
  ASSERT_TRUE(writeFile(file, "strtok_s"));
  Outcome r = run({kApiPatch, file}, {}, "/dev/full");
  EXPECT_EQ(r.status, 249) << r.err;
  EXPECT_NE(r.err.find("standard output"), std::string::npos) << r.err;
  EXPECT_EQ(readFile(file), patched("strtok_s", {{0, "strtok_s", "strtok"}}));
}

// Windows programs built with the MinGW-w64 cross compiler: one importing the C run
// time's secure functions, one importing kernel32's condition variables and group affinity.
class ApiPatchPeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (run({"/bin/sh", "-c", "command -v x86_64-w64-mingw32-gcc && command -v x86_64-w64-mingw32-objdump"}).status != 0)
      GTEST_SKIP() << "the MinGW-w64 cross compiler (Debian package mingw-w64) is not installed";
  }

  // Builds the program from its C source; returns the path of the executable.
  std::string build(const std::string& name, const std::string& source) {
    writeFile(dir_ / (name + ".c"), source);
    Outcome r = run({"/bin/sh", "-c", "x86_64-w64-mingw32-gcc -O1 -o \"$1.exe\" \"$1.c\"", "cc", dir_ / name});
    EXPECT_EQ(r.status, 0) << r.err;
    return dir_ / (name + ".exe");
  }

  // Imported names of the program, as the cross objdump lists them.
  static std::vector<std::string> imports(const std::string& exe) {
    Outcome r = run({"/bin/sh", "-c", "x86_64-w64-mingw32-objdump -p \"$1\"", "objdump", exe});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    std::istringstream lines(r.out);
    bool inImports = false;
    for (std::string line; std::getline(lines, line);) {
      if (line.find("Hint/Ord") != std::string::npos) inImports = true;
      else if (line.empty()) inImports = false;
      else if (inImports) {
        std::istringstream fields(line);
        std::string vma, hint, name;
        if (fields >> vma >> hint >> name) names.push_back(name);
      }
    }
    return names;
  }

  static size_t count(const std::vector<std::string>& names, const std::string& name) {
    return static_cast<size_t>(std::count(names.begin(), names.end(), name));
  }

  // Patches the program and checks the import table, the size and every other byte.
  static void patchAndCheck(const std::string& exe, const std::vector<Hit>& rows) {
    const std::string original = readFile(exe);
    const std::vector<std::string> before = imports(exe);
    for (const Hit& row : rows) ASSERT_EQ(count(before, row.name), 1u) << exe << " imports " << row.name;

    Outcome r = patch(exe);
    ASSERT_EQ(r.status, 0) << r.err;

    // Every occurrence of each name is a reported hit, in table order, and nothing else changed.
    std::vector<Hit> expected;
    for (const Hit& row : rows) {
      for (size_t at = original.find(row.name); at != std::string::npos; at = original.find(row.name, at + 1))
        expected.push_back({at, row.name, row.replacement});
    }
    EXPECT_EQ(r.out, report(expected));
    const std::string after = readFile(exe);
    EXPECT_EQ(after.size(), original.size());
    EXPECT_TRUE(after == patched(original, expected)) << "bytes outside the hits changed";

    const std::vector<std::string> now = imports(exe);
    EXPECT_EQ(now.size(), before.size());
    for (const Hit& row : rows) {
      EXPECT_EQ(count(now, row.name), 0u) << row.name;
      EXPECT_EQ(count(now, row.replacement), count(before, row.replacement) + 1) << row.replacement;
    }
  }

  TempDir dir_{"apipatch-pe"};
};

TEST_F(ApiPatchPeTest, CRunTimeImports) {
  const std::string exe = build("crt", R"(#define MINGW_HAS_SECURE_API 1
#include <stdio.h>
#include <string.h>
#include <wchar.h>
int main(void) {
  char text[32] = "a,b", copy[8];
  char* context = NULL;
  char* token = strtok_s(text, ",", &context);
  FILE* f = NULL;
  if (_wfopen_s(&f, L"in.txt", L"rb") == 0) fclose(f);
  strncpy_s(copy, sizeof copy, "abc", 3);
  int n = 0;
  swscanf_s(L"12", L"%d", &n);
  printf("%s %s %d\n", token, copy, n);
  return 0;
}
)");
  patchAndCheck(exe, {{0, "_wfopen_s", "_wfopen"},
                      {0, "strncpy_s", "strncpy"},
                      {0, "swscanf_s", "swscanf"},
                      {0, "strtok_s", "strtok"}});
}

TEST_F(ApiPatchPeTest, Kernel32Imports) {
  const std::string exe = build("kernel", R"(#define _WIN32_WINNT 0x0601
#include <windows.h>
int main(void) {
  CONDITION_VARIABLE cv;
  CRITICAL_SECTION cs;
  InitializeConditionVariable(&cv);
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  SleepConditionVariableCS(&cv, &cs, 0);
  LeaveCriticalSection(&cs);
  WakeAllConditionVariable(&cv);
  GROUP_AFFINITY affinity = {0};
  GetNumaNodeProcessorMaskEx(0, &affinity);
  SetThreadGroupAffinity(GetCurrentThread(), &affinity, NULL);
  return 0;
}
)");
  patchAndCheck(exe, {{0, "GetNumaNodeProcessorMaskEx", "GetNumaNodeProcessorMask"},
                      {0, "InitializeConditionVariable", "InitializeCriticalSection"},
                      {0, "SetThreadGroupAffinity", "SetThreadAffinityMask"},
                      {0, "SleepConditionVariableCS", "LeaveCriticalSection"},
                      {0, "WakeAllConditionVariable", "EnterCriticalSection"}});
}

}  // namespace
