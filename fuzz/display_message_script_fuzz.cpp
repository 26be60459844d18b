// Message entry: any text (as the copy-data receiver hands it on) becomes one string
// literal that holds no raw line end or control character and reads back as the text.
#include <cstdint>
#include <string>

#include "display/message_script.h"
#include "fuzz_input.h"

namespace {
// Undoes the literal's escapes (only those the writer produces).
bool unescape(const std::string& literal, std::string& out) {
  if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') return false;
  for (size_t i = 1; i + 1 < literal.size(); ++i) {
    char c = literal[i];
    if (c == '"') return false;  // an unescaped quote would end the literal
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i + 1 > literal.size() - 1) return false;
    char e = literal[i];
    if (e == '\\' || e == '"') out += e;
    else if (e == 'n') out += '\n';
    else if (e == 'r') out += '\r';
    else if (e == 'u' && i + 4 < literal.size()) {
      unsigned v = std::stoul(literal.substr(i + 1, 4), nullptr, 16);
      i += 4;
      if (v == 0x2028) out += "\xE2\x80\xA8";
      else if (v == 0x2029) out += "\xE2\x80\xA9";
      else if (v < 0x20) out += static_cast<char>(v);
      else return false;
    } else {
      return false;
    }
  }
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string literal = lm::display::javaScriptStringLiteral(text);
  for (unsigned char c : literal) LM_FUZZ_CHECK(c >= 0x20);
  LM_FUZZ_CHECK(literal.find("\xE2\x80\xA8") == std::string::npos && literal.find("\xE2\x80\xA9") == std::string::npos);
  std::string back;
  LM_FUZZ_CHECK(unescape(literal, back));
  LM_FUZZ_CHECK(back == text);
  LM_FUZZ_CHECK(lm::display::handleMessageScript(text) == "window.HandleMessage(" + literal + ")");
  return 0;
}
