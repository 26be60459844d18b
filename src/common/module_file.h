// Loading a module (a shared library of ours) only when its file holds what its ELF
// headers name. The loader maps segments past the end of a file cut short, and the first
// touch of such a page ends the process with SIGBUS; a damaged module must fail like a
// missing one instead.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace lm {

// Reads exactly size bytes at offset into out; false when they cannot all be read.
using ReadAt = std::function<bool(std::uint64_t offset, void* out, std::size_t size)>;

// Checks the headers of an image of fileSize bytes read through read: a 64-bit
// little-endian x86-64 shared object whose program header table, every segment's file
// bytes and the section header table (when it names one) lie within the file.
// Empty when it does, else why not (one short text).
std::string elfModuleFault(std::uint64_t fileSize, const ReadAt& read);

// dlopen's answer for the module file at path, after elfModuleFault has accepted it. The
// file is opened once: it is checked through that descriptor and loaded through
// "/proc/self/fd/<n>", so the file that was checked is the file that loads. nullptr with
// the reason in error (the path, then what is wrong) when it is missing, damaged or not
// loadable. $ORIGIN in the module's search path names /proc/self/fd then: a module loaded
// this way finds its own libraries by their names only.
void* openCheckedModule(const std::string& path, int dlopenFlags, std::string& error);

}  // namespace lm
