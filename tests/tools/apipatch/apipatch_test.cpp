// The installed `apipatch` run as a real process: byte fixtures, its exit codes from
// real situations, and Windows programs built with the MinGW-w64 cross compiler.
#include <fcntl.h>
#include <sched.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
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

// Starts argv with its standard output and error on the given descriptors (closed in
// the child after use); `inChild` prepares the child before exec. A child still running
// after a minute ends by SIGALRM, so a program that blocks fails its test instead of
// hanging it.
pid_t start(const std::vector<std::string>& argv, int out, int err, const std::function<void()>& inChild = {}) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) _exit(126);
    ::close(out);
    ::close(err);
    ::alarm(60);
    if (inChild) inChild();
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// The exit status as a shell sees it; 128 + signal when killed.
int waitFor(pid_t pid) {
  int st = 0;
  if (pid <= 0 || ::waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Runs argv with its output in files.
Outcome run(const std::vector<std::string>& argv, const std::function<void()>& inChild = {},
        const std::string& stdoutPath = "") {
  TempDir dir("apipatch-run");
  const std::string outPath = stdoutPath.empty() ? dir / "out" : stdoutPath;
  const std::string errPath = dir / "err";
  int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  Outcome r;
  r.status = waitFor(start(argv, out, err, inChild));
  for (int fd : {out, err}) {
    if (fd >= 0) ::close(fd);
  }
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

// Another process holding the file under a lock until destroyed.
class LockHolder {
 public:
  LockHolder(const std::string& path, const std::function<bool(int)>& lock) {
    if (::pipe(ready_) != 0 || ::pipe(done_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(path.c_str(), O_RDWR);
      char c = (fd >= 0 && lock(fd)) ? 'L' : 'E';
      (void)!::write(ready_[1], &c, 1);
      (void)!::read(done_[0], &c, 1);
      _exit(0);
    }
    char c = 0;
    locked_ = pid_ > 0 && ::read(ready_[0], &c, 1) == 1 && c == 'L';
  }
  ~LockHolder() {
    (void)!::write(done_[1], "x", 1);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    for (int fd : {ready_[0], ready_[1], done_[0], done_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  bool locked() const { return locked_; }

 private:
  int ready_[2] = {-1, -1}, done_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool locked_ = false;
};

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
  // Names across the borders of the units the file is read in (256 KiB), one of them
  // overlapping another row's name.
  std::string across(1 << 20, 'x');
  across.replace((1 << 18) - 4, 8, "strtok_s");
  across.replace((2 << 18) - 20, 27, "InitializeConditionVariable");
  across.replace((3 << 18) - 8, 17, "_wfopen_strncpy_s");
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
      {"names across the borders of reading units",
       across,
       {{(3 << 18) - 8, "_wfopen_s", "_wfopen"},
        {3 << 18, "strncpy_s", "strncpy"},
        {(1 << 18) - 4, "strtok_s", "strtok"},
        {(2 << 18) - 20, "InitializeConditionVariable", "InitializeCriticalSection"}}},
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
  // With every processor (one search thread each) and with one.
  const std::function<void()> oneProcessor = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) _exit(125);
    int first = 0;
    while (!CPU_ISSET(first, &set)) ++first;
    CPU_ZERO(&set);
    CPU_SET(first, &set);
    if (::sched_setaffinity(0, sizeof set, &set) != 0) _exit(125);
  };
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.what);
    for (const Hit& h : f.hits) ASSERT_EQ(f.content.compare(h.offset, h.name.size(), h.name), 0) << "fixture offset";
    for (const std::function<void()>& processors : {std::function<void()>{}, oneProcessor}) {
      SCOPED_TRACE(processors ? "one processor" : "every processor");
      const std::string path = dir / "file.exe";
      ASSERT_TRUE(writeFile(path, f.content));
      Outcome r = patch(path, processors);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, report(f.hits));
      EXPECT_TRUE(readFile(path) == patched(f.content, f.hits));
    }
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

  // Held under a lock by another process: a flock, shared or exclusive, or a POSIX
  // record lock (the kind Samba and SQLite take), on the whole file or a part of it.
  struct LockCase {
    const char* what;
    std::function<bool(int)> lock;
  };
  auto recordLock = [](int command, short type, off_t startAt, off_t length) {
    return [=](int fd) {
      struct flock l {};
      l.l_type = type;
      l.l_whence = SEEK_SET;
      l.l_start = startAt;
      l.l_len = length;
      return ::fcntl(fd, command, &l) == 0;
    };
  };
  const std::vector<LockCase> locks = {
      {"exclusive flock", [](int fd) { return ::flock(fd, LOCK_EX) == 0; }},
      {"shared flock", [](int fd) { return ::flock(fd, LOCK_SH) == 0; }},
      {"POSIX write lock", recordLock(F_SETLK, F_WRLCK, 0, 0)},
      {"POSIX read lock", recordLock(F_SETLK, F_RDLCK, 0, 0)},
      {"POSIX write lock on bytes 4 to 7", recordLock(F_SETLK, F_WRLCK, 4, 4)},
      {"open file description write lock", recordLock(F_OFD_SETLK, F_WRLCK, 0, 0)},
  };
  for (const LockCase& c : locks) {
    SCOPED_TRACE(c.what);
    Outcome locked;
    {
      LockHolder holder(file, c.lock);
      ASSERT_TRUE(holder.locked());
      locked = patch(file);
    }
    EXPECT_EQ(locked.status, 253) << locked.err;
    EXPECT_EQ(locked.out, "");
    EXPECT_NE(locked.err.find("locked by another program"), std::string::npos) << locked.err;
    EXPECT_EQ(readFile(file), content);
  }

  // Once the lock is gone the same file is patched.
  EXPECT_EQ(patch(file).status, 0);
}

// Anything but a regular file is refused before it is read, and nothing blocks: a FIFO
// with or without a writer (what it carries stays there), devices, a link to a FIFO.
TEST(ApiPatchTest, RefusesWhatIsNotARegularFile) {
  TempDir dir("apipatch");
  const std::string fifo = dir / "pipe.exe", link = dir / "link.exe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(::symlink(fifo.c_str(), link.c_str()), 0);
  std::vector<std::string> paths = {fifo, "/dev/zero", "/dev/null", "/dev/urandom", link};
  // A loop block device holding a name, where one can be set up (root, loop devices).
  const std::string image = dir / "image";
  ASSERT_TRUE(writeFile(image, "strtok_s" + std::string(4096, 'x')));
  std::string loop = run({"/bin/sh", "-c", "losetup -f --show \"$1\" 2>/dev/null", "sh", image}).out;
  if (!loop.empty() && loop.back() == '\n') loop.pop_back();
  if (!loop.empty()) paths.push_back(loop);
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    Outcome r = patch(path);
    EXPECT_EQ(r.status, 253) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
  }
  if (!loop.empty()) {
    EXPECT_EQ(run({"/bin/sh", "-c", "losetup -d \"$1\"", "sh", loop}).status, 0);
    EXPECT_TRUE(readFile(image).compare(0, 8, "strtok_s") == 0);
  }

  // A FIFO a writer holds open with a name in it.
  int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "strtok_s", 8), 8);
  Outcome r = patch(fifo);
  EXPECT_EQ(r.status, 253) << r.err;
  EXPECT_EQ(r.out, "");
  char carried[16] = {};
  EXPECT_EQ(::read(fd, carried, sizeof carried), 8);
  EXPECT_EQ(std::string(carried), "strtok_s");
  ::close(fd);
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

// A file of `count` hits of "strtok_s", each followed by eight other bytes, and its hits.
std::string manyHits(size_t count, std::vector<Hit>* hits) {
  std::string content;
  for (size_t k = 0; k < count; ++k) {
    hits->push_back({content.size(), "strtok_s", "strtok"});
    content += "strtok_s";
    content += bytes("\x90\x90....\0\x01");
  }
  return "MZ" + content;
}

std::vector<Hit> shifted(std::vector<Hit> hits, size_t by) {
  for (Hit& h : hits) h.offset += by;
  return hits;
}

// Started without standard output or error (or input): the file gets none of them, and
// neither the report nor a diagnostic lands in it.
TEST(ApiPatchTest, NeverWritesItsOwnTextIntoTheFile) {
  TempDir dir("apipatch");
  const std::string file = dir / "file.exe";
  std::vector<Hit> hits;
  const std::string content = manyHits(200, &hits);  // a report of more than 4 KiB
  hits = shifted(hits, 2);
  ASSERT_GT(report(hits).size(), 4096u);
  struct Case {
    const char* what;
    std::vector<int> closed;
  };
  for (const Case& c : {Case{"standard output closed", {1}}, Case{"all three closed", {0, 1, 2}}}) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(writeFile(file, content));
    Outcome r = patch(file, [&] {
      for (int fd : c.closed) ::close(fd);
    });
    EXPECT_EQ(r.status, 249) << "the report could not be written";
    EXPECT_TRUE(readFile(file) == patched(content, hits)) << readFile(file).substr(0, 64);
  }

  // Standard error closed, and a refusal to report: the file stays as it was.
  ASSERT_TRUE(writeFile(file, content));
  LockHolder holder(file, [](int fd) { return ::flock(fd, LOCK_EX) == 0; });
  ASSERT_TRUE(holder.locked());
  Outcome r = patch(file, [] { ::close(2); });
  EXPECT_EQ(r.status, 253);
  EXPECT_TRUE(readFile(file) == content) << readFile(file).substr(0, 64);
}

// `apipatch file | head -1`: the reader quits after the first line; the patch is completed
// and the run ends with -7.
TEST(ApiPatchTest, CompletesThePatchWhenTheReaderQuits) {
  TempDir dir("apipatch");
  const std::string file = dir / "file.exe";
  std::vector<Hit> hits;
  const std::string content = manyHits(100000, &hits);
  ASSERT_TRUE(writeFile(file, content));
  // As a shell starts it: SIGPIPE with its default action.
  Outcome r = run({"/bin/sh", "-c", "(\"$0\" \"$1\"; echo $? >\"$2\") | head -1", kApiPatch, file, dir / "status"},
                  [] { ::signal(SIGPIPE, SIG_DFL); });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "2 strtok_s -> strtok\n");
  EXPECT_EQ(readFile(dir / "status"), "249\n") << r.err;
  EXPECT_NE(r.err.find("standard output"), std::string::npos) << r.err;
  EXPECT_TRUE(readFile(file) == patched(content, shifted(hits, 2))) << "not every replacement was written";
}

// Another program changes the file while the tool writes (truncates it, or copies another
// file over it, as cp does): the tool ends with -6 at the first hit the file no longer
// holds and writes nothing more. The tool is held mid-way by a full pipe on its output.
TEST(ApiPatchTest, StopsWhenTheFileChangesUnderIt) {
  TempDir dir("apipatch");
  const std::string file = dir / "file.exe";
  std::vector<Hit> hits;
  const std::string content = manyHits(20000, &hits);
  hits = shifted(hits, 2);
  std::string other = content;
  std::rotate(other.begin(), other.begin() + 5, other.end());  // the names at other offsets
  struct Case {
    const char* what;
    std::function<void()> change;
    std::function<std::string(const std::string& reported)> expected;
    bool stopsAtOnce;  // else it patches the file it holds, and says the path names another
  };
  const std::vector<Case> cases = {
      {"truncated to half",
       [&] { ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(content.size() / 2)), 0); },
       [&](const std::string& reported) {
         std::vector<Hit> written(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(
                                                                std::count(reported.begin(), reported.end(), '\n')));
         return patched(content, written).substr(0, content.size() / 2);
       },
       true},
      {"another file copied over it", [&] { ASSERT_TRUE(writeFile(file, other)); },
       [&](const std::string&) { return other; }, true},
      {"another file moved over it",
       [&] {
         ASSERT_TRUE(writeFile(dir / "other.exe", other));
         ASSERT_EQ(::rename((dir / "other.exe").c_str(), file.c_str()), 0);
       },
       [&](const std::string&) { return other; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(writeFile(file, content));
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ASSERT_GT(::fcntl(out[0], F_SETPIPE_SZ, 4096), 0);
    int err = ::open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_t pid = start({kApiPatch, file}, out[1], err);
    ::close(out[1]);
    ::close(err);
    // Held once the pipe is full and the tool sleeps writing to it.
    auto held = [&] {
      int queued = 0;
      std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
      size_t state = stat.rfind(')');
      return ::ioctl(out[0], FIONREAD, &queued) == 0 && queued >= 4096 && state != std::string::npos &&
             stat.compare(state, 3, ") S") == 0;
    };
    ASSERT_TRUE(lm::test::waitUntil(held, std::chrono::seconds(30), std::chrono::milliseconds(5)));
    c.change();
    std::string reported;
    char chunk[65536];
    for (ssize_t got; (got = ::read(out[0], chunk, sizeof chunk)) > 0;) reported.append(chunk, static_cast<size_t>(got));
    ::close(out[0]);
    EXPECT_EQ(waitFor(pid), 250);
    const std::string diagnostic = readFile(dir / "err");
    EXPECT_NE(diagnostic.find("changed"), std::string::npos) << diagnostic;
    if (c.stopsAtOnce) {
      EXPECT_LT(reported.size(), report(hits).size());
    }
    EXPECT_EQ(reported, report(hits).substr(0, reported.size())) << "the report lists the hits written";
    EXPECT_TRUE(readFile(file) == c.expected(reported)) << "the file has bytes the tool wrote after the change";
  }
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
