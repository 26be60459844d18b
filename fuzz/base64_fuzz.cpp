// Base64 and MD5: decoding any text, and the round trip of encoding any bytes.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/codec.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), data ? size : 0);
  const std::string decoded = lm::decodeBase64(bytes);
  LM_FUZZ_CHECK(decoded.size() <= bytes.size());

  const std::string encoded = lm::encodeBase64(bytes);
  LM_FUZZ_CHECK(encoded.size() == (bytes.size() + 2) / 3 * 4);
  LM_FUZZ_CHECK(lm::decodeBase64(encoded) == bytes);
  LM_FUZZ_CHECK(lm::md5Hex(bytes).size() == 32);
  return 0;
}
