// The page shown in place of a failed load, and the error codes it reports. WebKit's
// errors are reported with the network error numbers and names the page expects
// (negative codes, "ERR_..." texts).
#pragma once
#include <string>

namespace lm::shell {

struct LoadError {
  int code = -2;                    // e.g. -105
  std::string text = "ERR_FAILED";  // e.g. "ERR_NAME_NOT_RESOLVED"
};

inline constexpr int kErrAborted = -3;
inline constexpr int kErrUnknownUrlScheme = -302;

// Maps a WebKit/GIO error (domain name and code) to the reported code and text.
LoadError mapLoadError(const std::string& domain, int code, const std::string& message);

// "<html><body bgcolor="white"><h2>Failed to load URL <url> with error <text> (<code>).</h2></body></html>",
// the address shown escaped.
std::string loadErrorHtml(const std::string& failedUrl, const LoadError& error);

// Plain page (no script) shown instead of reloading a page whose web process keeps dying;
// the address is shown escaped.
std::string crashLoopHtml(const std::string& url);

// Whether a failed load is left alone: aborted loads, and unknown schemes while the frame
// shows a "spotify:" address.
bool ignoreLoadError(const LoadError& error, const std::string& currentUrl);

}  // namespace lm::shell
