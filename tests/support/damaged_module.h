// Damaged copies of a shared library for the tests of module loading: cut short at a
// given size or in the middle of its last loadable segment, with its ELF class byte set
// to 32-bit, or with its code zeroed.
#pragma once
#include <cstdint>
#include <string>

namespace lm::test {

// Byte offset halfway through the file bytes of the last PT_LOAD segment of a 64-bit ELF
// file's bytes; 0 when there is none.
std::uint64_t middleOfLastSegment(const std::string& elf);

// Write a copy of the file at from to the file at to: cut to its first size bytes, or with
// the ELF class byte set to ELFCLASS32. True when written.
bool writeCutModule(const std::string& from, const std::string& to, std::uint64_t size);
bool writeModuleOfClass32(const std::string& from, const std::string& to);
// The same size and headers, the file bytes of every executable segment zero (what a power
// cut during an update may leave).
bool writeModuleWithCodeZeroed(const std::string& from, const std::string& to);

}  // namespace lm::test
