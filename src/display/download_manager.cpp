#include "display/download_manager.h"

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "common/debug_log.h"
#include "common/ini_profile.h"
#include "common/program_folder.h"
#include "common/stall_guard.h"
#include "display/download_message.h"
#include "platform/copy_data.h"

#ifndef LM_DISPLAY_CA_FILE
#define LM_DISPLAY_CA_FILE ""
#endif

namespace lm::display {
namespace {

constexpr const char* kSettingsSection = "Display";

long positive(const std::string& text, long fallback) {
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  return (!text.empty() && end != text.c_str() && v > 0) ? v : fallback;
}

// State of one attempt, shared by libcurl's callbacks.
struct Attempt {
  std::FILE* file = nullptr;
  long long offset = 0;  // bytes already stored
  long status = 0;       // status of the current response
  long long rangeStart = -1, rangeTotal = -1;
  bool decided = false;   // the first body byte of the response has been seen
  bool writeBody = false; // the body goes into the file
  bool mismatch = false;  // a 206 for another offset
};

bool startsWithNoCase(const char* line, size_t n, const char* prefix) {
  size_t p = std::strlen(prefix);
  return n >= p && strncasecmp(line, prefix, p) == 0;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* a = static_cast<Attempt*>(user);
  const size_t n = size * count;
  std::string line(data, n);
  if (startsWithNoCase(data, n, "HTTP/")) {
    // A new response (after a 100 Continue, for example): start over.
    size_t blank = line.find(' ');
    a->status = blank == std::string::npos ? 0 : std::strtol(line.c_str() + blank + 1, nullptr, 10);
    a->rangeStart = a->rangeTotal = -1;
    a->decided = false;
  } else if (startsWithNoCase(data, n, "Content-Range:")) {
    // "bytes <first>-<last>/<total>" or "bytes */<total>"
    const char* v = line.c_str() + std::strlen("Content-Range:");
    while (*v == ' ' || *v == '\t') ++v;
    if (strncasecmp(v, "bytes", 5) == 0) v += 5;
    while (*v == ' ') ++v;
    if (*v != '*') a->rangeStart = std::strtoll(v, nullptr, 10);
    if (const char* slash = std::strchr(v, '/'); slash && slash[1] != '*') a->rangeTotal = std::strtoll(slash + 1, nullptr, 10);
  }
  return n;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* a = static_cast<Attempt*>(user);
  const size_t n = size * count;
  if (!a->decided) {
    a->decided = true;
    a->writeBody = a->status >= 200 && a->status < 300;
    if (a->status == 206 && a->rangeStart != a->offset) {
      a->mismatch = true;
      return 0;  // ends the transfer
    }
    if (a->writeBody && a->status != 206 && a->offset > 0) {
      // The server sent the whole file: it replaces the partial one.
      if (std::fflush(a->file) != 0 || ftruncate(fileno(a->file), 0) != 0) return 0;
      a->offset = 0;
    }
  }
  if (!a->writeBody) return n;  // an error page or notice never enters the media file
  return std::fwrite(data, 1, n, a->file);
}

int onProgress(void* guard, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  return static_cast<lm::StallGuard*>(guard)->stalled(received) ? 1 : 0;
}

}  // namespace

DownloadOptions displayDownloadOptions() {
  DownloadOptions o;
  o.folder = lm::programFolder() + "adtmp/AdResource/";
  const std::string ini = lm::programFolder() + "setting.ini";
  o.caFile = lm::readProfileString(ini, kSettingsSection, "CaFile", LM_DISPLAY_CA_FILE);
  o.stallSeconds = positive(lm::readProfileString(ini, kSettingsSection, "StallSeconds", ""), 60);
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
  Attempt a;
  struct stat st {};
  const bool existed = stat(localPath.c_str(), &st) == 0;
  if (existed && S_ISREG(st.st_mode)) a.offset = st.st_size;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(localPath.c_str(), "ab+"), std::fclose);
  if (!file) {
    lm::debugPrint("cannot open " + localPath + ": " + std::strerror(errno));
    return false;
  }
  a.file = file.get();
  // Large pieces: media files are big, and small writes cost throughput.
  std::setvbuf(a.file, nullptr, _IOFBF, 1 << 20);
  lm::StallGuard guard{std::chrono::seconds(options_.stallSeconds)};
  const std::string range = std::to_string(a.offset) + "-";

  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options_.connectTimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options_.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options_.caFile.c_str());
  if (a.offset > 0) curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &a);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &a);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &guard);
  const CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_OK && !a.decided && a.status >= 200 && a.status < 300 && a.status != 206 && a.offset > 0) {
    // A whole file of no bytes replaces the partial one too.
    if (ftruncate(fileno(file.get()), 0) != 0) a.mismatch = true;
  }
  const bool closed = std::fclose(file.release()) == 0;

  bool ok = false;
  if (rc == CURLE_OK && closed && !a.mismatch) {
    if (a.status >= 200 && a.status < 300)
      ok = true;
    else if (a.status == 416 && a.offset > 0 && a.rangeTotal == a.offset)
      ok = true;  // already complete
  }
  // A first attempt that stored nothing leaves no empty file behind.
  if (!ok && !existed && stat(localPath.c_str(), &st) == 0 && st.st_size == 0) unlink(localPath.c_str());
  lm::debugPrint("download " + url + ": " + (ok ? "done" : "failed") + " (" + curl_easy_strerror(rc) + ", status " +
                 std::to_string(a.status) + ")");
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
