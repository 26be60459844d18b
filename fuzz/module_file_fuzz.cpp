// Module files: the ELF header check run before a module is loaded, on any bytes as the
// whole file. It reads only within the file, and whatever it accepts has its program
// header table and every segment's file bytes within the file.
#include <elf.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "common/module_file.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const lm::ReadAt read = [&](std::uint64_t offset, void* out, std::size_t n) {
    LM_FUZZ_CHECK(offset <= size && n <= size - offset);
    std::memcpy(out, data + offset, n);
    return true;
  };
  if (!lm::elfModuleFault(size, read).empty()) return 0;
  Elf64_Ehdr eh;
  LM_FUZZ_CHECK(size >= sizeof eh);
  std::memcpy(&eh, data, sizeof eh);
  LM_FUZZ_CHECK(eh.e_ident[EI_CLASS] == ELFCLASS64 && eh.e_machine == EM_X86_64);
  LM_FUZZ_CHECK(eh.e_phoff <= size && eh.e_phnum * sizeof(Elf64_Phdr) <= size - eh.e_phoff);
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph;
    std::memcpy(&ph, data + eh.e_phoff + i * sizeof ph, sizeof ph);
    LM_FUZZ_CHECK(ph.p_filesz == 0 || (ph.p_offset <= size && ph.p_filesz <= size - ph.p_offset));
  }
  return 0;
}
