#include "display/download_manager.h"

#include <curl/curl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>

#include "common/codec.h"
#include "common/debug_log.h"
#include "common/download_target.h"
#include "common/ini_profile.h"
#include "common/program_folder.h"
#include "common/stall_guard.h"
#include "common/suite_files.h"
#include "display/download_message.h"
#include "display/download_response.h"
#include "platform/copy_data.h"

#ifndef LM_DISPLAY_CA_FILE
#define LM_DISPLAY_CA_FILE ""
#endif

namespace lm::display {
namespace {

constexpr const char* kSettingsSection = "Display";
// Extended attribute of a stored file: the record (originRecord) of the response that
// wrote it: the MD5 of the address it came from, its validator (ETag or Last-Modified)
// and, when it told it, the whole file's size.
constexpr const char* kValidatorAttribute = "user.lm.download-validator";

long positive(const std::string& text, long fallback) {
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  return (!text.empty() && end != text.c_str() && v > 0) ? v : fallback;
}

enum class Failure { None, Mismatch, TooLarge, NoRoom, Write };

// State of one request, shared by libcurl's callbacks.
struct Attempt {
  int fd = -1;
  std::FILE* file = nullptr;
  long long maxBytes = 0;
  std::string addressKey;  // MD5 of the address
  std::string validator;   // sent in If-Range with the Range; empty: no Range sent
  long long storedTotal = -1;  // the size of the file the stored part came from; -1 unknown
  long long offset = 0;    // bytes stored before this response's body
  long long written = 0;   // bytes of this response's body in the file
  ResponseHead head;       // of the current response
  bool decided = false;    // the response was judged (at the end of its head)
  bool writeBody = false;  // the body goes into the file
  bool fetchWhole = false;  // the answer to the Range does not continue the part: ask for the whole
  Failure failure = Failure::None;
};

// The record of the stored file when it came from this address; none: an empty validator.
StoredOrigin storedOrigin(int fd, const std::string& addressKey) {
  char buffer[kMaxValidator + 128];
  const ssize_t n = fgetxattr(fd, kValidatorAttribute, buffer, sizeof buffer);
  StoredOrigin o;
  if (n <= 0 || !readOriginRecord(std::string_view(buffer, static_cast<size_t>(n)), o) || o.addressKey != addressKey)
    return {};
  return o;
}

// Records the response now writing the file from its start; one without a validator
// removes an older record. Where the file system keeps no attributes the file simply has
// none.
void storeOrigin(const Attempt& a) {
  StoredOrigin o;
  o.addressKey = a.addressKey;
  o.validator = resumeValidator(a.head);
  o.total = a.head.status == 206 ? a.head.rangeTotal : a.head.length;
  if (!o.validator.empty()) {
    const std::string record = originRecord(o);
    if (fsetxattr(a.fd, kValidatorAttribute, record.data(), record.size(), 0) == 0) return;
  }
  fremovexattr(a.fd, kValidatorAttribute);
}

// Whether the answer to a resume leaves the stored part standing: a 206 that continues it
// (the validator sent, from the stored size on, the same total), or a 416 that names the
// stored size as the whole (the file is complete). A server that ignores If-Range answers
// from the file it has now, so another validator, another total, a range elsewhere, or a
// 416 naming another size or none say the part may be another file's, or cannot be
// continued. Any other status says nothing about the part.
bool partStands(const Attempt& a) {
  const ResponseHead& h = a.head;
  const std::string now = resumeValidator(h);
  if (h.status == 206) {
    if (now != a.validator || h.rangeFirst != a.offset || h.rangeLast < h.rangeFirst || h.rangeTotal <= h.rangeLast)
      return false;
  } else if (h.status == 416) {
    if ((!now.empty() && now != a.validator) || h.rangeTotal != a.offset) return false;
  } else {
    return true;
  }
  return a.storedTotal < 0 || h.rangeTotal == a.storedTotal;
}

Failure writeFailure(int error) {
  return (error == ENOSPC || error == EDQUOT || error == EFBIG) ? Failure::NoRoom : Failure::Write;
}

// Judges the current response from its head: what its body does to the file. False ends
// the transfer before the body: a failure, a status whose body is not wanted (an error page
// or notice never enters the media file, however long it is), or a range answer that
// is not provably about the stored file.
bool decide(Attempt& a) {
  a.decided = true;
  const ResponseHead& h = a.head;
  a.writeBody = h.status >= 200 && h.status < 300;
  if (!a.validator.empty() && !partStands(a)) {
    a.writeBody = false;
    a.fetchWhole = true;
    return false;
  }
  if (!a.writeBody) return false;
  if (h.status == 206) {
    // Only the rest of this file from the stored size on continues it.
    if (h.rangeFirst != a.offset || h.rangeLast < h.rangeFirst || h.rangeTotal <= h.rangeLast) {
      a.failure = Failure::Mismatch;
      return false;
    }
    if (h.rangeTotal > a.maxBytes) {
      a.failure = Failure::TooLarge;
      return false;
    }
    if (a.offset > 0) return true;
  } else if (h.length > a.maxBytes) {
    a.failure = Failure::TooLarge;
    return false;
  }
  // From the first byte on: it replaces whatever the file held.
  if (ftruncate(a.fd, 0) != 0 || fseeko(a.file, 0, SEEK_SET) != 0) {
    a.failure = writeFailure(errno);
    return false;
  }
  a.offset = 0;
  storeOrigin(a);
  return true;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* a = static_cast<Attempt*>(user);
  const size_t n = size * count;
  const std::string_view line(data, n);
  if (readHeaderLine(line, a->head)) a->decided = false;  // a new response
  // The blank line ends a head; an interim one (1xx) is followed by the real response.
  const bool interim = a->head.status >= 100 && a->head.status < 200;
  if (!a->decided && !interim && line.find_first_not_of("\r\n") == std::string_view::npos && !decide(*a))
    return 0;  // ends the transfer
  return n;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* a = static_cast<Attempt*>(user);
  const size_t n = size * count;
  if (!a->decided && !decide(*a)) return 0;  // ends the transfer
  if (!a->writeBody) return 0;
  if (static_cast<long long>(n) > a->maxBytes - a->offset - a->written) {
    a->failure = Failure::TooLarge;
    return 0;
  }
  const size_t w = std::fwrite(data, 1, n, a->file);
  a->written += static_cast<long long>(w);
  if (w != n) a->failure = writeFailure(errno);
  return w;
}

int onProgress(void* guard, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  return static_cast<lm::StallGuard*>(guard)->stalled(received) ? 1 : 0;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

DownloadOptions displayDownloadOptions() {
  DownloadOptions o;
  o.folder = lm::programFolder() + "adtmp/AdResource/";
  const std::string ini = lm::programFolder() + lm::suite::kSettingsFile;
  o.caFile = lm::readProfileString(ini, kSettingsSection, "CaFile", LM_DISPLAY_CA_FILE);
  o.stallSeconds = positive(lm::readProfileString(ini, kSettingsSection, "StallSeconds", ""), 60);
  const long long mb = positive(lm::readProfileString(ini, kSettingsSection, "MaxFileMB", ""), 2048);
  o.maxFileBytes = std::min(mb, std::numeric_limits<long long>::max() >> 20) << 20;
  return o;
}

DownloadManager::DownloadManager(DownloadOptions options, Reporter reporter)
    : options_(std::move(options)), reporter_(std::move(reporter)) {
  static std::once_flag curlReady;
  std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

DownloadManager::~DownloadManager() {
  if (worker_.joinable()) worker_.join();
}

int DownloadManager::enqueue(const std::string& url) {
  std::lock_guard<std::mutex> g(lock_);
  if (queue_.size() >= kMaxQueue) return 0;
  if (url.find("http") == std::string::npos) return -1;
  if (pending_.count(url)) return -2;
  queue_.push_back(url);
  pending_.insert(url);
  return 1;
}

bool DownloadManager::startWorker() {
  std::unique_lock<std::mutex> g(lock_);
  if (busy_) return false;
  busy_ = true;
  g.unlock();
  // A worker that found the queue empty has left its loop: reap it first.
  if (worker_.joinable()) worker_.join();
  worker_ = std::thread([this] { work(); });
  return true;
}

void DownloadManager::work() {
  for (;;) {
    std::string url;
    {
      std::lock_guard<std::mutex> g(lock_);
      if (queue_.empty()) {
        busy_ = false;
        idle_.notify_all();
        return;
      }
      url = queue_.front();
    }
    const std::string path = makeLocalPath(url);
    const bool ok = download(url, path);
    try {
      if (reporter_) reporter_(url, path, ok);
    } catch (...) {
      lm::debugPrint("download report failed: " + url);
    }
    std::lock_guard<std::mutex> g(lock_);
    queue_.pop_front();
    pending_.erase(url);
  }
}

std::string DownloadManager::makeLocalPath(const std::string& url) const {
  size_t cut = url.find_last_of("/\\");
  return options_.folder + (cut == std::string::npos ? url : url.substr(cut + 1));
}

bool DownloadManager::download(const std::string& url, const std::string& localPath) const {
  std::unique_ptr<CURL, void (*)(CURL*)> h(curl_easy_init(), curl_easy_cleanup);
  if (!h) return false;
  size_t slash = localPath.find_last_of('/');
  if (slash != std::string::npos) {
    std::error_code ec;
    std::filesystem::create_directories(localPath.substr(0, slash + 1), ec);  // failures show at the open
  }
  // Never through a link; the offset is the size of the file actually open.
  const int fd = lm::openDownloadTarget(localPath, true);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(fd >= 0 ? fdopen(fd, "r+b") : nullptr, std::fclose);
  struct stat opened {};
  if (!file || fstat(fd, &opened) != 0) {
    lm::debugPrint("cannot open " + localPath + ": " + std::strerror(errno));
    if (fd >= 0 && !file) close(fd);
    return false;
  }
  // A partial file is continued only when it is known to come from this address and the
  // server still has the same file (If-Range, and a 206 that names it); otherwise it is
  // fetched whole.
  const std::string addressKey = lm::md5Hex(url);
  const StoredOrigin origin = opened.st_size > 0 ? storedOrigin(fd, addressKey) : StoredOrigin{};
  std::string validator = origin.validator;
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(nullptr, curl_slist_free_all);
  // Large pieces: media files are big, and small writes cost throughput.
  std::setvbuf(file.get(), nullptr, _IOFBF, 1 << 20);
  const std::chrono::seconds stall = lm::StallGuard::clampLimit(std::chrono::seconds(options_.stallSeconds));
  lm::StallGuard guard{stall};
  Attempt a;
  std::string range;

  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options_.connectTimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options_.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options_.caFile.c_str());
  // Only the server's heads reach the header callback, never a proxy's answer to CONNECT.
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &a);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &a);
  // Nothing for the stall time, or less than the minimum rate over it: given up.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &guard);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, options_.minBytesPerSecond);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stall.count()));
  CURLcode rc = CURLE_OK;
  // At most two requests: a resume whose answer does not continue the part drops it, and
  // the file is asked for whole.
  for (;;) {
    a = Attempt{};
    a.fd = fd;
    a.file = file.get();
    a.maxBytes = options_.maxFileBytes;
    a.addressKey = addressKey;
    headers.reset(validator.empty() ? nullptr : curl_slist_append(nullptr, ("If-Range: " + validator).c_str()));
    if (headers) {  // never a Range without its If-Range
      a.validator = validator;
      a.storedTotal = origin.total;
      a.offset = opened.st_size;
    }
    if (fseeko(a.file, a.offset, SEEK_SET) != 0) return false;
    range = std::to_string(a.offset) + "-";
    curl_easy_setopt(c, CURLOPT_RANGE, a.offset > 0 ? range.c_str() : nullptr);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, a.offset > 0 ? headers.get() : nullptr);
    guard = lm::StallGuard{stall};
    rc = curl_easy_perform(c);
    if (rc == CURLE_OK && !a.decided) decide(a);  // a head that never ended
    if (!a.fetchWhole) break;
    lm::debugPrint("download " + url + ": the answer to the resume does not continue the stored part (status " +
                   std::to_string(a.head.status) + "); fetching the file whole");
    validator.clear();
    fremovexattr(fd, kValidatorAttribute);
    if (ftruncate(fd, 0) != 0) {
      a.failure = writeFailure(errno);
      break;
    }
  }
  if (std::fflush(a.file) != 0 && a.failure == Failure::None) a.failure = writeFailure(errno);

  // The file at the path must still be the one written, and whole.
  struct stat now {}, at {};
  const bool same = fstat(fd, &now) == 0 && lstat(localPath.c_str(), &at) == 0 && S_ISREG(at.st_mode) &&
                    sameFile(now, at);
  bool whole = false;
  // A 416 ends at its head: its body is not read.
  const bool answered = rc == CURLE_OK || (a.decided && a.head.status == 416);
  if (answered && a.failure == Failure::None) {
    if (a.head.status == 206)
      whole = a.head.rangeLast + 1 == a.head.rangeTotal && now.st_size == a.head.rangeTotal;
    else if (a.head.status >= 200 && a.head.status < 300)
      whole = now.st_size == a.written && (a.head.length < 0 || a.written == a.head.length);
    else if (a.head.status == 416)
      whole = a.offset > 0 && a.head.rangeTotal == a.offset && now.st_size == a.offset;  // already complete
  }
  const bool closed = std::fclose(file.release()) == 0;
  const bool ok = whole && same && closed;
  // A file given up for its size or for lack of room goes; so does an empty one.
  if (!ok && same && (a.failure == Failure::TooLarge || a.failure == Failure::NoRoom || now.st_size == 0)) {
    struct stat again {};
    if (lstat(localPath.c_str(), &again) == 0 && sameFile(again, now)) unlink(localPath.c_str());
  }
  static const char* const kFailures[] = {"", ", wrong range", ", too large", ", no room", ", write error"};
  lm::debugPrint("download " + url + ": " + (ok ? "done" : "failed") + " (" + curl_easy_strerror(rc) + ", status " +
                 std::to_string(a.head.status) + kFailures[static_cast<int>(a.failure)] +
                 (same ? "" : ", file replaced") + ")");
  return ok;
}

bool DownloadManager::busy() const {
  std::lock_guard<std::mutex> g(lock_);
  return busy_;
}

std::size_t DownloadManager::queued() const {
  std::lock_guard<std::mutex> g(lock_);
  return queue_.size();
}

bool DownloadManager::waitIdle(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> g(lock_);
  return idle_.wait_for(g, timeout, [this] { return !busy_; });
}

DownloadManager& displayDownloadManager() {
  static DownloadManager* manager = new DownloadManager(displayDownloadOptions(), [](const std::string& url,
                                                                                       const std::string& path, bool ok) {
    auto buffer = lm::makeCopyDataBuffer(downloadResultMessage(url, path, ok));
    if (buffer) lm::sendCopyData(*buffer);  // no window "ad": the result is dropped
  });
  return *manager;
}

}  // namespace lm::display
