/*
 * Makes the malloc copies that exports hand to callers, frees them with the matching free, and
 * turns a null file name into the empty path that stands for a refusal.
 */
#include "native_internal.h"

#include <cstdlib>
#include <cstring>

#include "common/program_folder.h"

namespace lm {
namespace native {

char* allocString(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (!out) return nullptr;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

void releaseString(char* text) { std::free(text); }

std::string confinedFile(const char* name) {
  return name ? lm::confinedPath(name) : std::string();
}

}  // namespace native
}  // namespace lm
