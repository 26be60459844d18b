// Video decoder: any bytes as a media file, read from memory through the decoder's own
// I/O context; every picture is converted into the frame ring. The scaler's output
// planes are followed by guard regions, checked after each decoding step, so a write
// past them is caught though FFmpeg itself is not instrumented. The decoder's counted
// pictures stay within the memory budget and are all given back by Close.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "display/video/video_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = [] {
    lm::display::initFfmpeg();
    av_log_set_level(AV_LOG_QUIET);
    std::freopen("/dev/null", "w", stdout);  // the decoder writes a line per picture
    return true;
  }();
  (void)ready;
  lm::display::lmDecode decoder;
  decoder.SetPictureLimit(1024, 1024);  // small pictures keep each run fast
  if (decoder.OpenMemory(data, size, "input") != 1) return 0;
  std::vector<std::uint8_t> picture(decoder.FrameSize());
  for (int step = 0; step < 4000; ++step) {
    const int rc = decoder.DecodeOne();
    if (!decoder.ConversionGuardsIntact()) {  // standard output is closed: say it on stderr
      std::fprintf(stderr, "fuzz check failed: the scaler wrote past its planes\n");
      std::abort();
    }
    while (decoder.ReadFrame(picture.data(), picture.size()) > 0) {
    }
    if (decoder.DecoderBytes() > lm::display::kVideoMemoryBudget) {
      std::fprintf(stderr, "fuzz check failed: the decoder's pictures exceed the budget\n");
      std::abort();
    }
    if (rc < 0) break;
  }
  decoder.Close();
  if (decoder.DecoderBytes() != 0) {
    std::fprintf(stderr, "fuzz check failed: counted pictures not given back\n");
    std::abort();
  }
  return 0;
}
