/*
 * Runs blocking libcurl transfers on the calling thread: small texts are gathered in a string,
 * files are streamed to disk. The text calls meet in textTransfer, while downloadFile only
 * prepares the path and its folders before downloadFileAt does the work. Both routes take their
 * shared settings from commonOptions, then add a write callback and their own way to give up: a
 * fixed time limit for texts, a stall check for files. The byte counter is the one state that
 * outlives a call, and only file downloads here feed it.
 */
#include "update/http_transfer.h"

#include <chrono>
#include <cstdio>
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>
#include <memory>

#include "common/download_target.h"
#include "common/stall_guard.h"
#include "update/update_settings.h"
#include "update/update_utils.h"

namespace lm::update {

std::atomic<double> downloadedBytes{0.0};

// The load and the store are two separate steps, so a second writing thread could lose a delta.
void addDownloadedBytes(double delta) {
  // Only the update thread writes; the window thread reads the whole value at once.
  downloadedBytes.store(downloadedBytes.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
}

namespace {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct TextSink {
  std::string* answer;
  size_t maxBytes;
};

size_t writeToString(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<TextSink*>(user);
  if (sink == nullptr || sink->answer == nullptr || data == nullptr) return CURL_WRITEFUNC_ERROR;
  // Subtracting keeps the sum from overflowing, but needs an answer no longer than maxBytes on
  // entry. With maxBytes 10 and 8 bytes held, a chunk of 3 exceeds the 2 left and ends the
  // transfer.
  if (size * count > sink->maxBytes - sink->answer->size()) return CURL_WRITEFUNC_ERROR;
  sink->answer->append(data, size * count);
  return size * count;
}

size_t writeToFile(char* data, size_t size, size_t count, void* user) {
  auto* file = static_cast<std::FILE*>(user);
  size_t written = std::fwrite(data, 1, size * count, file);
  addDownloadedBytes(static_cast<double>(written));
  // A count below the one offered, as on a full disk, makes libcurl stop with a write error.
  return written;
}

// Of the four counters only the bytes received so far matter; a nonzero return aborts the
// transfer.
int stallCheck(void* data, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
  return static_cast<lm::StallGuard*>(data)->stalled(now) ? 1 : 0;
}

void commonOptions(CURL* h, const std::string& address) {
  curl_easy_setopt(h, CURLOPT_URL, address.c_str());
  // Keeps libcurl from using signals for timeouts, which is unsafe in a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  std::string ca = caFile();
  // libcurl copies string options, so ca may go out of scope before the transfer runs.
  if (!ca.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
}

int textTransfer(const std::string& address, const std::string* body, std::string& answer, size_t maxBytes) {
  Easy h(curl_easy_init());
  if (!h) return CURLE_FAILED_INIT;
  commonOptions(h.get(), address);
  if (body != nullptr) {
    curl_easy_setopt(h.get(), CURLOPT_POST, 1L);
    curl_easy_setopt(h.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
    // Unlike other strings the body is not copied: it must stay unchanged until the transfer ends.
    curl_easy_setopt(h.get(), CURLOPT_POSTFIELDS, body->c_str());
  }
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, writeToString);
  TextSink sink{&answer, maxBytes};
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h.get(), CURLOPT_CONNECTTIMEOUT, 3L);
  // This limit includes connecting: after 2 s spent on the connection, 1 s is left for the answer.
  curl_easy_setopt(h.get(), CURLOPT_TIMEOUT, 3L);
  int rc = curl_easy_perform(h.get());
  // A cut-off answer is no answer: half an address or half a manifest is never used.
  if (rc != CURLE_OK) answer.clear();
  return rc;
}

}  // namespace

int httpPost(const std::string& address, const std::string& body, std::string& answer, size_t maxBytes) {
  return textTransfer(address, &body, answer, maxBytes);
}

int httpGet(const std::string& address, std::string& answer, size_t maxBytes) {
  return textTransfer(address, nullptr, answer, maxBytes);
}

int downloadFile(const std::string& address, const std::string& target) {
  std::string path = target;
  replaceAll(path, "\\", "/");
  size_t slash = path.find_last_of('/');
  // For "a/b/c.so" this passes "a/b/"; a bare name needs no folder.
  if (slash != std::string::npos) createFolders(path.substr(0, slash + 1));
  return downloadFileAt(address, AT_FDCWD, path);
}

int downloadFileAt(const std::string& address, int dirFd, const std::string& name) {
  Easy h(curl_easy_init());
  if (!h) return CURLE_FAILED_INIT;
  // A link planted under the target's name is replaced, never written through.
  int fd = lm::openDownloadTargetAt(dirFd, name, false);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(fd >= 0 ? ::fdopen(fd, "wb") : nullptr, std::fclose);
  if (!file) {
    // After a successful fdopen the stream owns fd and closes it; only a failed one leaves it to
    // be closed here.
    if (fd >= 0) ::close(fd);
    return CURLE_WRITE_ERROR;
  }
  std::string url = address;
  replaceAll(url, "\\", "/");
  // libcurl sends bytes above 127 percent-encoded by itself but refuses blanks and
  // control characters, which file names may hold: those are encoded here.
  std::string sendable;
  // The unsigned type matters: as negative chars, bytes above 127 would pass the test below and
  // index outside kHex. A blank, 0x20, gives digits 2 and 0, so "%20"; a percent sign passes
  // unchanged, so encoded addresses are not encoded twice.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) {
      static const char kHex[] = "0123456789ABCDEF";
      sendable += '%';
      sendable += kHex[c >> 4];
      sendable += kHex[c & 15];
    } else {
      sendable += static_cast<char>(c);
    }
  }
  url = sendable;
  commonOptions(h.get(), url);
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, writeToFile);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, file.get());
  // No overall limit, but a transfer that stops delivering is given up.
  lm::StallGuard guard{std::chrono::seconds(stallSeconds())};
  curl_easy_setopt(h.get(), CURLOPT_XFERINFOFUNCTION, stallCheck);
  curl_easy_setopt(h.get(), CURLOPT_XFERINFODATA, &guard);
  // Without this libcurl never calls stallCheck, as progress reports are off by default.
  curl_easy_setopt(h.get(), CURLOPT_NOPROGRESS, 0L);
  int rc = curl_easy_perform(h.get());
  return rc;
}

}  // namespace lm::update
