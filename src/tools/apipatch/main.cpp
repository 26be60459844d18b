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
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <new>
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

// The file's bytes and the spare byte, in anonymous memory that may use huge pages
// (a large file then costs a few hundred page faults instead of tens of thousands).
class FileBuffer {
 public:
  explicit FileBuffer(size_t size) : size_(size) {
    if (size_ == 0) return;
    void* p = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    data_ = static_cast<uint8_t*>(p);
    if (size_ >= kHugePage) ::madvise(data_, size_, MADV_HUGEPAGE);
  }
  ~FileBuffer() { release(); }
  FileBuffer(const FileBuffer&) = delete;
  FileBuffer& operator=(const FileBuffer&) = delete;
  uint8_t* data() const { return data_; }
  void release() {
    if (data_) ::munmap(data_, size_);
    data_ = nullptr;
  }

 private:
  static constexpr size_t kHugePage = size_t{2} << 20;
  uint8_t* data_ = nullptr;
  size_t size_;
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

// Reads n bytes in chunks, publishing each to the searches as it arrives.
bool readAll(int fd, uint8_t* buffer, size_t n, lm::apipatch::RowSearchAhead& search, std::string* error) {
  constexpr size_t kChunk = size_t{8} << 20;
  size_t done = 0;
  while (done < n) {
    ssize_t got = ::pread(fd, buffer + done, std::min(n - done, kChunk), static_cast<off_t>(done));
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
    search.publish(done);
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

int patchFile(int argc, char** argv) {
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
  FileBuffer buffer(n < SIZE_MAX && fitsInMemory(n + 1) ? n + 1 : 0);
  if (!buffer.data()) {
    lm::debugPrint("no memory for the " + std::to_string(n) + " bytes of " + path);
    return kNoMemory;
  }
  // The rows are searched while the file is read; the report follows in table order.
  lm::apipatch::RowSearchAhead search(table, buffer.data(), n);
  std::string error;
  if (!readAll(file.get(), buffer.data(), n, search, &error)) {
    lm::debugPrint(path + ": " + error);
    return kReadFailed;
  }
  buffer.data()[n] = 0;
  search.publish(n + 1);
  const lm::apipatch::HitsAhead ahead = search.finish();

  // Each hit is written, then reported; the search is over the bytes as read, never
  // over what was written.
  size_t written = 0;
  bool patched = lm::apipatch::reportHits(table, ahead, buffer.data(), n, [&](const ReplacementRow& row, size_t offset) {
    if (!writeAt(file.get(), row.replacementBytes(), row.searchLength(), offset, &error)) return false;
    ++written;
    std::printf("%ld %s -> %s\n", static_cast<long>(offset), row.search, row.replacement);
    return true;
  });
  buffer.release();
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

}  // namespace

int main(int argc, char** argv) {
  try {
    return patchFile(argc, argv);
  } catch (const std::bad_alloc&) {
    lm::debugPrint("out of memory");
    return kNoMemory;
  }
}
