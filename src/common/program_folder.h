// Program folder: the installation folder that holds the programs, libnative.so,
// the archives and every relative file the programs use.
#pragma once
#include <string>

namespace lm {

// Folder of the module that holds this code, with a trailing "/".
// For a program that is the folder of its executable (/proc/self/exe), whatever that
// folder's name ("./" when the executable's path cannot be read back); for a shared
// library (libnative.so) the library's own folder; for the web process extension, a
// shared library installed in the "webext" subfolder, the folder above it.
const std::string& programFolder();

// The same folder without the trailing separator.
std::string exeDirectory();

// Joins a relative name onto the program folder ("\" counts as "/"). Returns an empty
// string when the name is absolute ("/x", "\x", "C:x"), has a ".." component, or the
// joined path is longer than kMaxPath - 1 bytes: such names never leave the program folder.
inline constexpr size_t kMaxPath = 260;
std::string confinedPath(const std::string& relativeName);

// True when path names code: a shared library by its name ("*.so", "*.so.<n>"), or an
// existing file (links followed) that is not a regular file, starts with the ELF magic or
// with "#!" (a script). An execute bit alone is not code. Page writes never replace or
// extend such a file (see suite_files.h for every file they leave alone).
bool isProgramFile(const std::string& path);
// Whether a file name names a shared library: "*.so" or "*.so.<n>".
bool isSharedLibraryName(const std::string& name);
// The same test on a file open for reading (its type and first bytes), without the name.
bool isProgramFile(int fd);

}  // namespace lm
