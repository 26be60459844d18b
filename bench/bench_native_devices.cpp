// Time to prepare a label image job (what printerPrint does before talking to CUPS),
// and the per-call helpers of the scale and PLU paths.
#include <benchmark/benchmark.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string>

#include "native/plu_download.h"
#include "native/printers.h"

namespace {

// A receipt-like label: black bars on white.
std::string labelImage(const char* format, int width, int height) {
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  gdk_pixbuf_fill(p, 0xffffffffu);
  guchar* px = gdk_pixbuf_get_pixels(p);
  // Rows may be padded, so a pixel's address is found from the stride and not from width * 3.
  const int stride = gdk_pixbuf_get_rowstride(p);
  // Draws bars 3 pixels wide, one in every 12, which move 3 pixels to the left every 40 rows. In
  // rows 0-39 the first bar covers x = 0-2; in rows 40-79 x / 3 must be 3, so it covers x = 9-11.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if ((x / 3 + y / 40) % 4 == 0) px[y * stride + x * 3] = px[y * stride + x * 3 + 1] = px[y * stride + x * 3 + 2] = 0;
  gchar* buf = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(p, &buf, &size, format, nullptr, nullptr);
  std::string out(buf, size);
  // The string holds its own copy by now; the buffer came from GLib's allocator and goes back to
  // it.
  g_free(buf);
  g_object_unref(p);
  return out;
}

void BM_RenderLabel(benchmark::State& state, const char* format, int paperMm) {
  // The image is drawn and compressed once, before the loop, so only the rendering from encoded
  // bytes is timed.
  const std::string bytes = labelImage(format, 384, 800);
  for (auto _ : state) benchmark::DoNotOptimize(lm::native::renderLabelImage(bytes.data(), bytes.size(), paperMm));
}
BENCHMARK_CAPTURE(BM_RenderLabel, png_384x800_own_width, "png", 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RenderLabel, png_384x800_58mm, "png", 58)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RenderLabel, jpeg_384x800_80mm, "jpeg", 80)->Unit(benchmark::kMillisecond);

void BM_PluTextMode(benchmark::State& state) {
  std::string plu;
  for (int i = 0; i < 2000; ++i) plu += std::to_string(i) + "\tgoods " + std::to_string(i) + "\t12.50\n";
  for (auto _ : state) benchmark::DoNotOptimize(lm::native::textModeBytes(plu));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plu.size()));
}
BENCHMARK(BM_PluTextMode);

void BM_ParseIPv4(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(lm::native::parseIPv4("192.168.100.200"));
}
BENCHMARK(BM_ParseIPv4);

}  // namespace

BENCHMARK_MAIN();
