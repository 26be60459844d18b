/*
 * Turns header lines into the fields of a ResponseHead, picks the validator for a resume from
 * them, and packs or unpacks the one-line record of a stored file. The caller passes the same
 * ResponseHead for each line of a response, as a line changes just the fields it names until a
 * status line clears them. Header values are stored unchecked; sendableValidator is the gate that
 * resumeValidator and readOriginRecord both apply before a validator is used.
 */
#include "display/download_response.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace lm::display {
namespace {

// The value of a header line "<name>: <value>" (name case-insensitive), trimmed.
bool headerValue(std::string_view line, std::string_view name, std::string& value) {
  // The length test comes first: it keeps the colon lookup and strncasecmp inside the view, which
  // need not end in a null byte.
  if (line.size() <= name.size() || line[name.size()] != ':' ||
      strncasecmp(line.data(), name.data(), name.size()) != 0)
    return false;
  std::string_view v = line.substr(name.size() + 1);
  const size_t b = v.find_first_not_of(" \t"), e = v.find_last_not_of(" \t\r\n");
  value = (b == std::string_view::npos || e < b) ? std::string() : std::string(v.substr(b, e - b + 1));
  return true;
}

}  // namespace

bool readHeaderLine(std::string_view line, ResponseHead& head) {
  std::string v;
  if (line.size() >= 5 && strncasecmp(line.data(), "HTTP/", 5) == 0) {
    head = ResponseHead{};
    const std::string text(line);
    const size_t blank = text.find(' ');
    // For "HTTP/1.1 206 Partial Content" the number starts after the first blank and strtol stops
    // at the next one, giving 206.
    head.status = blank == std::string::npos ? 0 : std::strtol(text.c_str() + blank + 1, nullptr, 10);
    return true;
  }
  if (headerValue(line, "Content-Range", v)) {
    long long first = -1, last = -1, total = -1;
    char star = 0;
    // Cleared before parsing, so a malformed value does not leave the numbers of an earlier
    // Content-Range line behind.
    head.rangeFirst = head.rangeLast = head.rangeTotal = -1;
    if (std::sscanf(v.c_str(), "bytes %lld-%lld/%lld", &first, &last, &total) == 3 && first >= 0 && last >= 0 &&
        total >= 0) {
      head.rangeFirst = first;
      head.rangeLast = last;
      head.rangeTotal = total;
    } else if (std::sscanf(v.c_str(), "bytes %c/%lld", &star, &total) == 2 && star == '*' && total >= 0) {
      head.rangeTotal = total;
    }
  } else if (headerValue(line, "Content-Length", v)) {
    char* end = nullptr;
    const long long n = std::strtoll(v.c_str(), &end, 10);
    head.length = (end != v.c_str() && *end == '\0' && n >= 0) ? n : -1;
  } else if (headerValue(line, "ETag", v)) {
    head.etag = v;
  } else if (headerValue(line, "Last-Modified", v)) {
    head.lastModified = v;
  }
  return false;
}

bool sendableValidator(std::string_view v) {
  // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and be
  // refused as control characters.
  return !v.empty() && v.size() <= kMaxValidator &&
         std::none_of(v.begin(), v.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::string resumeValidator(const ResponseHead& head) {
  if (sendableValidator(head.etag) && head.etag.compare(0, 2, "W/") != 0) return head.etag;
  return sendableValidator(head.lastModified) ? head.lastModified : std::string();
}

std::string originRecord(const StoredOrigin& origin) {
  std::string r = origin.addressKey + " " + origin.validator;
  if (origin.total >= 0) r += "\t" + std::to_string(origin.total);
  return r;
}

bool readOriginRecord(std::string_view record, StoredOrigin& origin) {
  const size_t blank = record.find(' ');
  // Only the first blank separates, so a Last-Modified date keeps its own spaces inside the
  // validator.
  if (blank == 0 || blank == std::string_view::npos) return false;
  std::string_view validator = record.substr(blank + 1);
  long long total = -1;
  const size_t tab = validator.find('\t');
  if (tab != std::string_view::npos) {
    const std::string digits(validator.substr(tab + 1));
    // strtoll alone would accept a sign, leading blanks or trailing text.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    // strtoll sets errno on overflow but does not clear it on success.
    errno = 0;
    total = std::strtoll(digits.c_str(), nullptr, 10);
    if (errno == ERANGE) return false;
    validator = validator.substr(0, tab);
  }
  if (!sendableValidator(validator)) return false;
  // Written after every check has passed, so a refused record leaves origin untouched.
  origin.addressKey = std::string(record.substr(0, blank));
  origin.validator = std::string(validator);
  origin.total = total;
  return true;
}

}  // namespace lm::display
