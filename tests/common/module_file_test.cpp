#include "common/module_file.h"

#include <dlfcn.h>
#include <elf.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "damaged_module.h"
#include "test_process.h"

namespace {

using lm::test::readFile;
using lm::test::TempDir;
using lm::test::writeFile;

// A copy of the probe module, a damaged one or something else at a path: what loading
// it answers.
TEST(ModuleFile, LoadsOnlyAFileThatHoldsWhatItsHeadersName) {
  const std::string whole = readFile(LM_MODULE_PROBE);
  // The row with the first 4 KB is a cut only if the module is longer than that.
  ASSERT_GT(whole.size(), 4096u);
  Elf64_Ehdr eh;
  std::memcpy(&eh, whole.data(), sizeof eh);
  ASSERT_NE(eh.e_shoff, 0u);
  const std::uint64_t middle = lm::test::middleOfLastSegment(whole);
  ASSERT_GT(middle, 0u);
  // Changes one byte in a copy and keeps the length. Offset 18 is the low byte of the machine
  // field; the high byte is already zero, so one byte is enough to name AArch64.
  auto with = [&](std::size_t at, char byte) {
    std::string b = whole;
    b[at] = byte;
    return b;
  };
  TempDir dir("lm_module_file");
  // make returns whether the file was set up; the missing row creates nothing and returns true.
  // Cutting at e_shoff + 1 leaves one byte of the section header table, so the cut falls inside
  // the table. The 40-byte row ends within the 64-byte ELF header.
  struct Case {
    const char* name;
    std::function<bool(const std::string&)> make;
    const char* fault;  // nullptr: it loads
  } cases[] = {
      {"whole", [&](const std::string& p) { return writeFile(p, whole); }, nullptr},
      {"first 4 KB", [&](const std::string& p) { return writeFile(p, whole.substr(0, 4096)); }, "cut short: segment"},
      {"cut in its last segment", [&](const std::string& p) { return writeFile(p, whole.substr(0, middle)); },
       "cut short: segment"},
      {"without its section headers", [&](const std::string& p) { return writeFile(p, whole.substr(0, eh.e_shoff + 1)); },
       "cut short: the section header table"},
      {"header only", [&](const std::string& p) { return writeFile(p, whole.substr(0, sizeof eh)); },
       "cut short: the program header table"},
      {"half a header", [&](const std::string& p) { return writeFile(p, whole.substr(0, 40)); }, "shorter than an ELF header"},
      {"32-bit", [&](const std::string& p) { return lm::test::writeModuleOfClass32(LM_MODULE_PROBE, p); },
       "not a 64-bit ELF file"},
      {"big-endian", [&](const std::string& p) { return writeFile(p, with(EI_DATA, ELFDATA2MSB)); }, "not a little-endian"},
      {"for another machine", [&](const std::string& p) { return writeFile(p, with(18, static_cast<char>(EM_AARCH64))); },
       "not for x86-64"},
      {"a text", [&](const std::string& p) { return writeFile(p, "int lm_module_probe;\n"); }, "not an ELF file"},
      {"empty", [&](const std::string& p) { return writeFile(p, ""); }, "shorter than an ELF header"},
      {"a folder", [&](const std::string& p) { return ::mkdir(p.c_str(), 0700) == 0; }, "not a regular file"},
      {"missing", [&](const std::string&) { return true; }, "No such file or directory"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A new name per row, so that no row meets the file or folder left by an earlier one.
    const std::string path = dir / ("module" + std::to_string(++n) + ".so");
    ASSERT_TRUE(c.make(path)) << c.name;
    std::string error;
    void* module = lm::openCheckedModule(path, RTLD_NOW | RTLD_LOCAL, error);
    if (!c.fault) {
      ASSERT_NE(module, nullptr) << c.name << ": " << error;
      auto probe = reinterpret_cast<int (*)()>(dlsym(module, "lm_module_probe"));
      ASSERT_NE(probe, nullptr) << c.name;
      EXPECT_EQ(probe(), 42) << c.name;
      dlclose(module);
      continue;
    }
    EXPECT_EQ(module, nullptr) << c.name;
    // The message must begin with the path, then a colon and a space; the fault is searched for
    // anywhere in it.
    EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << c.name << ": " << error;
    EXPECT_NE(error.find(c.fault), std::string::npos) << c.name << ": " << error;
  }
}

}  // namespace
