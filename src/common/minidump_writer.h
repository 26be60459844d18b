// Minidump writer: the public MINIDUMP file format (x86-64) for a process that is
// ending on a fatal signal.
//
// The file holds, after the header and the stream directory:
//   SystemInfoStream   CPU (AMD64, CPUID vendor/version/features), kernel release,
//                      platform id 0x8201 (Linux, the id Linux minidump readers expect)
//   ExceptionStream    the signal (see below), the crashing thread and its CONTEXT
//   ThreadListStream   the crashing thread: id, CONTEXT, stack memory from the stack
//                      pointer (less the 128-byte red zone) to the top of its mapping
//   ModuleListStream   every mapped ELF image from /proc/self/maps (base, size, path)
//   MemoryListStream   the stack range again, where generic readers look for memory
//   MiscInfoStream     the process id
//   LinuxMaps (0x47670009) the text of /proc/self/maps
// Only the crashing thread is recorded: the others keep running until the process
// ends and their registers cannot be read from inside it.
//
// Exception codes follow the Linux minidump convention (readers switch on the platform
// id): ExceptionCode is the signal number, ExceptionFlags the si_code, ExceptionAddress
// the faulting address for SIGSEGV/SIGBUS/SIGILL/SIGFPE and the instruction pointer
// otherwise. An access fault also carries the Windows-style pair
// ExceptionInformation[0] = 0 read / 1 write / 8 execute, [1] = address.
//
// writeMinidump is async-signal-safe: no allocation, no locks, no stdio; it reads
// /proc/self/maps with plain system calls, copies memory with write(2) (which reports a
// bad range instead of faulting) and keeps its tables in static storage, so only one
// dump may be written at a time.
#pragma once
#include <sys/types.h>
#include <ucontext.h>

#include <cstdint>

namespace lm {

// Facts that are not safe to gather inside a signal handler; collected once up front.
struct MinidumpSystemFacts {
  uint16_t processorLevel = 0;     // CPU family
  uint16_t processorRevision = 0;  // model << 8 | stepping
  uint8_t processorCount = 0;
  uint32_t majorVersion = 0, minorVersion = 0, buildNumber = 0;  // kernel release a.b.c
  uint32_t vendorId[3] = {};
  uint32_t versionInformation = 0, featureInformation = 0, amdExtendedFeatures = 0;
  char description[4 * 65 + 4] = {};  // "Linux <release> <version> <machine>"
};

void collectMinidumpSystemFacts(MinidumpSystemFacts* facts);

struct MinidumpCrash {
  int signo = 0;
  int code = 0;              // si_code
  uint64_t address = 0;      // si_addr (meaningful for fault signals)
  pid_t threadId = 0;
  const ucontext_t* context = nullptr;  // the crashing thread's registers
};

// Writes the dump into fd from offset 0 (the file should be empty). Returns false
// when a write failed; whatever was written stays in the file.
bool writeMinidump(int fd, const MinidumpCrash& crash, const MinidumpSystemFacts& facts);

// Minidump stream types and constants that readers of our dumps (tests, tools) use.
namespace minidump {
inline constexpr uint32_t kSignature = 0x504d444d;  // "MDMP"
inline constexpr uint32_t kVersion = 0xa793;
inline constexpr uint32_t kThreadListStream = 3;
inline constexpr uint32_t kModuleListStream = 4;
inline constexpr uint32_t kMemoryListStream = 5;
inline constexpr uint32_t kExceptionStream = 6;
inline constexpr uint32_t kSystemInfoStream = 7;
inline constexpr uint32_t kMiscInfoStream = 15;
inline constexpr uint32_t kLinuxMapsStream = 0x47670009;
inline constexpr uint32_t kPlatformLinux = 0x8201;
inline constexpr uint16_t kArchitectureAmd64 = 9;
inline constexpr uint32_t kContextAmd64 = 0x00100000;
inline constexpr uint32_t kContextSize = 1232;
}  // namespace minidump

}  // namespace lm
