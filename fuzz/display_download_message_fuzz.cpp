// Download result message: any address and path give a message of at most 511 bytes of
// unreserved characters and %xx escapes; it decodes to the layer-1 text, or it is the
// fallback.
#include <cstdint>
#include <string>

#include "display/download_message.h"
#include "fuzz_input.h"

namespace {
std::string percentDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lm::fuzz::Input in(data, size);
  const bool ok = in.byte() & 1;
  const std::string url(in.piece());
  const std::string path(in.rest());
  const std::string message = lm::display::downloadResultMessage(url, path, ok);
  LM_FUZZ_CHECK(!message.empty() && message.size() <= 511);
  for (size_t i = 0; i < message.size(); ++i) {
    unsigned char c = message[i];
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 std::string("-_.~!'()").find(static_cast<char>(c)) != std::string::npos;
    if (c == '%') {
      LM_FUZZ_CHECK(i + 2 < message.size());
      i += 2;
    } else {
      LM_FUZZ_CHECK(plain);
    }
  }
  const std::string decoded = percentDecode(message);
  LM_FUZZ_CHECK(decoded == lm::display::downloadResultText(url, path, ok) ||
                decoded == lm::display::kDownloadFallback);
  // Nothing in the text can end the JSON strings early.
  const std::string text = lm::display::downloadResultText(url, path, ok);
  for (unsigned char c : text) LM_FUZZ_CHECK(c >= 0x20);
  return 0;
}
