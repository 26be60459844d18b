// Ini profile: any file content, read and written through the module. A successful write
// makes its key read back as written and leaves every other key's value as it was.
// Input: section, key, value, other section, other key (length-prefixed), then the file.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/ini_profile.h"
#include "fuzz_input.h"

namespace {

// The folder of the file, removed at exit (it is emptied after every input).
char g_folder[64];

std::string folder() {
  if (!g_folder[0]) {
    // Memory-backed where there is one: every write flushes the file to disk.
    std::snprintf(g_folder, sizeof g_folder, "/dev/shm/lm_fuzz_ini.XXXXXX");
    if (!mkdtemp(g_folder)) {
      std::snprintf(g_folder, sizeof g_folder, "/tmp/lm_fuzz_ini.XXXXXX");
      if (!mkdtemp(g_folder)) std::snprintf(g_folder, sizeof g_folder, "/tmp");
    }
    if (std::string(g_folder) != "/tmp") std::atexit([] { rmdir(g_folder); });
  }
  return g_folder;
}

std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool sameName(std::string_view a, std::string_view b) { return lower(trimmed(a)) == lower(trimmed(b)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lm::fuzz::Input in(data, size);
  const std::string section(in.piece()), key(in.piece()), value(in.piece());
  const std::string otherSection(in.piece()), otherKey(in.piece());
  const std::string_view content = in.rest();

  const std::string path = folder() + "/setting.ini";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
  }
  const std::string otherBefore = lm::readProfileString(path, otherSection, otherKey, "<none>");
  lm::readProfileString(path, section, key, "<none>");

  if (lm::writeProfileString(path, section, key, value)) {
    std::string expected = trimmed(value);
    if (expected.size() >= 2 && (expected.front() == '"' || expected.front() == '\'') && expected.back() == expected.front())
      expected = expected.substr(1, expected.size() - 2);
    LM_FUZZ_CHECK(lm::readProfileString(path, section, key, "<none>") == expected);
    if (!(sameName(section, otherSection) && sameName(key, otherKey)))
      LM_FUZZ_CHECK(lm::readProfileString(path, otherSection, otherKey, "<none>") == otherBefore);
  }
  unlink(path.c_str());
  return 0;
}
