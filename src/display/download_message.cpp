/*
 * Builds the text that reports a finished download: JSON first, then percent-encoding of the whole
 * of it, then the length check, so the limit applies to the encoded form.
 */
#include "display/download_message.h"

#include "platform/copy_data.h"

namespace lm::display {
namespace {
const char kHex[] = "0123456789abcdef";
}

std::string jsonEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Unsigned, because where char is signed a UTF-8 byte from 0x80 up would be negative and pass
    // the test for control characters.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string percentEncode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 3);
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.' || c == '~' || c == '!' || c == '\'' || c == '(' || c == ')';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string downloadResultText(std::string_view url, std::string_view localPath, bool ok) {
  std::string path(localPath);
  // Done before the escaping, which doubles backslashes: a\b becomes a/b, while the other order
  // would give a//b.
  for (char& c : path)
    if (c == '\\') c = '/';
  std::string text = R"({"msg_type":3,"data":{"url":")";
  text += jsonEscape(url);
  text += R"(","path":")";
  text += jsonEscape(path);
  text += R"(","status":")";
  text += ok ? '1' : '0';
  text += R"("}})";
  return text;
}

std::string downloadResultMessage(std::string_view url, std::string_view localPath, bool ok) {
  // Layer 2: the address is the page's UTF-8 text and paths are UTF-8 on this system.
  std::string encoded = percentEncode(downloadResultText(url, localPath, ok));
  // The text is replaced as a whole, since cutting it at the limit could split a %XX group or
  // leave the JSON unclosed.
  if (encoded.size() > lm::kCopyDataMaxText) encoded = percentEncode(kDownloadFallback);
  return encoded;
}

}  // namespace lm::display
