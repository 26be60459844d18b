// The scale address reader: any text gives a number, never a read outside the text.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_input.h"
#include "native/plu_download.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = lm::fuzz::Input(data, size).rest();
  // A copy of exactly the text's length, so a read past its end is caught.
  const std::string copy(text);
  const std::uint32_t address = lm::native::parseIPv4(std::string_view(copy.data(), copy.size()));
  // Four plain parts read back as they were written.
  if (copy.size() <= 15 && copy.find_first_not_of("0123456789.") == std::string::npos) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    char tail = 0;
    if (std::sscanf(copy.c_str(), "%3u.%3u.%3u.%3u%c", &a, &b, &c, &d, &tail) == 4 && a < 256 && b < 256 &&
        c < 256 && d < 256 && std::count(copy.begin(), copy.end(), '.') == 3 && copy.back() != '.')
      LM_FUZZ_CHECK(address == ((a << 24) | (b << 16) | (c << 8) | d));
  }
  return 0;
}
