// Text conversions between pages, the shell and the device library: UTF-16 with lone
// surrogates to UTF-8, malformed UTF-8 to replacement characters, and window texts cut
// for X. Input: a mode byte, then the text (UTF-16LE units for mode 0, bytes otherwise).
#include <cstdint>
#include <string>

#include "common/code_page.h"
#include "fuzz_input.h"
#include "shell/window_commands.h"

namespace {

std::size_t asciiCount(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += static_cast<unsigned char>(c) < 0x80;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lm::fuzz::Input in(data, size);
  const bool wideInput = (in.byte() & 1) == 0;
  const std::string_view rest = in.rest();
  std::string utf8;
  if (wideInput) {
    std::u16string wide;
    for (std::size_t i = 0; i + 1 < rest.size(); i += 2)
      wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(rest[i]) | (static_cast<unsigned char>(rest[i + 1]) << 8)));
    utf8 = lm::wideToUtf8(wide);
    // Nothing is cut: back in UTF-16 it is the input with each lone surrogate as U+FFFD.
    std::u16string expected;
    for (std::size_t i = 0; i < wide.size(); ++i) {
      const char16_t c = wide[i];
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
        expected.push_back(c);
        expected.push_back(wide[++i]);
      } else {
        expected.push_back(c >= 0xD800 && c <= 0xDFFF ? char16_t{0xFFFD} : c);
      }
    }
    LM_FUZZ_CHECK(lm::utf8ToWide(utf8) == expected);
  } else {
    utf8 = lm::repairUtf8(rest);
    // ASCII bytes are never swallowed by a malformed sequence.
    LM_FUZZ_CHECK(asciiCount(utf8) == asciiCount(rest));
    LM_FUZZ_CHECK(lm::wideToUtf8(lm::utf8ToWide(rest)) == utf8);
  }
  // The result is valid UTF-8.
  LM_FUZZ_CHECK(lm::repairUtf8(utf8) == utf8);
  // A window text is a valid prefix within the bound.
  const std::string title = lm::boundWindowText(utf8);
  LM_FUZZ_CHECK(title.size() <= lm::kMaxWindowTextBytes);
  LM_FUZZ_CHECK(utf8.compare(0, title.size(), title) == 0);
  LM_FUZZ_CHECK(lm::repairUtf8(title) == title);
  return 0;
}
