// Version request text: any token, version and terminal id give valid JSON (checked by a
// small reader of exactly the object's form), or a terminal id that is refused.
#include <cctype>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "update/version_check.h"

namespace {
// Reads a JSON string at pos; false when it is not one.
bool jsonString(const std::string& s, size_t& pos) {
  if (pos >= s.size() || s[pos] != '"') return false;
  for (++pos; pos < s.size(); ++pos) {
    unsigned char c = static_cast<unsigned char>(s[pos]);
    if (c < 0x20) return false;
    if (c == '"') return ++pos, true;
    if (c == '\\') {
      if (++pos >= s.size()) return false;
      char e = s[pos];
      if (e == 'u') {
        for (int k = 0; k < 4; ++k) {
          if (++pos >= s.size() || !isxdigit(static_cast<unsigned char>(s[pos]))) return false;
        }
      } else if (std::string("\"\\/bfnrt").find(e) == std::string::npos) {
        return false;
      }
    }
  }
  return false;
}

bool literal(const std::string& s, size_t& pos, const std::string& word) {
  if (s.compare(pos, word.size(), word) != 0) return false;
  pos += word.size();
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lm::fuzz::Input in(data, size);
  const std::string token(in.piece());
  const std::string version(in.piece());
  const std::string posId(in.rest());
  const std::string number = lm::update::jsonInteger(posId);
  if (number.empty()) return 0;  // such a terminal id is refused before any request
  const std::string text = lm::update::versionRequestText(token, version, posId);
  size_t pos = 0;
  LM_FUZZ_CHECK(literal(text, pos, "{\"token\":") && jsonString(text, pos));
  LM_FUZZ_CHECK(literal(text, pos, ",\"pos_version\":") && jsonString(text, pos));
  LM_FUZZ_CHECK(literal(text, pos, ",\"pos_id\":"));
  size_t digits = pos + (text[pos] == '-');
  LM_FUZZ_CHECK(digits < text.size() && text[digits] >= '0' && text[digits] <= '9');
  LM_FUZZ_CHECK(text[digits] != '0' || text[digits + 1] == '}');
  LM_FUZZ_CHECK(text.compare(pos, std::string::npos, number + "}") == 0);
  return 0;
}
