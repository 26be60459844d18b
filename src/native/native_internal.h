// Shared internals of libnative.so: the export macro, the allocation that freeStr
// releases, file-name confinement and the guard that keeps exceptions inside.
#pragma once
#include <string>

// Marks an exported plain C function of the library (everything else is hidden).
#define LM_NATIVE_EXPORT extern "C" __attribute__((visibility("default")))

namespace lm {
namespace native {

// Copy of text (up to its size, plus a zero byte) in a new array that freeStr releases.
// Every export that hands the caller a new text must allocate it with this.
// Returns null when the memory cannot be had.
char* allocString(const std::string& text);

// Releases an array from allocString; null is accepted.
void releaseString(char* text);

// program folder + name for a file name an export receives, with "\" taken as "/".
// Empty (refused) when name is null or empty, absolute (begins with "/", "\" or a
// drive letter and colon), has a ".." component, or the joined path has 260 bytes or
// more. A refused name must make the export fail without touching any file.
std::string confinedFile(const char* name);

// Runs f() and answers its result; an exception answers failure instead, so none
// crosses the library boundary.
template <class R, class F>
R guarded(R failure, F&& f) noexcept {
  try {
    return f();
  } catch (...) {
    return failure;
  }
}

}  // namespace native
}  // namespace lm

// Kept for callers that use the plain name.
inline char* nativeAllocString(const std::string& text) { return lm::native::allocString(text); }
