/*
 * Calls lm::writeMinidump inside the running test process and reads the file back with the
 * test-side parser. No crash takes place: getcontext captures the current registers, a test may
 * alter the copy, and the fixture passes it on with a signal, code and address of the test's
 * choice. Expected values come from the process itself, such as its thread id, executable path and
 * memory map. One test cuts and alters a good dump to show that the parser notices damage, which
 * the other tests depend on.
 */
#include "common/minidump_writer.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "minidump_reader.h"

namespace {

using lm::test::Dump;

// readlink adds no terminator, so the string is built from the returned length. A failure gives an
// empty string.
std::string selfExe() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Gives each test its own temporary folder and freshly collected system facts, which every write
// in the test then shares.
class MinidumpWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array and not a pointer to a literal, because mkdtemp writes the final name into it.
    char tmpl[] = "/tmp/minidump_writer_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    lm::collectMinidumpSystemFacts(&facts_);
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // Writes a dump for a crash with these values and the given registers; parses it.
  Dump writeAndParse(int signo, int code, uint64_t address, const ucontext_t& uc) {
    // Each call overwrites the same file, so a loop over cases sees only its latest dump.
    // RejectsDamagedFiles reads the file again under this name.
    const std::string path = dir_ + "/test.dmp";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A fatal ASSERT needs a function returning void, so failures here are recorded and the helper
    // goes on.
    EXPECT_GE(fd, 0);
    lm::MinidumpCrash crash;
    crash.signo = signo;
    crash.code = code;
    crash.address = address;
    crash.threadId = static_cast<pid_t>(syscall(SYS_gettid));
    // Only a pointer is stored: the caller's context must stay alive until writeMinidump returns.
    crash.context = &uc;
    EXPECT_TRUE(lm::writeMinidump(fd, crash, facts_));
    close(fd);
    return lm::test::parseDumpFile(path);
  }

  std::string dir_;
  lm::MinidumpSystemFacts facts_;
};

TEST_F(MinidumpWriter, RecordsTheCrashingThreadItsStackAndTheModules) {
  // A marker on this frame's stack must appear in the dumped stack memory.
  volatile char marker[32];
  for (size_t i = 0; i < sizeof marker; ++i) marker[i] = static_cast<char>("crash-marker-0123456789abcdefXYZ"[i]);
  ucontext_t uc;
  ASSERT_EQ(getcontext(&uc), 0);
  // getcontext does not come from a fault, so the error code is put in by hand. It is what the
  // first exception parameter is checked against below.
  uc.uc_mcontext.gregs[REG_ERR] = 0x2;  // page fault on a write
  Dump d = writeAndParse(SIGSEGV, SEGV_MAPERR, 0x10, uc);
  ASSERT_EQ(d.error, "");

  EXPECT_EQ(d.version, lm::minidump::kVersion);
  for (uint32_t stream : {lm::minidump::kSystemInfoStream, lm::minidump::kExceptionStream,
                          lm::minidump::kThreadListStream, lm::minidump::kModuleListStream,
                          lm::minidump::kMemoryListStream, lm::minidump::kMiscInfoStream,
                          lm::minidump::kLinuxMapsStream})
    EXPECT_TRUE(d.streamSizes.count(stream)) << "stream " << stream;

  EXPECT_EQ(d.architecture, lm::minidump::kArchitectureAmd64);
  EXPECT_EQ(d.platform, lm::minidump::kPlatformLinux);
  // rfind with position 0 matches only at the start, so this is a prefix test.
  EXPECT_EQ(d.systemDescription.rfind("Linux ", 0), 0u) << d.systemDescription;

  const auto tid = static_cast<uint32_t>(syscall(SYS_gettid));
  EXPECT_EQ(d.exceptionThread, tid);
  EXPECT_EQ(d.exceptionCode, static_cast<uint32_t>(SIGSEGV));
  EXPECT_EQ(d.exceptionFlags, static_cast<uint32_t>(SEGV_MAPERR));
  EXPECT_EQ(d.exceptionAddress, 0x10u);
  EXPECT_EQ(d.exceptionParameterCount, 2u);
  EXPECT_EQ(d.exceptionParameters[0], 1u);  // write
  EXPECT_EQ(d.exceptionParameters[1], 0x10u);
  EXPECT_EQ(d.exceptionRip, static_cast<uint64_t>(uc.uc_mcontext.gregs[REG_RIP]));

  ASSERT_EQ(d.threads.size(), 1u);
  const auto& t = d.threads[0];
  EXPECT_EQ(t.id, tid);
  EXPECT_EQ(t.rip, static_cast<uint64_t>(uc.uc_mcontext.gregs[REG_RIP]));
  EXPECT_EQ(t.rsp, static_cast<uint64_t>(uc.uc_mcontext.gregs[REG_RSP]));
  EXPECT_EQ(t.contextFlags & 0x0010000f, 0x0010000fu);  // AMD64 control, integer, segments, floating point
  // The dumped range may begin below the stack pointer but must contain it: the start is at or
  // under rsp and the end, which is exclusive, lies above it.
  EXPECT_LE(t.stackStart, t.rsp);
  EXPECT_GT(t.stackStart + t.stack.size(), t.rsp);
  EXPECT_NE(t.stack.find("crash-marker-0123456789abcdefXYZ"), std::string::npos);

  EXPECT_TRUE(d.hasModule(selfExe())) << "executable " << selfExe();
  bool libc = false;
  // Matched by a part of the path, since the folder of the C library differs between systems.
  for (const auto& m : d.modules) libc = libc || m.name.find("/libc.so") != std::string::npos;
  EXPECT_TRUE(libc);
  for (const auto& m : d.modules) EXPECT_GT(m.size, 0u) << m.name;
  EXPECT_EQ(d.processId, static_cast<uint32_t>(getpid()));
  EXPECT_NE(d.maps.find(selfExe()), std::string::npos);
}

TEST_F(MinidumpWriter, ExceptionCodeAndAddressPerSignal) {
  ucontext_t uc;
  ASSERT_EQ(getcontext(&uc), 0);
  const uint64_t rip = static_cast<uint64_t>(uc.uc_mcontext.gregs[REG_RIP]);
  // address goes into the crash and expectedAddress must come out. Rows whose code names no fault
  // pass 0 and expect the instruction pointer instead. Two parameters are expected only for
  // SIGSEGV with a real fault code; the same signal with SI_USER expects none.
  struct Case {
    int signo, code;
    uint64_t address, expectedAddress;
    uint32_t parameters;
  } cases[] = {
      {SIGSEGV, SEGV_ACCERR, 0x1234, 0x1234, 2},
      {SIGSEGV, SI_USER, 0, rip, 0},  // sent by kill: no fault address
      {SIGBUS, BUS_ADRERR, 0x5678, 0x5678, 0},
      {SIGFPE, FPE_INTDIV, 0x9abc, 0x9abc, 0},
      {SIGILL, ILL_ILLOPN, 0xdef0, 0xdef0, 0},
      {SIGABRT, SI_TKILL, 0, rip, 0},
      {SIGTRAP, SI_KERNEL, 0, rip, 0},
      {SIGSYS, SI_USER, 0, rip, 0},
  };
  for (const auto& c : cases) {
    Dump d = writeAndParse(c.signo, c.code, c.address, uc);
    ASSERT_EQ(d.error, "") << c.signo;
    EXPECT_EQ(d.exceptionCode, static_cast<uint32_t>(c.signo));
    // Codes can be negative and are compared as unsigned: SI_TKILL is -6, stored as 0xfffffffa.
    EXPECT_EQ(d.exceptionFlags, static_cast<uint32_t>(c.code)) << c.signo;
    EXPECT_EQ(d.exceptionAddress, c.expectedAddress) << c.signo;
    EXPECT_EQ(d.exceptionParameterCount, c.parameters) << c.signo;
  }
}

// A stack pointer that ran off the bottom of its stack (overflow) still records the
// stack above it.
TEST_F(MinidumpWriter, StackPointerBelowTheStack) {
  ucontext_t uc;
  ASSERT_EQ(getcontext(&uc), 0);
  const uint64_t sp = static_cast<uint64_t>(uc.uc_mcontext.gregs[REG_RSP]);
  uint64_t start = 0;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    unsigned long long a, b;
    // Ranges in the maps file exclude their end, hence sp < b. start stays 0 if no line matches,
    // which the assertion below catches.
    if (std::sscanf(line.c_str(), "%llx-%llx", &a, &b) == 2 && sp >= a && sp < b) start = a;
  }
  ASSERT_NE(start, 0u);
  // Only the saved copy changes; the test keeps running on its real stack. The value lies 16384
  // bytes below the mapping's start, and the dump is still expected to begin at that start.
  uc.uc_mcontext.gregs[REG_RSP] = static_cast<greg_t>(start - 4096 * 4);
  Dump d = writeAndParse(SIGSEGV, SEGV_MAPERR, start - 4096 * 4, uc);
  ASSERT_EQ(d.error, "");
  ASSERT_EQ(d.threads.size(), 1u);
  EXPECT_EQ(d.threads[0].stackStart, start);
  EXPECT_FALSE(d.threads[0].stack.empty());
}

// Module names are UTF-8 paths; the dump holds them as UTF-16.
TEST_F(MinidumpWriter, ModuleNamesOutsideAscii) {
  const std::string folder = dir_ + "/岚木 模块";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  // The emoji lies above U+FFFF and needs a surrogate pair in UTF-16, while the folder's
  // characters take one unit each. The space in the folder name is why the copy command quotes its
  // paths.
  const std::string lib = folder + "/libprobe😀.so";
  ASSERT_EQ(std::system(("cp '" + std::string(CRASH_PROBE_LIB) + "' '" + lib + "'").c_str()), 0);
  void* handle = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  ucontext_t uc;
  ASSERT_EQ(getcontext(&uc), 0);
  // The dump must be written while the library is loaded, so dlclose comes after it.
  Dump d = writeAndParse(SIGSEGV, SEGV_MAPERR, 0, uc);
  dlclose(handle);
  ASSERT_EQ(d.error, "");
  EXPECT_TRUE(d.hasModule(lib));
}

TEST_F(MinidumpWriter, ReportsAFailedWrite) {
  const std::string path = dir_ + "/readonly.dmp";
  // Creates the file empty, because the read-only open below has no O_CREAT and would fail without
  // it.
  close(open(path.c_str(), O_WRONLY | O_CREAT, 0644));
  // The descriptor is valid but not open for writing, so writes to it fail even for root.
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ucontext_t uc;
  ASSERT_EQ(getcontext(&uc), 0);
  lm::MinidumpCrash crash;
  crash.signo = SIGSEGV;
  crash.threadId = static_cast<pid_t>(syscall(SYS_gettid));
  crash.context = &uc;
  EXPECT_FALSE(lm::writeMinidump(fd, crash, facts_));
  close(fd);
}

TEST_F(MinidumpWriter, RejectsDamagedFiles) {
  ucontext_t uc;
  ASSERT_EQ(getcontext(&uc), 0);
  Dump whole = writeAndParse(SIGSEGV, SEGV_MAPERR, 0, uc);
  ASSERT_EQ(whole.error, "");
  std::string bytes = lm::test::readWholeFile(dir_ + "/test.dmp");
  // The reader itself must notice a cut file, so the other tests' checks mean something.
  EXPECT_NE(lm::test::parseDump(bytes.substr(0, bytes.size() / 2)).error, "");
  // Only the first four bytes differ from the good dump, so the signature check alone must reject
  // it.
  EXPECT_NE(lm::test::parseDump("MDMQ" + bytes.substr(4)).error, "");
}

}  // namespace
