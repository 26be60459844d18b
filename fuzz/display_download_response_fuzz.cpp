// Response head of a media download: any header lines give ranges that are either absent
// or non-negative, a length of -1 or more, and a resume validator that can stand in a
// request header (no control characters, bounded, never a weak ETag). Each line read as
// the record a stored file keeps: when accepted, a sendable validator, a total of -1 or
// more, and a record that reads back the same once written.
#include <cstdint>
#include <string>

#include "display/download_response.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lm::fuzz::Input in(data, size);
  lm::display::ResponseHead head;
  while (!in.empty()) {
    const std::string line = std::string(in.line()) + "\r\n";
    const bool fresh = lm::display::readHeaderLine(line, head);
    if (fresh) LM_FUZZ_CHECK(head.rangeTotal == -1 && head.length == -1 && head.etag.empty());
    LM_FUZZ_CHECK(head.rangeFirst >= -1 && head.rangeLast >= -1 && head.rangeTotal >= -1 && head.length >= -1);
    LM_FUZZ_CHECK((head.rangeFirst < 0) == (head.rangeLast < 0));
    LM_FUZZ_CHECK(head.rangeFirst < 0 || head.rangeTotal >= 0);
    const std::string v = lm::display::resumeValidator(head);
    LM_FUZZ_CHECK(v.empty() || lm::display::sendableValidator(v));
    LM_FUZZ_CHECK(v.size() <= lm::display::kMaxValidator);
    for (unsigned char c : v) LM_FUZZ_CHECK(c >= 0x20 && c != 0x7f);
    LM_FUZZ_CHECK(v.empty() || v == head.lastModified || v.compare(0, 2, "W/") != 0);

    lm::display::StoredOrigin o, again;
    if (lm::display::readOriginRecord(std::string(line, 0, line.size() - 2), o)) {
      LM_FUZZ_CHECK(!o.addressKey.empty() && o.addressKey.find(' ') == std::string::npos);
      LM_FUZZ_CHECK(lm::display::sendableValidator(o.validator) && o.total >= -1);
      LM_FUZZ_CHECK(lm::display::readOriginRecord(lm::display::originRecord(o), again));
      LM_FUZZ_CHECK(again.addressKey == o.addressKey && again.validator == o.validator && again.total == o.total);
    }
  }
  return 0;
}
