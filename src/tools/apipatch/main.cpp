// apipatch <file>: overwrites the nine newer imported function names in an executable
// file with names that older Windows releases provide, in place; the file keeps its size.
//
// Standard output: "<offset> <name> -> <replacement>" for each hit, once it is written.
// Exit codes (a shell sees them as 8-bit statuses): 0 all nine names searched, -1 no
// argument, -3 the file cannot be opened for reading and writing (not a regular file,
// or another program holds it locked), -4 no memory for the file's bytes, -5 the file
// could not be read, -6 a replacement could not be written or the file changed under
// the tool, -7 standard output could not be written (the file is patched).
#include <fcntl.h>
#include <sched.h>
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
#include "common/unique_fd.h"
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

// Makes sure descriptors 0, 1 and 2 are open, so that the file never gets one of them
// and neither the report nor a diagnostic can land in it. A closed one becomes /dev/null
// opened against its use: reading standard input or writing the others then fails.
bool openStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_NOCTTY);
    if (opened != fd) return false;
  }
  return true;
}

// Processors this process may run on: one search thread for each.
size_t usableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<size_t>(std::max(CPU_COUNT(&set), 1));
}

bool readRange(int fd, uint8_t* dest, size_t offset, size_t length, std::string* error) {
  size_t done = 0;
  while (done < length) {
    ssize_t got = ::pread(fd, dest + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = describe("cannot read the file at offset " + std::to_string(offset + done), errno);
      return false;
    }
    if (got == 0) {
      *error = "the file ended at offset " + std::to_string(offset + done) + ", before its size";
      return false;
    }
    done += static_cast<size_t>(got);
  }
  return true;
}

// The exclusive share: a whole-file flock and a POSIX write lock (the kind of lock
// Samba and SQLite take); a file held under either by another program is refused.
bool lockFile(int fd, std::string* error) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *error = errno == EWOULDBLOCK ? "is locked by another program" : describe("cannot be locked", errno);
    return false;
  }
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  int rc = ::fcntl(fd, F_OFD_SETLK, &lock);
  if (rc != 0 && errno == EINVAL) rc = ::fcntl(fd, F_SETLK, &lock);  // a kernel without lock descriptions
  if (rc != 0) {
    *error = errno == EAGAIN || errno == EACCES ? "is locked by another program" : describe("cannot be locked", errno);
    return false;
  }
  return true;
}

bool sameVersion(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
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
  // A write beyond the file size limit fails with an error instead of ending the process,
  // and so does a write to a reader that has gone: the patch is completed either way.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);

  const std::string path = argv[1];
  // Only a regular file is patched; anything else is refused before it is opened (opening
  // a device may act on it) and again once open, in case the path changed meanwhile.
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0) {
    lm::debugPrint(describe("cannot open " + path + " for reading and writing", errno));
    return kCannotOpen;
  }
  if (!S_ISREG(named.st_mode)) {
    lm::debugPrint("cannot patch " + path + ": " + (S_ISDIR(named.st_mode) ? "a folder" : "not a regular file"));
    return kCannotOpen;
  }
  lm::UniqueFd file(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0) {
    lm::debugPrint(describe("cannot open " + path + " for reading and writing", errno));
    return kCannotOpen;
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) {
    lm::debugPrint(describe("cannot read the size of " + path, errno));
    return kReadFailed;
  }
  if (!S_ISREG(st.st_mode)) {
    lm::debugPrint("cannot patch " + path + ": not a regular file");
    return kCannotOpen;
  }
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags >= 0) ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
  std::string error;
  if (!lockFile(file.get(), &error)) {
    lm::debugPrint(path + " " + error);
    return kCannotOpen;
  }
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
  // Read and searched unit by unit, in one thread per usable processor; the report
  // follows in table order.
  lm::apipatch::SearchLimits limits;
  limits.threads = usableProcessors();
  lm::apipatch::HitsAhead ahead;
  const int fd = file.get();
  if (!lm::apipatch::readAndSearch(
          table, buffer.data(), n,
          [fd](uint8_t* dest, size_t offset, size_t length, std::string* e) { return readRange(fd, dest, offset, length, e); },
          limits, &ahead, &error)) {
    lm::debugPrint(path + ": " + error);
    return kReadFailed;
  }
  struct stat afterRead {};
  if (::fstat(file.get(), &afterRead) != 0 || !sameVersion(st, afterRead)) {
    lm::debugPrint(path + " changed while it was read (nothing written)");
    return kWriteFailed;
  }

  // Each hit is checked, written, then reported. The check: the file still has its size
  // and holds at the offset what the bytes read, with the replacements written so far,
  // make; another program that changed it meanwhile ends the run there. The search is
  // over the bytes as read, never over what was written.
  size_t written = 0;
  uint8_t expected[lm::apipatch::kFieldSize], found[lm::apipatch::kFieldSize];
  bool patched = lm::apipatch::reportHits(table, ahead, buffer.data(), n, [&](const ReplacementRow& row, size_t offset) {
    const size_t m = row.searchLength();
    struct stat now {};
    if (::fstat(fd, &now) != 0 || static_cast<uint64_t>(now.st_size) != n) {
      error = "changed size under the tool, before the replacement at offset " + std::to_string(offset);
      return false;
    }
    lm::apipatch::expectedBytes(table, buffer.data(), n, static_cast<size_t>(&row - table.data()), offset, expected);
    std::string readError;
    if (!readRange(fd, found, offset, m, &readError) || std::memcmp(found, expected, m) != 0) {
      error = "changed under the tool: offset " + std::to_string(offset) + " no longer holds " + row.search;
      return false;
    }
    if (!writeAt(fd, row.replacementBytes(), m, offset, &error)) return false;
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
  // Another file moved to the path meanwhile: what was patched is no longer there.
  struct stat now {};
  if (::stat(path.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
    std::fflush(stdout);
    lm::debugPrint(path + " changed under the tool: another file took its place (the " + std::to_string(written) +
                   " replacements went to the file it replaced)");
    return kWriteFailed;
  }
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int flushError = errno;
  if (!flushed || std::ferror(stdout)) {
    const std::string what = "cannot write the report to standard output";
    lm::debugPrint((flushError ? describe(what, flushError) : what) + " (the file is patched)");
    return kOutputFailed;
  }
  return kDone;
}

}  // namespace

int main(int argc, char** argv) {
  if (!openStandardDescriptors()) return kCannotOpen;
  try {
    return patchFile(argc, argv);
  } catch (const std::bad_alloc&) {
    lm::debugPrint("out of memory");
    return kNoMemory;
  }
}
