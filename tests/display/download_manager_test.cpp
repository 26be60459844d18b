// The media downloader against the test media server on 127.0.0.1.
#include "display/download_manager.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "display/display_script_functions.h"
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
  EXPECT_EQ(server_.requests(), (std::vector<std::string>{"/delay-100/a.mp4 -", "/b.mp4 -", "/c.jpg -"}));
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

TEST_F(Downloader, ResumesFromTheStoredSize) {
  const std::string whole = bytes(5000, 7);
  serve("clip.mp4", whole);
  writeFile(local("clip.mp4"), whole.substr(0, 1000));
  DownloadManager m(options_, nullptr);
  EXPECT_TRUE(m.download(server_.url("clip.mp4"), local("clip.mp4")));
  EXPECT_EQ(readFile(local("clip.mp4")), whole);
  EXPECT_EQ(server_.requests().back(), "/clip.mp4 bytes=1000-");
  // Already complete: the server answers 416 with the same total.
  EXPECT_TRUE(m.download(server_.url("clip.mp4"), local("clip.mp4")));
  EXPECT_EQ(server_.requests().back(), "/clip.mp4 bytes=5000-");
  EXPECT_EQ(readFile(local("clip.mp4")), whole);
  // A stored file longer than the server's is not complete.
  writeFile(local("clip.mp4"), whole + "tail");
  EXPECT_FALSE(m.download(server_.url("clip.mp4"), local("clip.mp4")));
}

TEST_F(Downloader, WholeFileAnswerToAResumeReplacesThePartialFile) {
  const std::string whole = bytes(4000, 9);
  serve("clip.mp4", whole);
  writeFile(local("clip.mp4"), "stale bytes from an older version");
  DownloadManager m(options_, nullptr);
  EXPECT_TRUE(m.download(server_.url("full/clip.mp4"), local("clip.mp4")));
  EXPECT_EQ(server_.requests().back(), "/full/clip.mp4 bytes=33-");
  EXPECT_EQ(readFile(local("clip.mp4")), whole);
}

TEST_F(Downloader, ErrorStatusFailsAndItsBodyNeverEntersTheFile) {
  DownloadManager m(options_, nullptr);
  for (const char* path : {"missing.mp4", "status-500/clip.mp4", "status-302/clip.mp4"}) {
    EXPECT_FALSE(m.download(server_.url(path), local("clip.mp4"))) << path;
    EXPECT_FALSE(lm::test::fileExists(local("clip.mp4"))) << path;  // no empty file left either
  }
  writeFile(local("part.mp4"), "partial");
  EXPECT_FALSE(m.download(server_.url("status-503/part.mp4"), local("part.mp4")));
  EXPECT_EQ(readFile(local("part.mp4")), "partial");
}

TEST_F(Downloader, StalledTransferIsGivenUpKeepingWhatArrived) {
  serve("big.mp4", bytes(100000, 4));
  DownloadManager m(options_, nullptr);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(m.download(server_.url("stall/big.mp4"), local("big.mp4")));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(readFile(local("big.mp4")), bytes(50000, 4));  // resumed next time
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
}

TEST(DisplayScriptFunctions, DownloadResourceArguments) {
  ScriptValue ret;
  EXPECT_TRUE(jsDownloadResource({ScriptValue::ofNumber(3)}, ret));
  EXPECT_EQ(ret, ScriptValue::ofString(" param is wrong!"));
  EXPECT_TRUE(jsDownloadResource({}, ret));
  EXPECT_EQ(ret, ScriptValue::ofString(" param is wrong!"));
  EXPECT_TRUE(jsDownloadResource({ScriptValue::ofString("ftp://h/a.mp4")}, ret));
  EXPECT_EQ(ret, ScriptValue::ofNumber(-1));
  const auto& declared = displayDeclaredFunctions();
  ASSERT_EQ(declared.size(), 5u);
  EXPECT_EQ(declared[3].name, "downloadResource");
  EXPECT_EQ(declared[3].params, std::vector<std::string>{"url"});
  EXPECT_EQ(declared[4].params, std::vector<std::string>{"filepath"});
}

}  // namespace
}  // namespace lm::display
