// Copy-data channel: the receiver's reading of any message, and the sender's buffer
// rules for any text.
#include <cstdint>
#include <string>

#include "common/code_page.h"
#include "fuzz_input.h"
#include "platform/copy_data.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = lm::fuzz::Input(data, size).rest();
  const std::string copy(bytes);  // exactly the message's size
  const auto text = lm::decodeCopyData(reinterpret_cast<const unsigned char*>(copy.data()), copy.size());
  LM_FUZZ_CHECK(text.has_value() == (!copy.empty() && copy.size() <= lm::kCopyDataBufferSize));
  if (text) {
    LM_FUZZ_CHECK(text->find('\0') == std::string::npos);
    LM_FUZZ_CHECK(lm::wideToUtf8(lm::utf8ToWide(*text)) == *text);  // valid UTF-8
  }

  const auto buffer = lm::makeCopyDataBuffer(bytes);
  LM_FUZZ_CHECK(buffer.has_value() == (!bytes.empty() && bytes.size() <= lm::kCopyDataMaxText));
  if (buffer) {
    LM_FUZZ_CHECK((*buffer)[lm::kCopyDataMaxText] == 0);
    const auto back = lm::decodeCopyData(buffer->data(), buffer->size());
    LM_FUZZ_CHECK(back.has_value());
    // Valid UTF-8 without zero bytes comes back as it was sent.
    if (bytes.find('\0') == std::string_view::npos && lm::wideToUtf8(lm::utf8ToWide(bytes)) == bytes)
      LM_FUZZ_CHECK(*back == bytes);
  }
  return 0;
}
