// The video helper's channel: any bytes split into lines, in pieces of any size, and any
// line read as a "play" request; a request read back is the line it came from.
#include <cstdint>
#include <string>
#include <string_view>

#include "display/video/helper_channel.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), data ? size : 0);
  lm::display::LineReader lines;
  const size_t piece = bytes.empty() ? 1 : 1 + static_cast<unsigned char>(bytes[0]) % 64;
  size_t lineBytes = 0;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    lines.append(bytes.substr(at, piece));
    while (auto line = lines.next()) {
      LM_FUZZ_CHECK(line->size() <= 4096);
      LM_FUZZ_CHECK(line->find('\n') == std::string::npos);
      lineBytes += line->size();
      if (auto request = lm::display::parsePlayLine(*line)) {
        LM_FUZZ_CHECK(request->width > 0 && request->height > 0 && !request->path.empty());
        const auto again = lm::display::playLine(*request);
        if (again) LM_FUZZ_CHECK(lm::display::parsePlayLine(*again).has_value());
        if (again) LM_FUZZ_CHECK(lm::display::parsePlayLine(*again)->path == request->path);
      }
    }
  }
  LM_FUZZ_CHECK(lineBytes <= bytes.size());
  return 0;
}
