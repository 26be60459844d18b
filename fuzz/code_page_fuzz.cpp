// Code pages: every conversion on any bytes, and the round trips that must hold.
#include <cstdint>
#include <string>
#include <vector>

#include "common/code_page.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = lm::fuzz::Input(data, size).rest();

  const std::string fromAnsi = lm::ansiToUtf8(bytes);
  const std::u16string wide = lm::utf8ToWide(bytes);
  const std::string utf8 = lm::wideToUtf8(wide);
  // UTF-8 with replacements is valid UTF-8: it survives a second round unchanged.
  LM_FUZZ_CHECK(lm::wideToUtf8(lm::utf8ToWide(utf8)) == utf8);
  LM_FUZZ_CHECK(fromAnsi.find('\0') == std::string::npos);

  const std::string ansi = lm::utf8ToAnsi(bytes);
  LM_FUZZ_CHECK(ansi.find('\0') == std::string::npos);
  lm::ansiToWide(bytes);

  // UTF-16 units straight from the input (lone surrogates included).
  std::u16string units;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    units += static_cast<char16_t>(static_cast<std::uint8_t>(bytes[i]) | (static_cast<std::uint8_t>(bytes[i + 1]) << 8));
  const std::string unitsAnsi = lm::wideToAnsi(units);
  lm::wideToUtf8(units);

  // The buffer form agrees with the string form, up to the first zero unit.
  std::u16string terminated = units.substr(0, units.find(u'\0'));
  const std::size_t need = lm::wideToAnsiLength(terminated.c_str());
  std::vector<char> buffer(need + 1, '\x7f');
  const std::size_t wrote = lm::wideToAnsiBuffer(terminated.c_str(), buffer.data(), need);
  if (wrote != 0) {
    LM_FUZZ_CHECK(wrote == need && buffer[need - 1] == '\0' && buffer[need] == '\x7f');
    LM_FUZZ_CHECK(std::string(buffer.data()) == lm::wideToAnsi(terminated));
  }
  if (need > 1) LM_FUZZ_CHECK(lm::wideToAnsiBuffer(terminated.c_str(), buffer.data(), need - 1) == 0);
  return 0;
}
