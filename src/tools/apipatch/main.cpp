// apipatch <file>: overwrites the nine newer imported function names in an executable
// file with names that older Windows releases provide, in place; the file keeps its size.
//
// Standard output: "<offset> <name> -> <replacement>" for each hit, once it is written.
// Exit codes (a shell sees them as 8-bit statuses): 0 all nine names searched, -1 no
// argument, -3 the file cannot be opened for reading and writing (or another program
// holds it locked), -4 no memory for the file's bytes, -5 the file could not be read,
// -6 a replacement could not be written, -7 standard output could not be written.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/debug_log.h"
#include "import_names.h"

namespace {

using lm::apipatch::ReplacementRow;

enum ExitCode {
  kDone = 0,
  kNoArgument = -1,
  kCannotOpen = -3,
  kNoMemory = -4,
  kReadFailed = -5,
  kWriteFailed = -6,
  kOutputFailed = -7,
};

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now; false when the close reports an error (a deferred write error).
  bool close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 || errno == EINTR;
  }

 private:
  int fd_;
};

struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};

std::string describe(const std::string& what, int err) { return what + ": " + std::strerror(err); }

// Physical memory and swap together: a file larger than that cannot be held, whatever
// the kernel's overcommit policy would let an allocation promise.
bool fitsInMemory(uint64_t bytes) {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return true;
  const uint64_t unit = info.mem_unit ? info.mem_unit : 1;
  return bytes <= (static_cast<uint64_t>(info.totalram) + info.totalswap) * unit;
}

bool readAll(int fd, uint8_t* buffer, size_t n, std::string* error) {
  size_t done = 0;
  while (done < n) {
    size_t chunk = std::min<size_t>(n - done, size_t{1} << 30);
    ssize_t got = ::pread(fd, buffer + done, chunk, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = describe("cannot read the file", errno);
      return false;
    }
    if (got == 0) {
      *error = "the file ended after " + std::to_string(done) + " of " + std::to_string(n) + " bytes";
      return false;
    }
    done += static_cast<size_t>(got);
  }
  return true;
}

bool writeAt(int fd, const uint8_t* bytes, size_t m, size_t offset, std::string* error) {
  size_t done = 0;
  while (done < m) {
    ssize_t put = ::pwrite(fd, bytes + done, m - done, static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      *error = describe("cannot write the replacement at offset " + std::to_string(offset), put < 0 ? errno : EIO);
      return false;
    }
    done += static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const lm::apipatch::ReplacementTable table = lm::apipatch::makeReplacementTable();
  lm::setDiagnosticsName("apipatch");
  if (argc < 2) {
    lm::debugPrint("no file given (usage: apipatch <file>)");
    return kNoArgument;
  }
  // A write beyond the file size limit fails with an error instead of ending the process.
  std::signal(SIGXFSZ, SIG_IGN);

  const std::string path = argv[1];
  Fd file(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) {
    lm::debugPrint(describe("cannot open " + path + " for reading and writing", errno));
    return kCannotOpen;
  }
  // The exclusive share: nobody else may hold the file locked while it is patched.
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    lm::debugPrint(errno == EWOULDBLOCK ? path + " is locked by another program"
                                        : describe("cannot lock " + path, errno));
    return kCannotOpen;
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) {
    lm::debugPrint(describe("cannot read the size of " + path, errno));
    return kReadFailed;
  }
  const uint64_t n = static_cast<uint64_t>(st.st_size);

  // The whole file with one spare byte behind it; the search never reads further.
  std::unique_ptr<uint8_t, FreeDeleter> buffer;
  if (n < SIZE_MAX && fitsInMemory(n + 1)) buffer.reset(static_cast<uint8_t*>(std::malloc(n + 1)));
  if (!buffer) {
    lm::debugPrint("no memory for the " + std::to_string(n) + " bytes of " + path);
    return kNoMemory;
  }
  std::string error;
  if (!readAll(file.get(), buffer.get(), n, &error)) {
    lm::debugPrint(path + ": " + error);
    return kReadFailed;
  }
  buffer.get()[n] = 0;

  // Each hit is written at once, then reported; the search goes on over the bytes as read.
  size_t written = 0;
  bool patched = lm::apipatch::forEachHit(table, buffer.get(), n, [&](const ReplacementRow& row, size_t offset) {
    if (!writeAt(file.get(), row.replacementBytes(), row.searchLength(), offset, &error)) return false;
    ++written;
    std::printf("%ld %s -> %s\n", static_cast<long>(offset), row.search, row.replacement);
    return true;
  });
  buffer.reset();
  if (!patched) {
    std::fflush(stdout);
    lm::debugPrint(path + ": " + error + " (" + std::to_string(written) + " replacements written before)");
    return kWriteFailed;
  }
  if (!file.close()) {
    lm::debugPrint(describe("cannot close " + path, errno));
    return kWriteFailed;
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    lm::debugPrint(describe("cannot write the report to standard output", errno));
    return kOutputFailed;
  }
  return kDone;
}
