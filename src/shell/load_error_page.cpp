/*
 * Translates WebKit and GIO load failures into an error number and text, and builds the HTML shown
 * in place of the page. The result of mapLoadError feeds both ignoreLoadError, which tells whether
 * to leave the failure alone, and loadErrorHtml, which prints it. Both page builders escape the
 * address, since it can hold markup characters.
 */
#include "shell/load_error_page.h"

namespace lm::shell {
namespace {

// Text that stands in HTML as itself, never as markup.
std::string htmlEscaped(const std::string& text) {
  std::string escaped;
  // A single pass, so the "&" of an entity just written is not escaped again: "a&<" becomes
  // "a&amp;&lt;". Bytes of multi-byte UTF-8 characters match no case and pass unchanged.
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&#39;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

}  // namespace

// The domain is compared before the code because equal numbers mean different errors in different
// domains. An unknown domain or code ends as -2 "ERR_FAILED".
LoadError mapLoadError(const std::string& domain, int code, const std::string& message) {
  // WebKit network errors (WebKitNetworkError) and policy errors.
  if (domain == "WebKitNetworkError") {
    switch (code) {
      case 302: return {kErrAborted, "ERR_ABORTED"};           // cancelled
      case 301: return {kErrUnknownUrlScheme, "ERR_UNKNOWN_URL_SCHEME"};
      case 303: return {-6, "ERR_FILE_NOT_FOUND"};
      case 300: return {-2, "ERR_FAILED"};                    // transport
      default: return {-2, "ERR_FAILED"};
    }
  }
  if (domain == "WebKitPolicyError") {
    // A navigation replaced by another one, or handed to a download: the load was aborted.
    if (code == 102 || code == 104) return {kErrAborted, "ERR_ABORTED"};
    if (code == 101) return {-3, "ERR_ABORTED"};
    return {-2, "ERR_FAILED"};
  }
  if (domain == "g-io-error-quark") {
    switch (code) {
      case 39: return {-102, "ERR_CONNECTION_REFUSED"};  // G_IO_ERROR_CONNECTION_REFUSED
      case 24: return {-7, "ERR_TIMED_OUT"};             // G_IO_ERROR_TIMED_OUT
      case 19: return {kErrAborted, "ERR_ABORTED"};      // G_IO_ERROR_CANCELLED
      case 1: return {-6, "ERR_FILE_NOT_FOUND"};         // G_IO_ERROR_NOT_FOUND
      case 44: return {-101, "ERR_CONNECTION_RESET"};    // G_IO_ERROR_CONNECTION_CLOSED
      case 30: return {-106, "ERR_INTERNET_DISCONNECTED"};  // G_IO_ERROR_HOST_UNREACHABLE
      default: return {-2, "ERR_FAILED"};
    }
  }
  if (domain == "g-resolver-error-quark") return {-105, "ERR_NAME_NOT_RESOLVED"};
  if (domain == "g-tls-error-quark") return {-200, "ERR_CERT_INVALID"};
  (void)message;
  return {-2, "ERR_FAILED"};
}

std::string loadErrorHtml(const std::string& failedUrl, const LoadError& error) {
  // error.text goes in unescaped and so must hold no markup; the names from mapLoadError are
  // plain.
  return "<html><body bgcolor=\"white\"><h2>Failed to load URL " + htmlEscaped(failedUrl) + " with error " + error.text + " (" +
         std::to_string(error.code) + ").</h2></body></html>";
}

std::string crashLoopHtml(const std::string& url) {
  return "<html><head><meta charset=\"utf-8\"><title>页面已停止</title></head><body bgcolor=\"white\">"
         "<h2>页面多次意外结束，已停止重新加载。</h2><p>" + htmlEscaped(url) + "</p></body></html>";
}

bool ignoreLoadError(const LoadError& error, const std::string& currentUrl) {
  if (error.code == kErrAborted) return true;
  // The prefix test is case-sensitive; an address shorter than 8 characters simply does not match.
  return error.code == kErrUnknownUrlScheme && currentUrl.compare(0, 8, "spotify:") == 0;
}

}  // namespace lm::shell
