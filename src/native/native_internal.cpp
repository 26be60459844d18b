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
  if (!name || !*name) return {};
  // Names written for the Windows layout: "\x" and "C:x" are absolute there too.
  if (name[0] == '\\') return {};
  if (((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) && name[1] == ':') return {};
  return lm::confinedPath(name);
}

}  // namespace native
}  // namespace lm
