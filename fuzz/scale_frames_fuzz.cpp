// Serial scales: the weight frames assembled from any bytes a port delivers.
// Input: one mode byte (bit 0: the handshake protocol), then the bytes read.
#include <cstdint>

#include "fuzz_input.h"
#include "native/serial_scales.h"

namespace {

template <typename Frame>
void assemble(std::string_view bytes, bool lastStaysZero) {
  Frame frame;
  bool complete = false;
  for (char c : bytes) {
    const bool now = frame.feed(static_cast<std::uint8_t>(c));
    LM_FUZZ_CHECK(!complete || now);  // once complete, it stays complete
    complete = now;
  }
  if (lastStaysZero) LM_FUZZ_CHECK(frame.bytes()[lm::native::kWeightFrameSize - 1] == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lm::fuzz::Input in(data, size);
  const bool handshake = in.byte() & 1;
  const std::string_view bytes = in.rest();
  if (handshake) {
    assemble<lm::native::HandshakeFrame>(bytes, false);
  } else {
    assemble<lm::native::DaHuaFrame>(bytes, true);
  }
  return 0;
}
