// Request-data codec: decoding any text under any key, and the round trip of encoding.
// Input: one length-prefixed key, then the codec text (or, with the mode byte odd, the
// data to encode).
#include <cstdint>
#include <string>

#include "common/codec.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lm::fuzz::Input in(data, size);
  const bool encode = in.byte() & 1;
  const std::string key(in.piece());
  const std::string text(in.rest());
  if (!encode) {
    std::string plain = lm::decodeWithKey(text, key);
    LM_FUZZ_CHECK(plain.find('\0') == std::string::npos);
    return 0;
  }
  const std::string sent = text.substr(0, text.find('\0'));
  const std::string codec = lm::encodeWithKey(text, key);
  LM_FUZZ_CHECK(codec.size() >= 6);
  LM_FUZZ_CHECK(lm::decodeWithKey(codec, key) == sent);
  return 0;
}
