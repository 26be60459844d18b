/*
 * Builds the script call that hands a message to the page. The text goes byte by byte through
 * javaScriptStringLiteral, and handleMessageScript puts the finished literal between the
 * parentheses.
 */
#include "display/message_script.h"

namespace lm::display {

std::string javaScriptStringLiteral(std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size(); ++i) {
    // As a signed char, a UTF-8 byte from 0x80 up would be negative and fall into the c < 0x20
    // branch.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      // U+2028 and U+2029 end a line inside a script literal in older engines.
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      // The loop's own step passes the third byte.
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

std::string handleMessageScript(std::string_view utf8) {
  return "window.HandleMessage(" + javaScriptStringLiteral(utf8) + ")";
}

}  // namespace lm::display
