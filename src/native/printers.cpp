#include "native/printers.h"

#include <cups/cups.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace lm::native {
namespace {

constexpr const char* kRawTitle = "raw print";
constexpr const char* kImageTitle = "lm print task";
constexpr const char* kPngFormat = "image/png";
constexpr int kDotsPerMm = 8;
// Page sizes are 16-bit tenths of a millimetre at most (3,276.7 mm); a rendered page
// holds at most 64 million dots.
constexpr int kMaxPageTenths = 32767;
constexpr long long kMaxPagePixels = 64LL * 1024 * 1024;

// One connection to the server per call, closed on every path.
struct HttpCloser {
  void operator()(http_t* http) const { httpClose(http); }
};
using Connection = std::unique_ptr<http_t, HttpCloser>;

Connection connectToServer() {
  return Connection(
      httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr));
}

struct DestsHolder {
  int count = 0;
  cups_dest_t* dests = nullptr;
  ~DestsHolder() { cupsFreeDests(count, dests); }
};

struct DestFree {
  void operator()(cups_dest_t* d) const { cupsFreeDests(1, d); }
};

bool queueExists(http_t* http, const std::string& printer) {
  if (printer.empty()) return false;  // an empty name would select the default queue
  std::unique_ptr<cups_dest_t, DestFree> dest(cupsGetNamedDest(http, printer.c_str(), nullptr));
  return dest != nullptr;
}

struct OptionsHolder {
  int count = 0;
  cups_option_t* options = nullptr;
  ~OptionsHolder() { cupsFreeOptions(count, options); }
  void add(const char* name, const std::string& value) { count = cupsAddOption(name, value.c_str(), count, &options); }
};

// Creates the job, sends one document and closes it; cancels a job left half-done.
bool sendJob(http_t* http, const std::string& printer, const char* title, const char* format,
             const OptionsHolder& options, const void* bytes, std::size_t count) {
  const int job = cupsCreateJob(http, printer.c_str(), title, options.count, options.options);
  if (job <= 0) return false;
  bool ok = cupsStartDocument(http, printer.c_str(), job, title, format, 1) == HTTP_STATUS_CONTINUE;
  const char* p = static_cast<const char*>(bytes);
  std::size_t done = 0;
  while (ok && done < count) {
    const std::size_t chunk = std::min<std::size_t>(count - done, 65536);
    ok = cupsWriteRequestData(http, p + done, chunk) == HTTP_STATUS_CONTINUE;
    done += chunk;
  }
  // Always read the server's answer so the connection stays in step.
  const ipp_status_t finished = cupsFinishDocument(http, printer.c_str());
  ok = ok && finished <= IPP_STATUS_OK_CONFLICTING;
  if (!ok) cupsCancelJob2(http, printer.c_str(), job, 0);
  return ok;
}

struct ObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, ObjectUnref>;

// gdk-pixbuf needs no start-up call; its loader list is read once here so that later
// jobs only decode.
void startImageLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { g_slist_free(gdk_pixbuf_get_formats()); });
}

// True when an image of this size can make a label page (see renderLabelImage).
bool imageSizeAccepted(int width, int height, int paperWidthMm);

// Decodes the image, refusing (from its header, before any pixels are allocated) an
// image whose size imageSizeAccepted refuses.
PixbufPtr decodeImage(const void* bytes, std::size_t count, int paperWidthMm) {
  std::unique_ptr<GdkPixbufLoader, ObjectUnref> loader(gdk_pixbuf_loader_new());
  struct SizeCheck {
    int paperWidthMm;
    bool refused = false;
  } check{paperWidthMm};
  g_signal_connect(loader.get(), "size-prepared",
                   G_CALLBACK(+[](GdkPixbufLoader* l, gint width, gint height, gpointer data) {
                     auto* c = static_cast<SizeCheck*>(data);
                     if (imageSizeAccepted(width, height, c->paperWidthMm)) return;
                     c->refused = true;
                     // A size of 0 tells the decoder to stop without allocating more.
                     gdk_pixbuf_loader_set_size(l, 0, 0);
                   }),
                   &check);
  GError* error = nullptr;
  const bool written = gdk_pixbuf_loader_write(loader.get(), static_cast<const guchar*>(bytes), count, &error);
  g_clear_error(&error);
  const bool closed = gdk_pixbuf_loader_close(loader.get(), &error);
  g_clear_error(&error);
  if (check.refused || !written || !closed) return nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!pixbuf) return nullptr;
  return PixbufPtr(GDK_PIXBUF(g_object_ref(pixbuf)));
}

// The image over a white page of width x height pixels.
PixbufPtr renderPage(GdkPixbuf* image, int width, int height) {
  PixbufPtr page(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height));
  if (!page) return nullptr;
  gdk_pixbuf_fill(page.get(), 0xffffffffu);
  const double sx = static_cast<double>(width) / gdk_pixbuf_get_width(image);
  const double sy = static_cast<double>(height) / gdk_pixbuf_get_height(image);
  gdk_pixbuf_composite(image, page.get(), 0, 0, width, height, 0, 0, sx, sy, GDK_INTERP_NEAREST, 255);
  return page;
}

}  // namespace

std::string joinPrinterNames(const std::vector<std::string>& names) {
  static const char* const kLeftOut[] = {"Microsoft", "Fax", "副本"};
  std::string text;
  for (const auto& name : names) {
    bool skip = false;
    for (const char* word : kLeftOut) skip = skip || name.find(word) != std::string::npos;
    if (skip) continue;
    text += name;
    text += "\r\n";
  }
  return text;
}

std::optional<std::vector<std::string>> printerQueueNames() {
  Connection http = connectToServer();
  if (!http) return std::nullopt;
  DestsHolder d;
  d.count = cupsGetDests2(http.get(), &d.dests);
  // An empty server reports "not found", which is an empty list, not a failure.
  const ipp_status_t status = cupsLastError();
  if (d.count == 0 && status > IPP_STATUS_OK_CONFLICTING && status != IPP_STATUS_ERROR_NOT_FOUND) return std::nullopt;
  std::vector<std::string> names;
  for (int i = 0; i < d.count; ++i) {
    if (d.dests[i].instance) continue;
    names.emplace_back(d.dests[i].name);
  }
  return names;
}

bool printRawJob(const std::string& printer, const void* bytes, std::size_t count) {
  if (!bytes && count > 0) return false;
  Connection http = connectToServer();
  if (!http || !queueExists(http.get(), printer)) return false;
  if (count == 0) return true;  // the scheduler refuses empty documents; there is nothing to print
  OptionsHolder options;
  return sendJob(http.get(), printer, kRawTitle, CUPS_FORMAT_RAW, options, bytes, count);
}

LabelPage labelPageFor(int imageWidth, int imageHeight, int paperWidthMm) {
  LabelPage page;
  page.widthTenths = paperWidthMm != 0 ? paperWidthMm * 10 : (imageWidth / kDotsPerMm) * 10;
  page.lengthTenths = (imageHeight / kDotsPerMm) * 10;
  return page;
}

std::string customMediaName(const LabelPage& page) {
  auto mm = [](int tenths) {
    std::string s = std::to_string(tenths / 10);
    if (tenths % 10) s += "." + std::to_string(tenths % 10);
    return s;
  };
  return "Custom." + mm(page.widthTenths) + "x" + mm(page.lengthTenths) + "mm";
}

namespace {

// The page pixels of a label page at 8 dots per millimetre; a page too small for a dot
// keeps the image size.
void pagePixels(LabelImage& label, int imageWidth, int imageHeight) {
  label.width = label.page.widthTenths * kDotsPerMm / 10;
  label.height = label.page.lengthTenths * kDotsPerMm / 10;
  if (label.width <= 0 || label.height <= 0) {
    label.width = imageWidth;
    label.height = imageHeight;
  }
}

bool imageSizeAccepted(int width, int height, int paperWidthMm) {
  if (width <= 0 || height <= 0) return false;
  // The decoded image itself is held too: it gets the same bound as the page.
  if (static_cast<long long>(width) * height > kMaxPagePixels) return false;
  LabelImage label;
  label.page = labelPageFor(width, height, paperWidthMm);
  if (label.page.widthTenths > kMaxPageTenths || label.page.lengthTenths > kMaxPageTenths) return false;
  pagePixels(label, width, height);
  return static_cast<long long>(label.width) * label.height <= kMaxPagePixels;
}

}  // namespace

std::optional<LabelImage> renderLabelImage(const void* bytes, std::size_t count, int paperWidthMm) {
  startImageLibrary();
  if (!bytes || count == 0 || paperWidthMm < 0 || paperWidthMm > kMaxPageTenths / 10) return std::nullopt;
  PixbufPtr image = decodeImage(bytes, count, paperWidthMm);
  if (!image) return std::nullopt;
  const int width = gdk_pixbuf_get_width(image.get());
  const int height = gdk_pixbuf_get_height(image.get());
  if (!imageSizeAccepted(width, height, paperWidthMm)) return std::nullopt;

  LabelImage label;
  label.page = labelPageFor(width, height, paperWidthMm);
  pagePixels(label, width, height);
  PixbufPtr page = renderPage(image.get(), label.width, label.height);
  if (!page) return std::nullopt;
  gchar* png = nullptr;
  gsize pngSize = 0;
  GError* error = nullptr;
  // Light compression: encoding time matters more than document size here.
  const bool encoded = gdk_pixbuf_save_to_buffer(page.get(), &png, &pngSize, "png", &error, "compression", "1", nullptr);
  g_clear_error(&error);
  std::unique_ptr<gchar, decltype(&g_free)> pngHolder(png, &g_free);
  if (!encoded) return std::nullopt;
  label.png.assign(png, pngSize);
  return label;
}

bool printImageJob(const std::string& printer, const void* bytes, std::size_t count, int paperWidthMm) {
  const auto label = renderLabelImage(bytes, count, paperWidthMm);
  if (!label) return false;
  Connection http = connectToServer();
  if (!http || !queueExists(http.get(), printer)) return false;
  OptionsHolder options;
  options.add("media", customMediaName(label->page));
  options.add("orientation-requested", "3");  // portrait
  options.add("print-scaling", "fit");
  options.add("fit-to-page", "true");
  return sendJob(http.get(), printer, kImageTitle, kPngFormat, options, label->png.data(), label->png.size());
}

}  // namespace lm::native
