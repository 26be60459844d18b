/*
 * Reads a library into memory, changes or shortens the bytes and writes them to another path. The
 * offset from middleOfLastSegment can serve as the size for writeCutModule.
 */
#include "damaged_module.h"

#include <elf.h>

#include <cstring>

#include "test_process.h"

namespace lm::test {

std::uint64_t middleOfLastSegment(const std::string& elf) {
  Elf64_Ehdr eh;
  if (elf.size() < sizeof eh) return 0;
  std::memcpy(&eh, elf.data(), sizeof eh);
  std::uint64_t middle = 0;
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph;
    const std::uint64_t at = eh.e_phoff + std::uint64_t{i} * sizeof ph;
    if (at + sizeof ph > elf.size()) return 0;
    std::memcpy(&ph, elf.data() + at, sizeof ph);
    // Later segments overwrite earlier ones, so the last in header order counts. With offset 4096
    // and 1001 file bytes the result is 4096 + 500 = 4596.
    if (ph.p_type == PT_LOAD && ph.p_filesz > 1) middle = ph.p_offset + ph.p_filesz / 2;
  }
  return middle;
}

bool writeCutModule(const std::string& from, const std::string& to, std::uint64_t size) {
  const std::string bytes = readFile(from);
  // A size beyond the end copies the whole file.
  return !bytes.empty() && writeFile(to, bytes.substr(0, size));
}

bool writeModuleOfClass32(const std::string& from, const std::string& to) {
  std::string bytes = readFile(from);
  if (bytes.size() <= EI_CLASS) return false;
  bytes[EI_CLASS] = ELFCLASS32;
  return writeFile(to, bytes);
}

bool writeModuleWithCodeZeroed(const std::string& from, const std::string& to) {
  std::string bytes = readFile(from);
  Elf64_Ehdr eh;
  if (bytes.size() < sizeof eh) return false;
  std::memcpy(&eh, bytes.data(), sizeof eh);
  bool zeroed = false;
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph;
    const std::uint64_t at = eh.e_phoff + std::uint64_t{i} * sizeof ph;
    if (at + sizeof ph > bytes.size()) return false;
    std::memcpy(&ph, bytes.data() + at, sizeof ph);
    // Segments reaching past the end of the file are skipped; if none is left to zero, nothing is
    // written and the result is false.
    if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_X) || ph.p_offset + ph.p_filesz > bytes.size()) continue;
    std::memset(bytes.data() + ph.p_offset, 0, ph.p_filesz);
    zeroed = true;
  }
  return zeroed && writeFile(to, bytes);
}

}  // namespace lm::test
