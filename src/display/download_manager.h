// Media downloader of the customer display, in the web process that serves its page.
//
// The page hands addresses to __cc__.downloadResource; they wait in one queue (at most
// 50, the one being downloaded included) and one worker thread at a time downloads them
// in order into "adtmp/AdResource/" of the program folder, each reported once (the
// reporter sends the download result message to the window "ad") before the next
// starts. An address is pending, and refused again, until its report has been made.
//
// One attempt (libcurl): the file is never written through a link (a link or a second
// hard link under its name is replaced by a new file). A partial file is resumed from its
// size with a Range request carrying If-Range with the validator (ETag, else
// Last-Modified) of the response that wrote it, kept in an extended attribute of the file
// with the address it came from and the whole file's size when that response told it; a
// file without one (another address, a server without validators, a file system without
// attributes) is fetched whole. 3 s to connect; TLS certificate and host name verified
// against the system's store or the CA file setting; only http and https; no redirects
// followed; no overall time limit, but a transfer that receives nothing for the stall
// time, or less than 1 KB/s over it, is given up.
// Success is a complete transfer that leaves the whole file at the path, still the file
// written: a 2xx other than 206 replaces the partial file, a 206 continues it to its
// total, a 416 that names the stored size as the total means the file is already
// complete. A server that ignores If-Range answers from the file it has now, so an answer
// to a resume that does not continue the stored part (a 206 without the validator sent,
// from another first byte or with another total; a 416 naming another validator, another
// size or none) is dropped at its head, the part with it, and the file fetched whole in a
// second request: never spliced, never a stale part kept. Any other status fails at the
// end of its head: its body is neither read nor written, and the file stays as it was.
// A file that would pass the size limit, or a write that finds no room, is given up and
// the file removed. The file name is the address's text after its last "/" or "",
// unchanged (a query stays part of it: "?" is legal in a Linux file name).
//
// Settings (setting.ini of the program folder, section [Display]):
//   CaFile        PEM file of the trusted certificate authorities; empty: the system's
//                 store (default: build setting LM_DISPLAY_CA_FILE)
//   StallSeconds  give a transfer up after this long without a byte, or below 1 KB/s
//                 over this long (default 60; at most a year)
//   MaxFileMB     largest file a download may store, in MiB (default 2048)
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace lm::display {

struct DownloadOptions {
  std::string folder;  // target folder, with a trailing "/"
  std::string caFile;  // empty: the system's store
  long connectTimeoutSeconds = 3;
  long stallSeconds = 60;
  long minBytesPerSecond = 1024;          // over the stall time
  long long maxFileBytes = 2048LL << 20;  // a larger file is given up and removed
};

// The display's options: program folder + "adtmp/AdResource/" and the settings above.
DownloadOptions displayDownloadOptions();

class DownloadManager {
 public:
  // Called on the worker thread once per address, after its attempt.
  using Reporter = std::function<void(const std::string& url, const std::string& localPath, bool ok)>;

  static constexpr std::size_t kMaxQueue = 50;

  DownloadManager(DownloadOptions options, Reporter reporter);
  // Waits for a running worker (the process-wide manager is never destroyed).
  ~DownloadManager();
  DownloadManager(const DownloadManager&) = delete;
  DownloadManager& operator=(const DownloadManager&) = delete;

  // 1 queued; 0 the queue holds 50; -1 no "http" in the address; -2 already pending.
  int enqueue(const std::string& url);
  // Starts the worker unless one runs; true when it started one.
  bool startWorker();

  std::string makeLocalPath(const std::string& url) const;
  // One attempt; true on success (see above).
  bool download(const std::string& url, const std::string& localPath) const;

  bool busy() const;
  std::size_t queued() const;
  // Waits until no worker runs (tests and benchmarks).
  bool waitIdle(std::chrono::milliseconds timeout) const;

 private:
  void work();

  const DownloadOptions options_;
  const Reporter reporter_;
  mutable std::mutex lock_;  // guards busy_, queue_, pending_
  mutable std::condition_variable idle_;
  bool busy_ = false;
  std::deque<std::string> queue_;
  std::set<std::string> pending_;
  std::thread worker_;  // touched only on the thread that calls startWorker
};

// The web process's manager: the display's options, reports through the copy-data
// channel to the window "ad". Created on first use, never destroyed.
DownloadManager& displayDownloadManager();

}  // namespace lm::display
