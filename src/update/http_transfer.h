// The updater's three HTTP(S) transfers on libcurl: the version request (form POST),
// the manifest fetch (GET) and file downloads. Every transfer uses its own easy
// handle; none follows redirects, sets headers or looks at the status code. TLS
// verification of certificate and host stays on, against the CA file setting (or the
// system's store). Only http and https addresses are fetched.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

namespace lm::update {

// Bytes done for the progress bar: written by the update thread, read by the window.
extern std::atomic<double> downloadedBytes;
void addDownloadedBytes(double delta);

// CURLcode results; 2 (failed init) when no handle can be made. A text transfer that
// fails, times out or would exceed maxBytes leaves the answer empty.
int httpPost(const std::string& address, const std::string& body, std::string& answer,
             size_t maxBytes = SIZE_MAX);                                                  // 3 s limits
int httpGet(const std::string& address, std::string& answer, size_t maxBytes = SIZE_MAX);  // 3 s limits
// Writes the body at address into target ("\" and "/" accepted), creating its folders
// and replacing an existing file (a link at target is replaced, never followed); no time
// limit. Every byte written is added to downloadedBytes. "\" in the address becomes "/";
// blanks and control characters are percent-encoded here and bytes above 127 by
// libcurl, since HTTP carries no raw bytes in a request line.
int downloadFile(const std::string& address, const std::string& target);
// The same into the file name of the folder open as dirFd, which must exist.
int downloadFileAt(const std::string& address, int dirFd, const std::string& name);

}  // namespace lm::update
