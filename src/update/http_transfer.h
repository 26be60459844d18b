// The updater's three HTTP(S) transfers on libcurl: the version request (form POST),
// the manifest fetch (GET) and file downloads. Every transfer uses its own easy
// handle; none follows redirects, sets headers or looks at the status code. TLS
// verification of certificate and host stays on, against the CA file setting (or the
// system's store). Only http and https addresses are fetched.
#pragma once
#include <atomic>
#include <string>

namespace lm::update {

// Bytes done for the progress bar: written by the update thread, read by the window.
extern std::atomic<double> downloadedBytes;
void addDownloadedBytes(double delta);

// CURLcode results; 2 (failed init) when no handle can be made. A text transfer that
// fails or times out leaves the answer empty.
int httpPost(const std::string& address, const std::string& body, std::string& answer);  // 3 s limits
int httpGet(const std::string& address, std::string& answer);                             // 3 s limits
// Writes the body at address into target ("\" and "/" accepted), creating its folders
// and truncating an existing file; no time limit. Every byte written is added to
// downloadedBytes. "\" in the address becomes "/"; the address is not percent-encoded.
int downloadFile(const std::string& address, const std::string& target);

}  // namespace lm::update
