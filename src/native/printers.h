// Printers through CUPS: the list of queues, raw jobs and label images.
//
// The server is the one libcups is pointed at (CUPS_SERVER, client.conf, else the local
// scheduler). Raw jobs go out in the raw format, so the bytes reach the device unchanged.
// An image job is decoded with gdk-pixbuf, flattened onto white, stretched to the label
// page at 8 dots per millimetre and sent as PNG with the custom page size
// "Custom.<width>x<length>mm" and fit-to-page scaling, which covers the printable area.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace lm::native {

// Names to list: each kept name followed by CR LF, leaving out names that contain
// "Microsoft", "Fax" or "副本" (case-sensitive byte tests on UTF-8).
std::string joinPrinterNames(const std::vector<std::string>& names);

// Queue names of the server in its order (printer instances left out);
// nothing when the server cannot be asked.
std::optional<std::vector<std::string>> printerQueueNames();

// One job titled "raw print" whose document is exactly the bytes. False when the queue
// is unknown (before any job exists) or the job could not be created and completed.
// No bytes: true for a known queue, without a job (CUPS takes no empty document).
bool printRawJob(const std::string& printer, const void* bytes, std::size_t count);

// Label page in tenths of a millimetre, images taken at 8 dots per millimetre.
struct LabelPage {
  int widthTenths = 0;
  int lengthTenths = 0;
};
// Width: paperWidthMm x 10, or (imageWidth / 8) x 10 when paperWidthMm is 0;
// length: (imageHeight / 8) x 10; divisions round down.
LabelPage labelPageFor(int imageWidth, int imageHeight, int paperWidthMm);
// The CUPS custom media name of a page, e.g. "Custom.48x100mm".
std::string customMediaName(const LabelPage& page);

// The image decoded (any format gdk-pixbuf reads), flattened onto white and stretched
// to its label page at 8 dots per millimetre, as PNG. Nothing for empty or undecodable
// bytes, a negative width, a page side above 3,276.7 mm, or a page or an image of more
// than 64 million dots; the sizes are checked from the image's header, before its
// pixels are decoded.
struct LabelImage {
  LabelPage page;
  int width = 0, height = 0;  // pixels of the PNG
  std::string png;
};
std::optional<LabelImage> renderLabelImage(const void* bytes, std::size_t count, int paperWidthMm);

// One job titled "lm print task" showing the image over the label page. False, before
// any job exists, for an unknown queue or an image renderLabelImage refuses.
bool printImageJob(const std::string& printer, const void* bytes, std::size_t count, int paperWidthMm);

}  // namespace lm::native
