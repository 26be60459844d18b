/*
 * Checks that a file is a complete x86-64 shared object before it is given to dlopen. The loader
 * maps segments from the file, and touching a mapped page past the end of a truncated file raises
 * SIGBUS instead of returning an error. openCheckedModule opens the file, requires a regular one
 * and lets elfModuleFault examine it through a read callback; only an empty fault text leads on to
 * dlopen, which gets the descriptor's name under /proc/self/fd.
 */
#include "common/module_file.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/unique_fd.h"

namespace lm {
namespace {

// Whether length bytes from offset lie within a file of size bytes (no overflow).
bool within(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  // Compares by subtraction because offset + length could wrap: offset 100 and length 50 in 120
  // bytes fail, as only 20 remain.
  return offset <= size && length <= size - offset;
}

std::string number(std::uint64_t n) { return std::to_string(n); }

}  // namespace

std::string elfModuleFault(std::uint64_t fileSize, const ReadAt& read) {
  Elf64_Ehdr eh{};
  // The identification bytes are read first, so a 20-byte text file is reported as not ELF instead
  // of as too short.
  if (fileSize < EI_NIDENT || !read(0, eh.e_ident, EI_NIDENT)) return "shorter than an ELF header";
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) return "not an ELF file";
  if (eh.e_ident[EI_CLASS] != ELFCLASS64)
    return "not a 64-bit ELF file (class " + number(eh.e_ident[EI_CLASS]) + ")";
  if (eh.e_ident[EI_DATA] != ELFDATA2LSB) return "not a little-endian ELF file";
  if (fileSize < sizeof eh || !read(0, &eh, sizeof eh)) return "shorter than an ELF header";
  if (eh.e_type != ET_DYN) return "not a shared object (type " + number(eh.e_type) + ")";
  if (eh.e_machine != EM_X86_64) return "not for x86-64 (machine " + number(eh.e_machine) + ")";

  if (eh.e_phnum == 0 || eh.e_phnum == PN_XNUM || eh.e_phentsize != sizeof(Elf64_Phdr))
    return "no usable program header table";
  if (!within(eh.e_phoff, std::uint64_t{eh.e_phnum} * sizeof(Elf64_Phdr), fileSize))
    return "cut short: the program header table ends past the end of the file (" + number(fileSize) + " bytes)";
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph{};
    if (!read(eh.e_phoff + std::uint64_t{i} * sizeof ph, &ph, sizeof ph)) return "cannot read its program headers";
    // A segment without file bytes has nothing to cut off, so its offset is not checked.
    if (ph.p_filesz != 0 && !within(ph.p_offset, ph.p_filesz, fileSize))
      return "cut short: segment " + number(i) + " ends past the end of the file (" + number(fileSize) + " bytes)";
  }

  // Linkers usually put this table at the end of the file, so checking it also finds a lost tail
  // that no segment covers.
  if (eh.e_shoff != 0) {
    if (eh.e_shentsize != sizeof(Elf64_Shdr)) return "no usable section header table";
    std::uint64_t count = eh.e_shnum;
    if (count == 0) {  // more than SHN_LORESERVE sections: the count is in section 0
      Elf64_Shdr first{};
      if (!within(eh.e_shoff, sizeof first, fileSize) || !read(eh.e_shoff, &first, sizeof first))
        return "cut short: the section header table ends past the end of the file (" + number(fileSize) + " bytes)";
      count = first.sh_size;
    }
    // Dividing avoids an overflow of count * 64, since count may be any 64-bit value from the
    // file. With 10000 bytes and the table at 9000, 1000 / 64 allows 15 entries.
    if (eh.e_shoff > fileSize || count > (fileSize - eh.e_shoff) / sizeof(Elf64_Shdr))
      return "cut short: the section header table ends past the end of the file (" + number(fileSize) + " bytes)";
  }
  return {};
}

void* openCheckedModule(const std::string& path, int dlopenFlags, std::string& error) {
  // O_NONBLOCK: opening a FIFO put in its place must not wait for a writer.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) {
    error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error = path + ": not a regular file";
    return nullptr;
  }
  const ReadAt read = [&fd](std::uint64_t offset, void* out, std::size_t size) {
    auto* to = static_cast<char*>(out);
    while (size > 0) {
      const ssize_t n = ::pread(fd.get(), to, size, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      // 0 means the file ended early, for example because it shrank after fstat.
      if (n <= 0) return false;
      to += n;
      offset += static_cast<std::uint64_t>(n);
      size -= static_cast<std::size_t>(n);
    }
    return true;
  };
  if (std::string fault = elfModuleFault(static_cast<std::uint64_t>(st.st_size), read); !fault.empty()) {
    error = path + ": " + fault;
    return nullptr;
  }
  const std::string viaDescriptor = "/proc/self/fd/" + std::to_string(fd.get());
  void* module = ::dlopen(viaDescriptor.c_str(), dlopenFlags);
  if (!module) {
    const char* why = ::dlerror();
    error = path + ": " + (why ? why : "cannot be loaded");
  }
  return module;
}

}  // namespace lm
