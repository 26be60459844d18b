// What the media downloader reads from a server's answer: the header lines of the current
// response as libcurl hands them over (status, Content-Range, Content-Length, ETag,
// Last-Modified), the validator a resume sends back in If-Range, and the record a stored
// file keeps of the answer that wrote it. Plain text in, values out; the server, and the
// record on disk, are outside input.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace lm::display {

// Longest validator kept and sent back.
inline constexpr std::size_t kMaxValidator = 512;

struct ResponseHead {
  long status = 0;
  // "Content-Range: bytes <first>-<last>/<total>" (or "bytes */<total>"); -1 when absent.
  long long rangeFirst = -1, rangeLast = -1, rangeTotal = -1;
  long long length = -1;  // Content-Length; -1 when absent
  std::string etag, lastModified;
};

// Takes one header line (its CR LF may follow). A status line ("HTTP/...") starts a new
// response (after a 100 Continue, for example): every field is cleared first, and the
// answer is true.
bool readHeaderLine(std::string_view line, ResponseHead& head);

// The validator to send in If-Range: a strong ETag, else Last-Modified (If-Range takes no
// weak ETag); "" when neither can be sent back (missing, too long, control characters).
std::string resumeValidator(const ResponseHead& head);

// A validator fit to send back in a request header.
bool sendableValidator(std::string_view value);

// What a stored file keeps of the answer that wrote it from its first byte.
struct StoredOrigin {
  std::string addressKey;  // the address it came from (a key without blanks)
  std::string validator;   // to resume with (sendable)
  long long total = -1;    // the whole file's size; -1 when the answer did not tell it
};

// "<addressKey> <validator>", then a tab and the total when it is known (a validator holds
// no control character). An older record without the total reads with total -1.
std::string originRecord(const StoredOrigin& origin);
// False for anything that originRecord does not write.
bool readOriginRecord(std::string_view record, StoredOrigin& origin);

}  // namespace lm::display
