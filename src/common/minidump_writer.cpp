/*
 * Builds a minidump of the crashing thread, mostly with raw system calls, stack buffers and static
 * tables, so that it can run inside a signal handler. writeMinidump reserves room for the header
 * and directory, then appends the streams in turn through a Sink, which hands back the file offset
 * of each piece for use in later records. Header and directory are filled in last, so a dump cut
 * off midway starts with zeros instead of a signature. /proc/self/maps is read three times: to
 * find the stack, to list modules and to copy its text. collectMinidumpSystemFacts uses stdio and
 * must run beforehand, outside the handler.
 */
#include "minidump_writer.h"

#include <cpuid.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

// The format is written by hand: the only library that writes it (Breakpad's client)
// forks a ptrace helper and allocates, which a handler inside the crashing process
// must not do; the structures below are the published MINIDUMP layouts.

namespace lm {
namespace {

#pragma pack(push, 4)
// Size and place of a piece of the dump; rva counts bytes from the start of the file, as
// Sink::offset gives them.
struct Location {
  uint32_t dataSize;
  uint32_t rva;
};
// One value of this type goes into both the thread record and the memory list, so the two share a
// single copy of the stack bytes.
struct MemoryDescriptor {
  uint64_t start;
  Location memory;
};
struct Header {
  uint32_t signature, version, streamCount, streamDirectoryRva, checkSum, timeDateStamp;
  uint64_t flags;
};
struct Directory {
  uint32_t streamType;
  Location location;
};
struct SystemInfo {
  uint16_t processorArchitecture, processorLevel, processorRevision;
  uint8_t numberOfProcessors, productType;
  uint32_t majorVersion, minorVersion, buildNumber, platformId, csdVersionRva;
  uint16_t suiteMask, reserved2;
  uint32_t vendorId[3], versionInformation, featureInformation, amdExtendedCpuFeatures;
};
struct Thread {
  uint32_t threadId, suspendCount, priorityClass, priority;
  uint64_t teb;
  MemoryDescriptor stack;
  Location context;
};
struct ExceptionRecord {
  uint32_t code, flags;
  uint64_t record, address;
  uint32_t parameterCount, unusedAlignment;
  uint64_t information[15];
};
struct ExceptionStream {
  uint32_t threadId, alignment;
  ExceptionRecord exception;
  Location context;
};
// Depends on the 4-byte packing: reserved0 falls at offset 92. With natural alignment it would
// move to 96 and the record would grow from 108 to 112 bytes, shifting every later entry of the
// list.
struct Module {
  uint64_t base;
  uint32_t size, checkSum, timeDateStamp, nameRva;
  uint32_t versionInfo[13];
  Location cvRecord, miscRecord;
  uint64_t reserved0, reserved1;
};
struct MiscInfo {
  uint32_t sizeOfInfo, flags1, processId, processCreateTime, processUserTime, processKernelTime;
};
#pragma pack(pop)

// CONTEXT of AMD64 (naturally aligned, 1232 bytes).
struct Context {
  uint64_t home[6];
  uint32_t contextFlags, mxCsr;
  uint16_t segCs, segDs, segEs, segFs, segGs, segSs;
  uint32_t eFlags;
  uint64_t dr0, dr1, dr2, dr3, dr6, dr7;
  uint64_t rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi, r8, r9, r10, r11, r12, r13, r14, r15;
  uint64_t rip;
  uint8_t fltSave[512];
  uint8_t vectorRegister[26 * 16];
  uint64_t vectorControl, debugControl, lastBranchToRip, lastBranchFromRip, lastExceptionToRip,
      lastExceptionFromRip;
};

// Records go to the file as raw memory, so a changed field or packing has to stop the build here;
// otherwise readers would find shifted fields.
static_assert(sizeof(Header) == 32);
static_assert(sizeof(Directory) == 12);
static_assert(sizeof(SystemInfo) == 56);
static_assert(sizeof(Thread) == 48);
static_assert(sizeof(ExceptionStream) == 168);
static_assert(sizeof(Module) == 108);
static_assert(sizeof(MiscInfo) == 24);
static_assert(sizeof(Context) == minidump::kContextSize);
static_assert(offsetof(Context, eFlags) == 0x44 && offsetof(Context, rax) == 0x78 &&
              offsetof(Context, rip) == 0xf8 && offsetof(Context, fltSave) == 0x100 &&
              offsetof(Context, vectorControl) == 0x4a0);

constexpr uint32_t kContextControl = minidump::kContextAmd64 | 0x1;
constexpr uint32_t kContextInteger = minidump::kContextAmd64 | 0x2;
constexpr uint32_t kContextSegments = minidump::kContextAmd64 | 0x4;
constexpr uint32_t kContextFloatingPoint = minidump::kContextAmd64 | 0x8;
// The x86-64 System V ABI lets a leaf function keep data in the 128 bytes below the stack pointer
// without moving it, so the stack copy starts that much lower.
constexpr uint64_t kRedZone = 128;
// Bounds the size of the dump and keeps the stack length well within the 32-bit
// Location::dataSize.
constexpr uint64_t kMaxStackBytes = 1024 * 1024;
constexpr uint64_t kStackSearchAbove = 64 * 1024;  // a pointer below the stack after an overflow
constexpr size_t kMaxModules = 1024;
// Must equal the number of directory entries writeMinidump fills: it sizes the array and the room
// reserved for it in the file.
constexpr int kStreamCount = 7;

// --- raw output --------------------------------------------------------------------

// Positioned writes through the system call (not an intercepted libc wrapper), so the
// kernel checks the source range and reports EFAULT instead of faulting.
class Sink {
 public:
  // The descriptor is borrowed and not closed here. The position lives in off_, so the
  // descriptor's own file position is neither used nor moved.
  explicit Sink(int fd) : fd_(fd) {}
  uint32_t offset() const { return static_cast<uint32_t>(off_); }
  bool ok() const { return ok_; }

  // Leaves off_ alone, so it can also patch data written earlier. Short writes are continued; an
  // error or a zero-byte write sets ok_ to false for good, and callers carry on and ask ok() once
  // at the end.
  void writeAt(uint64_t at, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
      long r = syscall(SYS_pwrite64, fd_, p, n, at);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        ok_ = false;
        return;
      }
      p += r;
      at += static_cast<uint64_t>(r);
      n -= static_cast<size_t>(r);
    }
  }
  // Returns where the data starts, which is what a Location needs. off_ advances even when the
  // write failed, so later offsets stay consistent.
  uint32_t append(const void* data, size_t n) {
    uint32_t at = offset();
    writeAt(off_, data, n);
    off_ += n;
    return at;
  }
  void zeros(size_t n) {
    static const char kZero[256] = {};
    while (n > 0) {
      size_t k = n < sizeof kZero ? n : sizeof kZero;
      append(kZero, k);
      n -= k;
    }
  }
  void align(size_t a) {
    // At offset 70 with a = 16 the inner part gives 16 - 6 = 10 and the offset becomes 80. An
    // aligned offset gives 16 there, which the outer % a turns into 0.
    size_t pad = (a - off_ % a) % a;
    zeros(pad);
  }
  // Copies process memory; a page that cannot be read is written as zeros.
  uint32_t appendMemory(uint64_t address, size_t n) {
    uint32_t at = offset();
    while (n > 0) {
      // Pieces end at page boundaries so that an unreadable page costs only its own bytes: 48
      // bytes from 0x1ff0 are copied as 16 up to 0x2000 and then 32.
      size_t inPage = 4096 - address % 4096;
      size_t k = n < inPage ? n : inPage;
      long r;
      do r = syscall(SYS_pwrite64, fd_, reinterpret_cast<const void*>(address), k, off_);
      while (r < 0 && errno == EINTR);
      if (r < 0 && errno == EFAULT) {
        // Zeros of the same length keep each later byte at its proper distance from the start of
        // the range.
        zeros(k);
      } else if (r != static_cast<long>(k)) {
        // Other errors and short writes count as failed output, such as a full disk, and end the
        // copy.
        ok_ = false;
        return at;
      } else {
        off_ += k;
      }
      address += k;
      n -= k;
    }
    return at;
  }
  // MINIDUMP_STRING: byte length, UTF-16LE text, a terminating zero unit.
  uint32_t appendString(const char* s, size_t n) {
    align(4);
    uint32_t units = 0;
    // The byte length stands before the text, so a first pass only counts units. The UTF-8 length
    // would not do: a two-byte letter is one unit, a four-byte character two.
    forEachUnit(s, n, [&](uint16_t) { ++units; });
    uint32_t bytes = units * 2;
    uint32_t at = append(&bytes, sizeof bytes);
    uint16_t chunk[128];
    size_t used = 0;
    forEachUnit(s, n, [&](uint16_t u) {
      chunk[used++] = u;
      // Flushing as soon as the chunk is full leaves at most 127 units after the loop, so the
      // terminator has a slot. The terminator is not part of the stored length.
      if (used == 128) {
        append(chunk, sizeof chunk);
        used = 0;
      }
    });
    chunk[used++] = 0;
    append(chunk, used * 2);
    return at;
  }

 private:
  // UTF-8 to UTF-16 code units; a malformed byte becomes U+FFFD.
  template <class F>
  static void forEachUnit(const char* s, size_t n, F&& emit) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    size_t i = 0;
    while (i < n) {
      unsigned c = p[i];
      size_t need;
      uint32_t cp;
      if (c < 0x80) {
        emit(static_cast<uint16_t>(c));
        ++i;
        continue;
      }
      // need is the number of continuation bytes the lead byte announces, and cp starts with the
      // lead's own bits. A byte that cannot lead a sequence has need 0 and is replaced alone.
      if ((c & 0xe0) == 0xc0) need = 1, cp = c & 0x1f;
      else if ((c & 0xf0) == 0xe0) need = 2, cp = c & 0x0f;
      else if ((c & 0xf8) == 0xf0) need = 3, cp = c & 0x07;
      else need = 0, cp = 0xfffd;
      size_t k = 1;
      // Stops at the end of the text or before a byte that is not a continuation, which is then
      // decoded as a new lead. k counts the bytes used, so k <= need afterwards means the sequence
      // was cut short.
      for (; k <= need && i + k < n && (p[i + k] & 0xc0) == 0x80; ++k) cp = cp << 6 | (p[i + k] & 0x3f);
      i += k;
      if (k <= need || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) cp = 0xfffd;
      if (cp >= 0x10000) {
        // Surrogate pair: U+1F600 less 0x10000 is 0xf600; its top ten bits 0x3d give 0xd83d and
        // its low ten bits 0x200 give 0xde00.
        cp -= 0x10000;
        emit(static_cast<uint16_t>(0xd800 + (cp >> 10)));
        emit(static_cast<uint16_t>(0xdc00 + (cp & 0x3ff)));
      } else {
        emit(static_cast<uint16_t>(cp));
      }
    }
  }

  int fd_;
  uint64_t off_ = 0;
  bool ok_ = true;
};

// --- /proc/self/maps -----------------------------------------------------------------

struct Mapping {
  uint64_t start, end, offset, inode;
  bool readable, executable;
  // Points into g_mapsBuffer and holds only during the callback; collectModules copies it for that
  // reason.
  const char* path;  // not terminated; pathLen bytes
  size_t pathLen;
};

// Shared by all forEachMapping walks, so a callback must not start another walk. Static because a
// signal handler may run on a small alternate stack.
char g_mapsBuffer[8192];

int openMaps() {
  int fd;
  do fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, "/proc/self/maps", O_RDONLY | O_CLOEXEC));
  while (fd < 0 && errno == EINTR);
  return fd;
}

// Keeps the results of read: the byte count, 0 at the end, negative on failure.
long readSome(int fd, char* buf, size_t n) {
  long r;
  do r = syscall(SYS_read, fd, buf, n);
  while (r < 0 && errno == EINTR);
  return r;
}

// Moves p past the lower-case hex digits and leaves it on the first other character, so the caller
// can check the separator. False when there is no digit at all.
bool parseHex(const char*& p, const char* end, uint64_t& out) {
  out = 0;
  const char* s = p;
  for (; p < end; ++p) {
    char c = *p;
    unsigned v;
    if (c >= '0' && c <= '9') v = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') v = static_cast<unsigned>(c - 'a' + 10);
    else break;
    out = out << 4 | v;
  }
  return p > s;
}

// Takes one line without its LF. "7f10a000-7f10c000 r-xp 00002000 08:01 1234  /lib/x.so" gives
// start 0x7f10a000, end 0x7f10c000, readable and executable, offset 0x2000, inode 1234 and the
// path. On false, m may be partly filled.
bool parseMapsLine(const char* p, const char* end, Mapping& m) {
  uint64_t dummy;
  if (!parseHex(p, end, m.start) || p == end || *p++ != '-') return false;
  if (!parseHex(p, end, m.end) || p == end || *p++ != ' ') return false;
  // Four permission letters and a blank must be there before they are read by fixed index.
  if (end - p < 5) return false;
  m.readable = p[0] == 'r';
  m.executable = p[2] == 'x';
  p += 4;
  if (*p++ != ' ' || !parseHex(p, end, m.offset) || p == end || *p++ != ' ') return false;
  if (!parseHex(p, end, dummy) || p == end || *p++ != ':') return false;  // device
  if (!parseHex(p, end, dummy) || p == end || *p++ != ' ') return false;
  // The inode is decimal, unlike the fields before it. An anonymous mapping ends up with inode 0
  // and pathLen 0.
  m.inode = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) m.inode = m.inode * 10 + static_cast<uint64_t>(*p - '0');
  while (p < end && *p == ' ') ++p;
  m.path = p;
  m.pathLen = static_cast<size_t>(end - p);
  return true;
}

// Calls f(const Mapping&) for each line; a line longer than the buffer is skipped.
template <class F>
bool forEachMapping(F&& f) {
  int fd = openMaps();
  // Without the maps no callback runs: findStack then returns an empty range and collectModules 0,
  // and the dump is still written.
  if (fd < 0) return false;
  size_t have = 0;
  bool skipping = false;
  for (;;) {
    // Reads in behind the unfinished line kept from the previous round.
    long n = readSome(fd, g_mapsBuffer + have, sizeof g_mapsBuffer - have);
    if (n <= 0) break;
    have += static_cast<size_t>(n);
    size_t start = 0;
    for (size_t i = 0; i < have; ++i) {
      if (g_mapsBuffer[i] != '\n') continue;
      Mapping m;
      if (!skipping && parseMapsLine(g_mapsBuffer + start, g_mapsBuffer + i, m)) f(m);
      skipping = false;
      start = i + 1;
    }
    // No line end in a full buffer: without this the next read would ask for 0 bytes, return 0 and
    // end the walk early. skipping lasts until the next LF, so the tail of the line is not parsed
    // as a line of its own.
    if (start == 0 && have == sizeof g_mapsBuffer) {
      skipping = true;  // drop the rest of an overlong line
      have = 0;
      continue;
    }
    std::memmove(g_mapsBuffer, g_mapsBuffer + start, have - start);
    have -= start;
  }
  syscall(SYS_close, fd);
  return true;
}

// --- streams -------------------------------------------------------------------------

void fillContext(Context& c, const ucontext_t* uc) {
  // Registers not set below, such as the debug registers, stay zero; contextFlags tells readers
  // which groups are valid.
  std::memset(&c, 0, sizeof c);
  c.contextFlags = kContextControl | kContextInteger | kContextSegments;
  const greg_t* g = uc->uc_mcontext.gregs;
  auto r = [&](int i) { return static_cast<uint64_t>(g[i]); };
  c.rax = r(REG_RAX), c.rcx = r(REG_RCX), c.rdx = r(REG_RDX), c.rbx = r(REG_RBX);
  c.rsp = r(REG_RSP), c.rbp = r(REG_RBP), c.rsi = r(REG_RSI), c.rdi = r(REG_RDI);
  c.r8 = r(REG_R8), c.r9 = r(REG_R9), c.r10 = r(REG_R10), c.r11 = r(REG_R11);
  c.r12 = r(REG_R12), c.r13 = r(REG_R13), c.r14 = r(REG_R14), c.r15 = r(REG_R15);
  c.rip = r(REG_RIP);
  c.eFlags = static_cast<uint32_t>(r(REG_EFL));
  uint64_t csgsfs = r(REG_CSGSFS);  // cs | gs << 16 | fs << 32 | ss << 48 (kernel 4.15+)
  c.segCs = static_cast<uint16_t>(csgsfs);
  c.segGs = static_cast<uint16_t>(csgsfs >> 16);
  c.segFs = static_cast<uint16_t>(csgsfs >> 32);
  c.segSs = static_cast<uint16_t>(csgsfs >> 48);
  // Without a floating-point image the flag stays off and the area stays zero.
  if (uc->uc_mcontext.fpregs) {
    // The kernel's FXSAVE image is the XMM_SAVE_AREA32 layout.
    std::memcpy(c.fltSave, uc->uc_mcontext.fpregs, sizeof c.fltSave);
    c.mxCsr = uc->uc_mcontext.fpregs->mxcsr;
    c.contextFlags |= kContextFloatingPoint;
  }
}

struct StackRange {
  uint64_t start = 0, size = 0;
};

// Gives the range to copy, from just below sp to the end of its mapping and at most
// kMaxStackBytes; size 0 when no mapping fits.
StackRange findStack(uint64_t sp) {
  StackRange out;
  // For sp 0x7ffd00001238, less 0x80 is 0x7ffd000011b8, rounded down to 0x7ffd000011b0. A tiny sp
  // gives 0 instead of wrapping around.
  uint64_t want = sp > kRedZone ? (sp - kRedZone) & ~uint64_t{15} : 0;
  uint64_t bestAboveStart = 0, bestAboveEnd = 0;
  bool found = false;
  forEachMapping([&](const Mapping& m) {
    if (found || !m.readable) return;
    if (sp >= m.start && sp < m.end) {
      // The red zone may reach below the mapping that holds sp, so the start is clamped to it.
      uint64_t s = want < m.start ? m.start : want;
      uint64_t e = m.end - s > kMaxStackBytes ? s + kMaxStackBytes : m.end;
      out.start = s, out.size = e - s, found = true;
    } else if (m.start > sp && m.start - sp <= kStackSearchAbove && !bestAboveStart) {
      // The kernel lists mappings by rising address, so the first readable one above sp is the
      // nearest. Unreadable guard pages were passed over at the top.
      bestAboveStart = m.start, bestAboveEnd = m.end;
    }
  });
  if (!found && bestAboveStart) {  // the pointer ran off the bottom of the stack
    out.start = bestAboveStart;
    out.size = bestAboveEnd - bestAboveStart > kMaxStackBytes ? kMaxStackBytes : bestAboveEnd - bestAboveStart;
  }
  return out;
}

struct ModuleEntry {
  uint64_t base, end;
  uint32_t nameRva;
};
ModuleEntry g_modules[kMaxModules];
// Path of the image being gathered, kept here because the maps buffer is overwritten as the walk
// goes on.
char g_currentPath[4096];

// Writes the names of the mapped ELF images (a file mapping that starts at offset 0
// and, with the following mappings of the same file, has an executable part) and
// fills g_modules. Returns the number of modules.
size_t collectModules(Sink& sink) {
  size_t count = 0;
  size_t curLen = 0;
  uint64_t curInode = 0, curBase = 0, curEnd = 0;
  bool open = false, curExec = false;
  // Closes the current group. Files mapped without an executable part and images beyond
  // kMaxModules are dropped, and their names are not written.
  auto finish = [&] {
    if (open && curExec && count < kMaxModules) {
      g_modules[count].base = curBase;
      g_modules[count].end = curEnd;
      g_modules[count].nameRva = sink.appendString(g_currentPath, curLen);
      ++count;
    }
    open = false;
  };
  forEachMapping([&](const Mapping& m) {
    bool file = m.pathLen > 0 && m.path[0] == '/' && m.inode != 0;
    // Extends the open image. Mappings of one file at 0x1000-0x2000, 0x2000-0x5000 (executable)
    // and 0x6000-0x7000 become one module 0x1000-0x7000; the gap is allowed, but a different
    // mapping in between, even an anonymous one, closes the group.
    if (open && file && m.inode == curInode && m.pathLen == curLen &&
        std::memcmp(m.path, g_currentPath, curLen) == 0 && m.start >= curEnd) {
      curEnd = m.end;
      curExec = curExec || m.executable;
      return;
    }
    finish();
    if (file && m.offset == 0 && m.pathLen < sizeof g_currentPath) {
      std::memcpy(g_currentPath, m.path, m.pathLen);
      curLen = m.pathLen;
      curInode = m.inode;
      curBase = m.start;
      curEnd = m.end;
      curExec = m.executable;
      open = true;
    }
  });
  // The last image has no later mapping to close it.
  finish();
  return count;
}

bool isFaultSignal(int signo) {
  return signo == SIGSEGV || signo == SIGBUS || signo == SIGILL || signo == SIGFPE;
}

}  // namespace

void collectMinidumpSystemFacts(MinidumpSystemFacts* f) {
  *f = MinidumpSystemFacts{};
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(0, &a, &b, &c, &d)) {
    // In the order EBX, EDX, ECX the registers spell the 12-byte vendor text, which the AMD
    // comparison below relies on.
    f->vendorId[0] = b, f->vendorId[1] = d, f->vendorId[2] = c;
  }
  if (__get_cpuid(1, &a, &b, &c, &d)) {
    f->versionInformation = a;
    f->featureInformation = d;
    // For 0x000906ea: stepping 0xa, model 0xe, family 6; family 6 adds the extended model 9,
    // giving model 0x9e and revision 0x9e0a. For 0x00a20f10 the family is 0xf + 0xa = 0x19, the
    // model 0x21 and the revision 0x2100.
    unsigned stepping = a & 0xf, model = (a >> 4) & 0xf, family = (a >> 8) & 0xf;
    if (family == 0xf) family += (a >> 20) & 0xff;
    if (family == 6 || family >= 0xf) model += ((a >> 16) & 0xf) << 4;
    f->processorLevel = static_cast<uint16_t>(family);
    f->processorRevision = static_cast<uint16_t>(model << 8 | stepping);
  }
  if (std::memcmp(f->vendorId, "AuthenticAMD", 12) == 0 && __get_cpuid(0x80000001, &a, &b, &c, &d))
    f->amdExtendedFeatures = d;
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  // Clamped to fit uint8_t; the -1 of a failed sysconf becomes 1.
  f->processorCount = static_cast<uint8_t>(n < 1 ? 1 : n > 255 ? 255 : n);
  struct utsname u {};
  if (uname(&u) == 0) {
    // A release such as "6.8.0-45-generic" gives 6, 8 and 0. Scanning stops at the first mismatch,
    // and numbers not reached stay 0.
    std::sscanf(u.release, "%u.%u.%u", &f->majorVersion, &f->minorVersion, &f->buildNumber);
    // snprintf cuts a long text but still terminates it, so writeMinidump can take its strlen.
    std::snprintf(f->description, sizeof f->description, "%s %s %s %s", u.sysname, u.release, u.version,
                  u.machine);
  }
}

// Each block appends its data and then adds its type, size and offset to dir. crash.context must
// not be null, since the registers are read from it without a check.
bool writeMinidump(int fd, const MinidumpCrash& crash, const MinidumpSystemFacts& facts) {
  Sink sink(fd);
  Directory dir[kStreamCount] = {};
  int streams = 0;
  // Reserves 32 + 7 * 12 = 116 bytes, so the first stream starts behind the directory.
  sink.zeros(sizeof(Header) + sizeof dir);

  // System information.
  {
    SystemInfo si{};
    si.processorArchitecture = minidump::kArchitectureAmd64;
    si.processorLevel = facts.processorLevel;
    si.processorRevision = facts.processorRevision;
    si.numberOfProcessors = facts.processorCount;
    si.majorVersion = facts.majorVersion;
    si.minorVersion = facts.minorVersion;
    si.buildNumber = facts.buildNumber;
    si.platformId = minidump::kPlatformLinux;
    std::memcpy(si.vendorId, facts.vendorId, sizeof si.vendorId);
    si.versionInformation = facts.versionInformation;
    si.featureInformation = facts.featureInformation;
    si.amdExtendedCpuFeatures = facts.amdExtendedFeatures;
    uint32_t at = sink.append(&si, sizeof si);
    si.csdVersionRva = sink.appendString(facts.description, std::strlen(facts.description));
    // The offset of the description is known only once it is written after the record, so the
    // record is written a second time in its old place.
    sink.writeAt(at, &si, sizeof si);
    dir[streams++] = {minidump::kSystemInfoStream, {sizeof si, at}};
  }

  // The crashing thread's registers, shared by the exception and thread streams.
  static Context context;
  fillContext(context, crash.context);
  sink.align(16);
  Location contextAt{sizeof context, sink.append(&context, sizeof context)};

  StackRange stack = findStack(context.rsp);
  sink.align(16);
  MemoryDescriptor stackMemory{stack.start, {static_cast<uint32_t>(stack.size), sink.appendMemory(stack.start, stack.size)}};

  {
    ExceptionStream ex{};
    ex.threadId = static_cast<uint32_t>(crash.threadId);
    ex.exception.code = static_cast<uint32_t>(crash.signo);
    ex.exception.flags = static_cast<uint32_t>(crash.code);
    // A si_code of 0 or less marks a signal sent by a process, as with kill; si_addr is then no
    // fault address, and the instruction pointer is used.
    ex.exception.address = isFaultSignal(crash.signo) && crash.code > 0 ? crash.address : context.rip;
    if (crash.signo == SIGSEGV && crash.code > 0) {
      uint64_t err = static_cast<uint64_t>(crash.context->uc_mcontext.gregs[REG_ERR]);
      ex.exception.parameterCount = 2;
      // Bits of the x86 page-fault error code: 0x10 is an instruction fetch, 0x2 a write. So 0x14
      // gives 8, 0x6 gives 1 and 0x4 gives 0.
      ex.exception.information[0] = (err & 0x10) ? 8 : (err & 0x2) ? 1 : 0;
      ex.exception.information[1] = crash.address;
    }
    ex.context = contextAt;
    sink.align(4);
    dir[streams++] = {minidump::kExceptionStream, {sizeof ex, sink.append(&ex, sizeof ex)}};
  }

  {
    uint32_t count = 1;
    Thread t{};
    t.threadId = static_cast<uint32_t>(crash.threadId);
    t.stack = stackMemory;
    t.context = contextAt;
    sink.align(4);
    uint32_t at = sink.append(&count, sizeof count);
    sink.append(&t, sizeof t);
    dir[streams++] = {minidump::kThreadListStream, {sizeof count + sizeof t, at}};
  }

  {
    // Writes the names first: the records hold their offsets, and the list must be one unbroken
    // array.
    size_t n = collectModules(sink);
    sink.align(4);
    uint32_t count = static_cast<uint32_t>(n);
    uint32_t at = sink.append(&count, sizeof count);
    for (size_t i = 0; i < n; ++i) {
      Module m{};
      m.base = g_modules[i].base;
      uint64_t size = g_modules[i].end - g_modules[i].base;
      m.size = size > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(size);
      m.nameRva = g_modules[i].nameRva;
      sink.append(&m, sizeof m);
    }
    dir[streams++] = {minidump::kModuleListStream, {static_cast<uint32_t>(sizeof count + n * sizeof(Module)), at}};
  }

  {
    // Without a stack range the stream is just a zero count of 4 bytes, and the directory keeps
    // its full number of entries.
    uint32_t count = stack.size ? 1 : 0;
    uint32_t at = sink.append(&count, sizeof count);
    if (count) sink.append(&stackMemory, sizeof stackMemory);
    dir[streams++] = {minidump::kMemoryListStream, {static_cast<uint32_t>(sizeof count + count * sizeof stackMemory), at}};
  }

  {
    MiscInfo misc{};
    misc.sizeOfInfo = sizeof misc;
    misc.flags1 = 1;  // MINIDUMP_MISC1_PROCESS_ID
    misc.processId = static_cast<uint32_t>(syscall(SYS_getpid));
    dir[streams++] = {minidump::kMiscInfoStream, {sizeof misc, sink.append(&misc, sizeof misc)}};
  }

  {
    // The length of a /proc file is not known in advance, so the size is taken from how far the
    // offset moved; it is 0 when the maps cannot be opened.
    uint32_t at = sink.offset();
    int maps = openMaps();
    if (maps >= 0) {
      char chunk[1024];
      long n;
      while ((n = readSome(maps, chunk, sizeof chunk)) > 0) sink.append(chunk, static_cast<size_t>(n));
      syscall(SYS_close, maps);
    }
    dir[streams++] = {minidump::kLinuxMapsStream, {sink.offset() - at, at}};
  }

  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  Header h{};
  h.signature = minidump::kSignature;
  h.version = minidump::kVersion;
  h.streamCount = static_cast<uint32_t>(streams);
  h.streamDirectoryRva = sizeof h;
  h.timeDateStamp = static_cast<uint32_t>(now.tv_sec);
  sink.writeAt(0, &h, sizeof h);
  sink.writeAt(sizeof h, dir, sizeof dir);
  return sink.ok();
}

}  // namespace lm
