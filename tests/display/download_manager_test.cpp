// The media downloader against the test media server on 127.0.0.1.
#include "display/download_manager.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sched.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "display/display_script_functions.h"
#include "display/download_response.h"
#include "media_server.h"
#include "../update/update_test_support.h"

namespace lm::display {
namespace {

using namespace std::chrono_literals;
using lm::shell::ScriptValue;
using lm::test::readFile;
using lm::test::writeFile;

std::string bytes(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed) & 0xff);
  return s;
}

// The file holds want; a failure names sizes and the first difference, not the bytes.
::testing::AssertionResult holds(const std::string& path, const std::string& want) {
  const std::string got = readFile(path);
  if (got == want) return ::testing::AssertionSuccess();
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  return ::testing::AssertionFailure() << path << ": " << got.size() << " bytes, expected " << want.size()
                                       << ", first difference at " << i;
}

struct Report {
  std::string url, path;
  bool ok;
  std::thread::id thread;
};

// Records reports; can hold the worker inside a report until released.
class Reports {
 public:
  void add(const std::string& url, const std::string& path, bool ok) {
    std::unique_lock<std::mutex> g(m_);
    list_.push_back({url, path, ok, std::this_thread::get_id()});
    changed_.notify_all();
    changed_.wait(g, [&] { return !hold_; });
  }
  void hold(bool h) {
    std::lock_guard<std::mutex> g(m_);
    hold_ = h;
    changed_.notify_all();
  }
  bool waitFor(size_t n, std::chrono::milliseconds t = 10s) {
    std::unique_lock<std::mutex> g(m_);
    return changed_.wait_for(g, t, [&] { return list_.size() >= n; });
  }
  std::vector<Report> list() {
    std::lock_guard<std::mutex> g(m_);
    return list_;
  }

 private:
  std::mutex m_;
  std::condition_variable changed_;
  std::vector<Report> list_;
  bool hold_ = false;
};

class Downloader : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    options_.folder = target_.path() + "/adtmp/AdResource/";
    options_.stallSeconds = 1;
    std::filesystem::create_directories(options_.folder);
  }
  DownloadManager::Reporter reporter() {
    return [this](const std::string& u, const std::string& p, bool ok) { reports_.add(u, p, ok); };
  }
  std::string local(const std::string& name) const { return options_.folder + name; }
  void serve(const std::string& name, const std::string& content) { writeFile(site_ / name, content); }

  lm::test::TempDir site_{"lm_media_site"};
  lm::test::TempDir target_{"lm_media_target"};
  lm::test::MediaServer server_{site_.path()};
  DownloadOptions options_;
  Reports reports_;
};

TEST_F(Downloader, AddressesInOrderOneWorkerOneReportEach) {
  serve("a.mp4", bytes(3000, 1));
  serve("b.mp4", bytes(200000, 2));
  serve("c.jpg", bytes(10, 3));
  DownloadManager m(options_, reporter());
  const std::vector<std::string> urls = {server_.url("delay-100/a.mp4"), server_.url("b.mp4"), server_.url("c.jpg")};
  for (const auto& u : urls) EXPECT_EQ(m.enqueue(u), 1);
  EXPECT_TRUE(m.startWorker());
  EXPECT_FALSE(m.startWorker());  // one worker at a time
  ASSERT_TRUE(reports_.waitFor(3));
  ASSERT_TRUE(m.waitIdle(5s));
  auto r = reports_.list();
  ASSERT_EQ(r.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(r[i].url, urls[i]);
    EXPECT_TRUE(r[i].ok);
    EXPECT_EQ(r[i].thread, r[0].thread);
  }
  EXPECT_EQ(r[0].path, local("a.mp4"));
  EXPECT_EQ(readFile(local("a.mp4")), bytes(3000, 1));
  EXPECT_EQ(readFile(local("b.mp4")), bytes(200000, 2));
  EXPECT_EQ(readFile(local("c.jpg")), bytes(10, 3));
  EXPECT_EQ(server_.requests(), (std::vector<std::string>{"/delay-100/a.mp4 - -", "/b.mp4 - -", "/c.jpg - -"}));
  EXPECT_FALSE(m.busy());
}

TEST_F(Downloader, RefusalsAtTheDoor) {
  DownloadManager m(options_, reporter());
  reports_.hold(true);
  EXPECT_EQ(m.enqueue(server_.url("first.mp4")), 1);
  EXPECT_TRUE(m.startWorker());
  ASSERT_TRUE(reports_.waitFor(1));  // the worker waits inside the first report
  EXPECT_EQ(m.enqueue(server_.url("first.mp4")), -2);  // pending until its report is done
  EXPECT_EQ(m.enqueue("ftp://h/a.mp4"), -1);
  EXPECT_EQ(m.enqueue("HTTP://h/a.mp4"), -1);  // case-sensitive
  EXPECT_EQ(m.enqueue("ftp://h/http.mp4"), 1);  // "http" anywhere
  for (int i = 2; i < 50; ++i) EXPECT_EQ(m.enqueue(server_.url("m" + std::to_string(i))), 1);
  EXPECT_EQ(m.queued(), 50u);
  EXPECT_EQ(m.enqueue(server_.url("the51st.mp4")), 0);
  EXPECT_EQ(m.enqueue("no scheme at all"), 0);  // the limit is tested first
  reports_.hold(false);
  ASSERT_TRUE(m.waitIdle(20s));
  EXPECT_EQ(reports_.list().size(), 50u);
  EXPECT_EQ(m.enqueue(server_.url("the51st.mp4")), 1);
  EXPECT_EQ(m.enqueue(server_.url("first.mp4")), 1);  // its result was reported
}

TEST_F(Downloader, ResumesFromTheStoredSizeWhileTheServerHasTheSameFile) {
  // The validator the resume sends: the ETag, or Last-Modified when there is no strong one.
  for (const std::string how : {"", "no-etag/", "weak-etag/"}) {
    SCOPED_TRACE(how);
    const std::string whole = bytes(5000, 7);
    serve("clip.mp4", whole);
    std::remove(local("clip.mp4").c_str());
    const std::string url = server_.url(how + "cut/clip.mp4");
    DownloadManager m(options_, nullptr);
    EXPECT_FALSE(m.download(url, local("clip.mp4")));  // half of it arrives, then the connection closes
    EXPECT_TRUE(holds(local("clip.mp4"), whole.substr(0, 2500)));
    EXPECT_TRUE(m.download(url, local("clip.mp4")));
    EXPECT_TRUE(holds(local("clip.mp4"), whole));
    const std::string resumed = server_.requests().back();
    EXPECT_EQ(resumed.rfind("/" + how + "cut/clip.mp4 bytes=2500- ", 0), 0u) << resumed;
    EXPECT_EQ(resumed.find("W/"), std::string::npos) << resumed;
    EXPECT_EQ(resumed.find("GMT") != std::string::npos, !how.empty()) << resumed;
    // Already complete: the server answers 416 with the same total.
    EXPECT_TRUE(m.download(url, local("clip.mp4")));
    EXPECT_EQ(server_.requests().back().rfind("/" + how + "cut/clip.mp4 bytes=5000- ", 0), 0u);
    EXPECT_TRUE(holds(local("clip.mp4"), whole));
    // A stored file longer than the server's is not complete: it goes, and the file is
    // fetched whole (here cut again).
    writeFile(local("clip.mp4"), whole + "tail");
    EXPECT_FALSE(m.download(url, local("clip.mp4")));
    EXPECT_TRUE(holds(local("clip.mp4"), whole.substr(0, 2500)));
  }
}

TEST_F(Downloader, APartialFileOfAnotherFileIsReplacedNotContinued) {
  std::filesystem::create_directories(site_ / "shop-a");
  std::filesystem::create_directories(site_ / "shop-b");
  const std::string oldFile = bytes(6000, 1), newFile = bytes(6000, 2);
  struct Case {
    const char* what;
    std::string first, second;  // addresses: the partial file's and the one that follows
    bool changeOnServer;
    bool fetchedAgain = false;  // the resume's answer is dropped and the file fetched whole
  } cases[] = {
      {"same name, other address", "cut/shop-a/clip.mp4", "shop-b/clip.mp4", false},
      {"file replaced on the server (ETag)", "cut/clip.mp4", "cut/clip.mp4", true},
      {"file replaced on the server (Last-Modified)", "no-etag/cut/clip.mp4", "no-etag/cut/clip.mp4", true},
      {"server ignores the range", "full/cut/clip.mp4", "full/cut/clip.mp4", false},
      // A server that ignores If-Range answers 206 from its new file: never spliced.
      {"206 with another ETag", "ignore-if-range/cut-once/clip.mp4", "ignore-if-range/cut-once/clip.mp4", true,
       true},
      {"206 with another Last-Modified", "no-etag/ignore-if-range/cut-once/clip.mp4",
       "no-etag/ignore-if-range/cut-once/clip.mp4", true, true},
      {"206 without validator", "bare206/ignore-if-range/cut-once/clip.mp4",
       "bare206/ignore-if-range/cut-once/clip.mp4", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* at : {"shop-a/clip.mp4", "clip.mp4"}) serve(at, oldFile);
    serve("shop-b/clip.mp4", newFile);
    std::remove(local("clip.mp4").c_str());
    DownloadManager m(options_, nullptr);
    EXPECT_FALSE(m.download(server_.url(c.first), local("clip.mp4")));
    ASSERT_TRUE(holds(local("clip.mp4"), oldFile.substr(0, 3000)));
    if (c.changeOnServer) {
      serve("clip.mp4", newFile);  // same size, a later time
      std::filesystem::last_write_time(site_ / "clip.mp4",
                                        std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
    }
    EXPECT_TRUE(m.download(server_.url(c.second), local("clip.mp4")));
    EXPECT_TRUE(holds(local("clip.mp4"), c.changeOnServer || c.first != c.second ? newFile : oldFile));
    if (c.fetchedAgain) {
      EXPECT_EQ(server_.requests().back(), "/" + c.second + " - -");
    }
  }
  // A whole file whose server file changed to one of the same size: a 416 naming another
  // ETag does not mean it is complete.
  serve("clip.mp4", oldFile);
  std::remove(local("clip.mp4").c_str());
  {
    DownloadManager m(options_, nullptr);
    const std::string url = server_.url("ignore-if-range/clip.mp4");
    EXPECT_TRUE(m.download(url, local("clip.mp4")));
    serve("clip.mp4", newFile);
    std::filesystem::last_write_time(site_ / "clip.mp4",
                                      std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
    EXPECT_TRUE(m.download(url, local("clip.mp4")));
    EXPECT_TRUE(holds(local("clip.mp4"), newFile));
    EXPECT_EQ(server_.requests().back(), "/ignore-if-range/clip.mp4 - -");
  }
  // A partial file that names no validator (an older version's, or written by hand, here
  // longer than the file) is fetched whole: no Range at all.
  serve("clip.mp4", newFile);
  writeFile(local("clip.mp4"), std::string(7000, 's'));
  DownloadManager m(options_, nullptr);
  EXPECT_TRUE(m.download(server_.url("clip.mp4"), local("clip.mp4")));
  EXPECT_EQ(server_.requests().back(), "/clip.mp4 - -");
  EXPECT_TRUE(holds(local("clip.mp4"), newFile));
  // So is one from a server that sends no validator (here it is cut again).
  std::remove(local("clip.mp4").c_str());
  EXPECT_FALSE(m.download(server_.url("no-validator/cut/clip.mp4"), local("clip.mp4")));
  EXPECT_FALSE(m.download(server_.url("no-validator/cut/clip.mp4"), local("clip.mp4")));
  EXPECT_EQ(server_.requests().back(), "/no-validator/cut/clip.mp4 - -");
}

TEST_F(Downloader, APartThatTheAnswerToItsResumeDoesNotContinueIsDroppedAndTheFileFetchedWhole) {
  // The first download leaves the old file's first half ("cut-once") or all of it; then the
  // server's file may change. The answer to the resume decides: the part continues, is
  // already the whole file, or goes, and the file is fetched whole at once, one request
  // without Range. Never a stale part kept, never a splice.
  const std::string oldFile = bytes(6000, 1);
  struct Case {
    const char* what;
    std::string words;     // media server behaviours
    size_t newSize;        // the server's file is replaced by one of this size; 0: unchanged
    bool sameSecond;       // the new file keeps the old one's time (Last-Modified cannot tell)
    bool fetchedWhole;     // a resume, then one request without Range
    bool wholeIsCut = false;  // that request is cut too: the new file's first half is kept
  } cases[] = {
      {"416 naming a smaller file, no validator", "bare416/ignore-if-range/cut-once/", 2000, false, true},
      {"416 naming a smaller file, the stored file whole", "bare416/ignore-if-range/", 4000, false, true},
      {"416 without Content-Range", "blank416/", 0, false, true},
      {"416 naming the stored size: complete", "bare416/", 0, false, false},
      {"416 naming the part's size, Last-Modified unchanged", "no-etag/cut-once/", 3000, true, true},
      {"206 naming another total, Last-Modified unchanged", "no-etag/cut-once/", 9000, true, true},
      {"206 starting before the stored size", "skew206/cut-once/", 0, false, true},
      {"200 to the Range", "full/cut-once/", 0, false, false},
      {"416 naming a smaller file, its whole fetch cut", "bare416/ignore-if-range/cut/", 2000, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "clip" + std::to_string(&c - cases) + ".mp4";
    const std::string url = server_.url(c.words + name);
    const bool partial = c.words.find("cut") != std::string::npos;
    serve(name, oldFile);
    DownloadManager m(options_, nullptr);
    EXPECT_EQ(m.download(url, local(name)), !partial);
    ASSERT_TRUE(holds(local(name), partial ? oldFile.substr(0, 3000) : oldFile));
    std::string now = oldFile;
    if (c.newSize) {
      const auto time = std::filesystem::last_write_time(site_ / name);
      now = bytes(c.newSize, 2);
      serve(name, now);
      std::filesystem::last_write_time(site_ / name, c.sameSecond ? time : time + std::chrono::hours(1));
    }
    const size_t before = server_.requests().size();
    EXPECT_EQ(m.download(url, local(name)), !c.wholeIsCut);
    EXPECT_TRUE(holds(local(name), c.wholeIsCut ? now.substr(0, now.size() / 2) : now));
    const auto all = server_.requests();
    std::vector<std::string> asked(all.begin() + static_cast<long>(before), all.end());
    EXPECT_EQ(asked.size(), c.fetchedWhole ? 2u : 1u);
    asked.resize(2);
    EXPECT_EQ(asked[0].rfind("/" + c.words + name + " bytes=" + (partial ? "3000" : "6000") + "- ", 0), 0u)
        << asked[0];
    EXPECT_EQ(asked[1], c.fetchedWhole ? "/" + c.words + name + " - -" : "");
    if (c.wholeIsCut) {  // the next attempt continues the new file
      EXPECT_TRUE(m.download(url, local(name)));
      EXPECT_TRUE(holds(local(name), now));
    }
    // Asked again, the file is found complete.
    EXPECT_TRUE(m.download(url, local(name)));
    EXPECT_TRUE(holds(local(name), now));
  }
}

TEST_F(Downloader, NeverWritesThroughALink) {
  lm::test::TempDir elsewhere{"lm_media_victim"};
  const std::string whole = bytes(4000, 3);
  serve("clip.mp4", whole);
  const auto symbolic = [](const std::string& v, const std::string& n) { return symlink(v.c_str(), n.c_str()); };
  const auto hard = [](const std::string& v, const std::string& n) { return link(v.c_str(), n.c_str()); };
  struct Case {
    const char* what;
    std::function<int(const std::string& victim, const std::string& name)> plant;
    bool victimExists;
  } cases[] = {{"link to a file", symbolic, true}, {"dangling link", symbolic, false}, {"hard link", hard, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string victim = elsewhere / "victim";
    std::remove(victim.c_str());
    std::remove(local("clip.mp4").c_str());
    if (c.victimExists) writeFile(victim, "the victim's bytes");
    ASSERT_EQ(c.plant(victim, local("clip.mp4")), 0);
    DownloadManager m(options_, nullptr);
    // The link is replaced by a file of its own, downloaded whole.
    EXPECT_TRUE(m.download(server_.url("clip.mp4"), local("clip.mp4")));
    struct stat st {};
    ASSERT_EQ(lstat(local("clip.mp4").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_TRUE(holds(local("clip.mp4"), whole));
    EXPECT_EQ(server_.requests().back(), "/clip.mp4 - -");
    EXPECT_EQ(lm::test::fileExists(victim), c.victimExists);
    EXPECT_TRUE(holds(victim, c.victimExists ? "the victim's bytes" : ""));
  }
  // A FIFO under the name is neither opened nor written.
  std::remove(local("clip.mp4").c_str());
  ASSERT_EQ(mkfifo(local("clip.mp4").c_str(), 0600), 0);
  DownloadManager m(options_, nullptr);
  EXPECT_FALSE(m.download(server_.url("clip.mp4"), local("clip.mp4")));
}

TEST_F(Downloader, TooLargeOrNoRoomGivesUpAndRemovesTheFile) {
  options_.maxFileBytes = 1 << 20;
  serve("big.mp4", bytes((1 << 20) + 1, 6));
  DownloadManager m(options_, nullptr);
  const auto start = std::chrono::steady_clock::now();
  // A body without end, and a file that declares itself larger than the limit.
  for (const char* at : {"endless/big.mp4", "big.mp4"}) {
    EXPECT_FALSE(m.download(server_.url(at), local("big.mp4"))) << at;
    EXPECT_FALSE(lm::test::fileExists(local("big.mp4"))) << at;
  }
  // A partial file made under a higher limit, resumed under this one.
  DownloadOptions higher = options_;
  higher.maxFileBytes = 2 << 20;
  EXPECT_FALSE(DownloadManager(higher, nullptr).download(server_.url("cut/big.mp4"), local("big.mp4")));
  EXPECT_TRUE(lm::test::fileExists(local("big.mp4")));
  EXPECT_FALSE(m.download(server_.url("cut/big.mp4"), local("big.mp4")));
  EXPECT_FALSE(lm::test::fileExists(local("big.mp4")));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);

  // No room left: a file system of 256 KiB in a mount namespace of this thread alone.
  std::string skipped;
  std::thread([&] {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", options_.folder.c_str(), "tmpfs", 0, "size=256k") != 0) {
      skipped = std::string("no tmpfs of our own: ") + std::strerror(errno);
      return;
    }
    options_.maxFileBytes = 2048LL << 20;
    DownloadManager full(options_, nullptr);
    serve("clip.mp4", bytes(1 << 20, 8));
    EXPECT_FALSE(full.download(server_.url("clip.mp4"), local("clip.mp4")));
    EXPECT_FALSE(lm::test::fileExists(local("clip.mp4")));
    EXPECT_FALSE(full.download(server_.url("endless/clip.mp4"), local("clip.mp4")));
    EXPECT_FALSE(lm::test::fileExists(local("clip.mp4")));
    serve("small.mp4", bytes(100000, 9));  // the room is there again
    EXPECT_TRUE(full.download(server_.url("small.mp4"), local("small.mp4")));
  }).join();
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

TEST_F(Downloader, OnlyAWholeFileStillInPlaceIsSuccess) {
  const std::string whole = bytes(3000, 5);
  serve("clip.mp4", whole);
  DownloadManager m(options_, nullptr);
  // 206 "bytes 0-99/3000" to a request without Range: the 100 bytes stay for a resume.
  EXPECT_FALSE(m.download(server_.url("short206/clip.mp4"), local("clip.mp4")));
  EXPECT_TRUE(holds(local("clip.mp4"), whole.substr(0, 100)));
  EXPECT_FALSE(m.download(server_.url("short206/clip.mp4"), local("clip.mp4")));  // 0-99 again: not its rest
  EXPECT_TRUE(holds(local("clip.mp4"), whole.substr(0, 100)));
  std::remove(local("clip.mp4").c_str());

  // The file deleted, or another put in its place, while the answer is on its way.
  for (bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replaced" : "deleted");
    const size_t before = server_.requests().size();
    auto result = std::async(std::launch::async,
                             [&] { return m.download(server_.url("delay-600/clip.mp4"), local("clip.mp4")); });
    ASSERT_TRUE(lm::test::waitUntil([&] { return server_.requests().size() > before; }, 10s));
    ASSERT_TRUE(lm::test::fileExists(local("clip.mp4")));
    std::remove(local("clip.mp4").c_str());
    if (replace) writeFile(local("clip.mp4"), "another file");
    EXPECT_FALSE(result.get());
    EXPECT_TRUE(holds(local("clip.mp4"), replace ? "another file" : ""));
    EXPECT_EQ(lm::test::fileExists(local("clip.mp4")), replace);
    std::remove(local("clip.mp4").c_str());
  }
}

TEST_F(Downloader, AHugeStallLimitMeansNoLimit) {
  // Centuries: not an overflow that fails every download at once.
  options_.stallSeconds = 9999999999L;
  serve("clip.mp4", bytes(100, 4));
  DownloadManager m(options_, nullptr);
  EXPECT_TRUE(m.download(server_.url("clip.mp4"), local("clip.mp4")));
  EXPECT_TRUE(holds(local("clip.mp4"), bytes(100, 4)));
}

TEST_F(Downloader, ErrorStatusFailsAtOnceAndItsBodyNeverEntersTheFile) {
  // The stall guard never fires on a body that keeps coming: the status alone ends it.
  options_.stallSeconds = 60;
  DownloadManager m(options_, nullptr);
  for (const char* path : {"missing.mp4", "status-500/clip.mp4", "status-302/clip.mp4", "endless/status-404/clip.mp4",
                           "endless/status-503/clip.mp4", "endless/status-302/clip.mp4"}) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(m.download(server_.url(path), local("clip.mp4"))) << path;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, 2s) << path << ": " << took.count() << " s";
    EXPECT_FALSE(lm::test::fileExists(local("clip.mp4"))) << path;  // no empty file left either
  }
  for (const char* path : {"status-503/part.mp4", "endless/status-404/part.mp4"}) {
    writeFile(local("part.mp4"), "partial");
    EXPECT_FALSE(m.download(server_.url(path), local("part.mp4"))) << path;
    EXPECT_EQ(readFile(local("part.mp4")), "partial") << path;
  }
}

TEST_F(Downloader, ATransferThatStopsDeliveringIsGivenUpKeepingWhatArrived) {
  // Half the file, then silence for longer than the 1 s stall time; or one byte every
  // 300 ms, never silent that long but far below 1 KB/s over it.
  const std::string whole = bytes(200, 4);
  serve("clip.mp4", whole);
  for (const std::string how : {"stall", "drip-300"}) {
    SCOPED_TRACE(how);
    std::remove(local("clip.mp4").c_str());
    DownloadManager m(options_, nullptr);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(m.download(server_.url(how + "/clip.mp4"), local("clip.mp4")));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    const std::string kept = readFile(local("clip.mp4"));  // resumed next time
    EXPECT_EQ(kept, whole.substr(0, how == "stall" ? 100 : kept.size()));
    EXPECT_FALSE(kept.empty());
  }
}

TEST_F(Downloader, ConnectionRefusedAndOtherSchemesFail) {
  DownloadManager m(options_, nullptr);
  EXPECT_FALSE(m.download("http://127.0.0.1:1/a.mp4", local("a.mp4")));
  writeFile(site_ / "secret", "x");
  EXPECT_FALSE(m.download("file://" + site_.path() + "/secret?http", local("secret")));
  EXPECT_FALSE(lm::test::fileExists(local("secret")));
}

TEST_F(Downloader, TlsCertificateIsVerified) {
  updtest::TempDir certs;
  updtest::TestCertificate cert = updtest::makeCertificate(certs.path());
  serve("tls.mp4", bytes(2000, 5));
  lm::test::MediaServer tls(site_.path(), cert.cert, cert.key);
  ASSERT_TRUE(tls.ok());
  {
    DownloadManager m(options_, nullptr);  // the system's store does not know it
    EXPECT_FALSE(m.download(tls.url("tls.mp4"), local("tls.mp4")));
    EXPECT_FALSE(lm::test::fileExists(local("tls.mp4")));
  }
  options_.caFile = cert.cert;
  DownloadManager m(options_, nullptr);
  EXPECT_TRUE(m.download(tls.url("tls.mp4"), local("tls.mp4")));
  EXPECT_EQ(readFile(local("tls.mp4")), bytes(2000, 5));
}

TEST_F(Downloader, LocalPathIsTheTextAfterTheLastSeparator) {
  DownloadManager m(options_, nullptr);
  const std::string f = options_.folder;
  EXPECT_EQ(m.makeLocalPath("http://h/media/intro.mp4"), f + "intro.mp4");
  EXPECT_EQ(m.makeLocalPath("http://h/a.mp4?v=2&x=%20"), f + "a.mp4?v=2&x=%20");
  EXPECT_EQ(m.makeLocalPath("http://h/x\\..\\..\\evil.mp4"), f + "evil.mp4");
  EXPECT_EQ(m.makeLocalPath("httpfile"), f + "httpfile");
  EXPECT_EQ(m.makeLocalPath("http://h/dir/"), f);
  // A query stays part of the file name, which Linux accepts.
  serve("q.mp4", "query");
  EXPECT_TRUE(m.download(server_.url("q.mp4?v=2"), m.makeLocalPath(server_.url("q.mp4?v=2"))));
  EXPECT_EQ(readFile(f + "q.mp4?v=2"), "query");
  // A name that is a folder cannot be written.
  EXPECT_FALSE(m.download(server_.url("dir/"), m.makeLocalPath(server_.url("dir/"))));
}

TEST(DownloadResponse, OriginRecordOfAStoredFile) {
  const struct {
    std::string record;
    bool ok;
    std::string validator;
    long long total;
  } cases[] = {
      {"k \"e\"\t6000", true, "\"e\"", 6000},
      {"k Thu, 17 Dec 2026 10:00:00 GMT", true, "Thu, 17 Dec 2026 10:00:00 GMT", -1},  // written without a total
      {"k \"e\"\t", false, "", -1},
      {"k \"e\"\t-1", false, "", -1},
      {"k \"e\"\t+5", false, "", -1},
      {"k \"e\"\t12x", false, "", -1},
      {"k \"e\"\t99999999999999999999", false, "", -1},
      {"k \"e\tf\"\t5", false, "", -1},
      {" \"e\"", false, "", -1},
      {"k ", false, "", -1},
      {"k", false, "", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    StoredOrigin o;
    ASSERT_EQ(readOriginRecord(c.record, o), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(o.addressKey, "k");
    EXPECT_EQ(o.validator, c.validator);
    EXPECT_EQ(o.total, c.total);
    EXPECT_EQ(originRecord(o), c.record);
  }
}

TEST(DisplayScriptFunctions, DeleteResource) {
  lm::test::TempDir dir;
  auto call = [](std::vector<ScriptValue> args) {
    ScriptValue ret;
    EXPECT_TRUE(jsDeleteResource(args, ret));
    return ret;
  };
  writeFile(dir / "a.mp4", "x");
  EXPECT_EQ(call({ScriptValue::ofString(dir / "a.mp4")}), ScriptValue::ofBool(true));
  EXPECT_FALSE(lm::test::fileExists(dir / "a.mp4"));
  EXPECT_EQ(call({ScriptValue::ofString(dir / "a.mp4")}), ScriptValue::ofBool(true));  // nothing there
  EXPECT_EQ(call({ScriptValue::ofString(dir.path())}), ScriptValue::ofBool(false));     // a folder
  EXPECT_TRUE(lm::test::fileExists(dir.path()));
  writeFile(dir / "held.mp4", "x");
  int fd = open((dir / "held.mp4").c_str(), O_RDONLY);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  EXPECT_EQ(call({ScriptValue::ofString(dir / "held.mp4")}), ScriptValue::ofBool(false));
  close(fd);
  EXPECT_EQ(call({ScriptValue::ofString(dir / "held.mp4")}), ScriptValue::ofBool(true));
  EXPECT_EQ(call({}), ScriptValue::ofString(" param is wrong!"));
  EXPECT_EQ(call({ScriptValue::ofNumber(1)}), ScriptValue::ofString(" param is wrong!"));
  // A NUL would cut the path to another file's: refused, nothing removed.
  writeFile(dir / "kept.mp4", "x");
  EXPECT_EQ(call({ScriptValue::ofString(dir / "kept.mp4" + std::string("\0.bak", 5))}), ScriptValue::ofBool(false));
  EXPECT_TRUE(lm::test::fileExists(dir / "kept.mp4"));
}

TEST(DisplayScriptFunctions, DownloadResourceArguments) {
  ScriptValue ret;
  EXPECT_TRUE(jsDownloadResource({ScriptValue::ofNumber(3)}, ret));
  EXPECT_EQ(ret, ScriptValue::ofString(" param is wrong!"));
  EXPECT_TRUE(jsDownloadResource({}, ret));
  EXPECT_EQ(ret, ScriptValue::ofString(" param is wrong!"));
  EXPECT_TRUE(jsDownloadResource({ScriptValue::ofString("ftp://h/a.mp4")}, ret));
  EXPECT_EQ(ret, ScriptValue::ofNumber(-1));
  EXPECT_TRUE(jsDownloadResource({ScriptValue::ofString(std::string("http://h/a.mp4\0/../../b", 24))}, ret));
  EXPECT_EQ(ret, ScriptValue::ofString(" param is wrong!"));
  const auto& declared = displayDeclaredFunctions();
  ASSERT_EQ(declared.size(), 5u);
  EXPECT_EQ(declared[3].name, "downloadResource");
  EXPECT_EQ(declared[3].params, std::vector<std::string>{"url"});
  EXPECT_EQ(declared[4].params, std::vector<std::string>{"filepath"});
}

}  // namespace
}  // namespace lm::display
