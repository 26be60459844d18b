// The back office's client handler and window commands with real pages: the close
// sequence, the context menu, downloads, chat links and starting the cashier.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "desk_fixture.h"

namespace lm::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

int countReports(PageServer& server, const std::string& prefix) {
  int n = 0;
  for (const auto& r : server.reports())
    if (r.rfind(prefix, 0) == 0) ++n;
  return n;
}

TEST_F(DeskTest, CloseAsksThePageAndQuitEndsAnyway) {
  server_.setPage("/next", "");
  Process& p = startOnPage("/unload.html", testPage("<p style='height:2000px'>unload</p>", std::string(kRemoteScript) + R"JS(
    window.addEventListener('beforeunload', function(e) { e.preventDefault(); e.returnValue = 'stay'; return 'stay'; });
    document.addEventListener('click', function() { report('clicked'); }, {once: true});
  )JS"));
  window_ = waitForWindow(p);
  ASSERT_NE(window_, 0u) << p.stderrText();
  ASSERT_FALSE(server_.waitForReport("ready", 20s).empty());
  // WebKit asks before unloading only a page the user has interacted with: the close comes
  // once the page has seen the click.
  ASSERT_TRUE(xdotool({"mousemove", "400", "400", "click", "1"}));
  ASSERT_FALSE(server_.waitForReport("clicked", 20s).empty());
  // The window manager's close (Alt+F4) asks the page; the page refuses, the window stays.
  ASSERT_TRUE(xdotool({"windowactivate", "--sync", std::to_string(window_)}));
  ASSERT_TRUE(xdotool({"key", "alt+F4"}));
  EXPECT_EQ(p.wait(1500ms), -1) << "the window closed although the page refused";
  EXPECT_TRUE(x_.viewable(window_));
  ASSERT_TRUE(xdotool({"key", "Escape"}));  // the confirmation answered "stay"
  // "Window.Close" asks again.
  server_.setPage("/next", "1#Window.Close");
  EXPECT_EQ(p.wait(1500ms), -1) << "the window closed although the page refused";
  EXPECT_TRUE(x_.viewable(window_));
  ASSERT_TRUE(xdotool({"key", "Escape"}));
  ASSERT_FALSE(server_.waitForReport("done|1|", 10s).empty());
  // "Window.Quit" ends at once, without asking.
  server_.setPage("/next", "2#Window.Quit");
  EXPECT_EQ(p.wait(10s), 0) << p.stderrText();
}

// A page without objection closes on the window manager's close and on "Window.Close".
TEST_F(DeskTest, CloseEndsWithZeroWhenThePageAgrees) {
  for (const bool windowManager : {true, false}) {
    SCOPED_TRACE(windowManager ? "Alt+F4" : "Window.Close");
    Process& p = startRemote();
    if (windowManager) {
      ASSERT_TRUE(xdotool({"windowactivate", "--sync", std::to_string(window_)}));
      ASSERT_TRUE(xdotool({"key", "alt+F4"}));
    } else {
      server_.setPage("/next", "1#Window.Close");
    }
    EXPECT_EQ(p.wait(10s), 0) << p.stderrText();
  }
}

// Right click in the page; returns the menu's rectangle (empty when none opened). A menu
// is mapped before GTK gives it its size: the tallest rectangle counts once it has held
// still for 200 ms.
X11Probe::Rect openMenu(DeskTest& t, X11Probe& x, int before) {
  (void)t;
  X11Probe::Rect menu{0, 0, 0, 0};
  auto stillSince = std::chrono::steady_clock::now();
  waitUntil(
      [&] {
        auto rects = x.overrideRedirectRects();
        if (static_cast<int>(rects.size()) <= before) return false;
        X11Probe::Rect tallest{0, 0, 0, 0};
        for (const auto& r : rects)
          if (r.height > tallest.height) tallest = r;
        const auto now = std::chrono::steady_clock::now();
        if (tallest.height != menu.height || tallest.width != menu.width) {
          menu = tallest;
          stillSince = now;
          return false;
        }
        return now - stillSince >= 200ms;
      },
      3s);
  return menu;
}

TEST_F(DeskTest, ContextMenuHoldsOnlyRefreshWithoutDebug) {
  Process& p = startOnPage("/menu.html", testPage("<p>menu</p>", "report('loaded|');"));
  ASSERT_NE(waitForWindow(p), 0u) << p.stderrText();
  ASSERT_FALSE(server_.waitForReport("loaded|", 20s).empty());
  int before = x_.overrideRedirectCount();
  ASSERT_TRUE(xdotool({"mousemove", "700", "600", "click", "3"}));
  auto menu = openMenu(*this, x_, before);
  ASSERT_GT(menu.height, 0) << "no menu";
  EXPECT_LT(menu.height, 60) << "more than one item";
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(xdotool({"key", "Down", "Return"}));  // 刷新
  EXPECT_TRUE(waitUntil([&] { return countReports(server_, "loaded|") == 2; }, 10s));
}

// "刷新" on a local page that holds an http frame loads the page again (without the frame
// until its script adds it) and the page reads its own local file again.
TEST_F(DeskTest, RefreshReloadsALocalPageThatHoldsAnHttpFrame) {
  server_.setPage("/frame.html", testPage("", "report('frame|up');"));
  TempDir files{"lmfiles"};
  ASSERT_TRUE(writeFile(files / "secret.txt", "secret-42"));
  const std::string page = files / "own.html";
  ASSERT_TRUE(writeFile(page, "<html><body><p>own</p><script>var t, r = new XMLHttpRequest();"
                              "try { r.open('GET', 'file://" + (files / "secret.txt") + "', false); r.send();"
                              "  t = r.responseText === 'secret-42' ? 'read' : 'no'; } catch (e) { t = 'threw'; }"
                              "var x = new XMLHttpRequest(); x.open('POST', '" + server_.url("/report") +
                              "', false); x.send('own|' + t);"
                              "var f = document.createElement('iframe'); f.src = '" + server_.url("/frame.html") +
                              "'; document.body.appendChild(f);</script></body></html>"));
  Process& p = start({"--url=file://" + page});
  ASSERT_NE(waitForWindow(p), 0u) << p.stderrText();
  ASSERT_EQ(server_.waitForReport("own|", 20s), "own|read") << p.stderrText();
  ASSERT_FALSE(server_.waitForReport("frame|up", 20s).empty()) << p.stderrText();
  int before = x_.overrideRedirectCount();
  ASSERT_TRUE(xdotool({"mousemove", "700", "600", "click", "3"}));
  auto menu = openMenu(*this, x_, before);
  ASSERT_GT(menu.height, 0) << "no menu";
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(xdotool({"key", "Down", "Return"}));  // 刷新
  EXPECT_TRUE(waitUntil([&] { return countReports(server_, "own|") == 2; }, 10s)) << p.stderrText();
  EXPECT_EQ(countReports(server_, "own|read"), 2) << p.stderrText();
}

// A local page whose http frame gives it another address (with markup in its fragment, which
// the page shows) crashes four times in a row: the page that says it has stopped, and "刷新"
// on it, load the page's own address, never the frame's, and the markup never runs.
TEST_F(DeskTest, RefreshAfterTheCrashLoopPageLoadsThePagesOwnAddress) {
  TempDir files{"lmfiles"};
  const std::string secret = "file://" + (files / "secret.txt");
  ASSERT_TRUE(writeFile(files / "secret.txt", "secret-42"));
  const std::string read = "function seen() { try { var r = new XMLHttpRequest(); r.open('GET', '" + secret +
                           "', false); r.send(); return r.responseText === 'secret-42' ? 'read' : 'no'; }"
                           " catch (e) { return 'threw'; } }"
                           "function report(t) { var x = new XMLHttpRequest(); x.open('POST', '" +
                           server_.url("/report") + "', false); x.send(t); }";
  server_.setPage("/rewriter.html", testPage("", R"JS(
    var P = encodeURIComponent('<img src=x onerror="report(\'planted|\' + seen())">');
    parent.history.replaceState(null, '', '?t=1#' + P);
    report('framed|');
  )JS"));
  const std::string page = files / "own.html";
  ASSERT_TRUE(writeFile(page, "<html><body><p>own</p><script>" + read +
                                  "document.body.insertAdjacentHTML('beforeend', "
                                  "decodeURIComponent(location.hash.slice(1)));"
                                  "report('own|' + seen() + '|' + location.search);"
                                  "var f = document.createElement('iframe'); f.src = '" +
                                  server_.url("/rewriter.html") + "'; document.body.appendChild(f);"
                                  "</script></body></html>"));
  Process& p = start({"--url=file://" + page});
  ASSERT_NE(waitForWindow(p), 0u) << p.stderrText();
  for (int crash = 1; crash <= 4; ++crash) {
    SCOPED_TRACE(crash);
    ASSERT_TRUE(waitUntil([&] { return countReports(server_, "framed|") >= crash; }, 30s)) << p.stderrText();
    for (pid_t web : webProcesses(p.pid())) kill(web, SIGSEGV);
    if (crash < 4) {
      ASSERT_TRUE(waitUntil([&] { return countReports(server_, "own|") > crash; }, 30s)) << p.stderrText();
    }
  }
  ASSERT_TRUE(waitUntil([&] { return p.stderrText().find("not reloading") != std::string::npos; }, 30s))
      << p.stderrText();
  const std::string err = p.stderrText();
  const std::string stopped = err.substr(err.find("not reloading"));
  EXPECT_EQ(stopped.find("?t=1"), std::string::npos) << stopped;
  std::this_thread::sleep_for(500ms);  // the stopped page is shown
  int before = x_.overrideRedirectCount();
  ASSERT_TRUE(xdotool({"mousemove", "700", "600", "click", "3"}));
  ASSERT_GT(openMenu(*this, x_, before).height, 0) << "no menu";
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(xdotool({"key", "Down", "Return"}));  // 刷新
  EXPECT_TRUE(waitUntil([&] { return countReports(server_, "own|") == 5; }, 30s)) << p.stderrText();
  std::this_thread::sleep_for(1s);  // the markup's read, had it been shown
  EXPECT_EQ(countReports(server_, "own|read|"), 5) << p.stderrText();
  EXPECT_EQ(countReports(server_, "own|read|?"), 0) << p.stderrText();
  EXPECT_EQ(countReports(server_, "planted|"), 0) << p.stderrText();
}

TEST_F(DeskTest, DebugMenuHasDevToolsItemsThenRefresh) {
  Process& p = startRemote({"-debug"});
  auto menu = [&](const std::vector<std::string>& keys) {
    int before = x_.overrideRedirectCount();
    // Right of and below where the inspector's window opens.
    EXPECT_TRUE(xdotool({"mousemove", "1500", "900", "click", "3"}));
    auto rect = openMenu(*this, x_, before);
    EXPECT_GT(rect.height, 100) << "WebKit's and the DevTools items";
    std::this_thread::sleep_for(300ms);
    std::vector<std::string> args = {"key"};
    args.insert(args.end(), keys.begin(), keys.end());
    EXPECT_TRUE(xdotool(args));
  };
  auto inspectorOpen = [&] {
    for (unsigned long w : x_.findByPid(p.pid()))
      if (x_.title(w) == "Web Inspector" && x_.viewable(w)) return true;
    return false;
  };
  // From the end: 刷新, Inspect Element, Close DevTools, Show DevTools.
  menu({"Up", "Return"});
  EXPECT_FALSE(server_.waitForReport("ready", 10s).empty());
  EXPECT_TRUE(waitUntil([&] { return countReports(server_, "ready") == 2; }, 10s)) << "no reload";
  menu({"Up", "Up", "Up", "Up", "Return"});
  ASSERT_TRUE(waitUntil(inspectorOpen, 15s)) << p.stderrText();
  menu({"Up", "Up", "Up", "Return"});
  ASSERT_TRUE(waitUntil([&] { return !inspectorOpen(); }, 10s));
  menu({"Up", "Up", "Return"});
  ASSERT_TRUE(waitUntil(inspectorOpen, 15s));
  server_.setPage("/next", "99#Window.Quit");
  EXPECT_EQ(p.wait(10s), 0) << p.stderrText();
}

// Downloads: the save dialog proposes the documents folder and the suggested name.
class DeskDownloadTest : public DeskTest {
 protected:
  void SetUp() override {
    DeskTest::SetUp();
    fs::create_directories(home_ / "config");
    docs_ = home_ / "文档";  // created by the program
    writeFile(home_ / "config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"" + docs_ + "\"\n");
    env_ = {{"HOME", home_.path()}, {"XDG_CONFIG_HOME", home_ / "config"}};
    server_.setPage("/report.csv", "品名,数量\n苹果,3\n", "text/csv",
                    "Content-Disposition: attachment; filename*=UTF-8''%E6%97%A5%E6%8A%A5.csv\r\n");
  }
  // Starts the download (by the script given, else by going to the address) and answers
  // the dialog with the keys (none: the dialog stays open, active).
  void download(Process& p, const std::string& key, const std::string& address = "/report.csv",
                const std::string& how = "") {
    script(how.empty() ? "location.href = '" + address + "';" : how);
    Window dialog = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
          for (Window w : x_.findByPid(p.pid()))
            if (x_.title(w) == "保存文件" && x_.viewable(w)) dialog = w;
          return dialog != 0;
        },
        10s))
        << p.stderrText();
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(xdotool({"windowactivate", "--sync", std::to_string(dialog)}));
    if (!key.empty()) {
      ASSERT_TRUE(xdotool({"key", key}));
    }
  }
  const std::string alertHook = "js:window.alert = function(m) { report('alert|' + m); };";
  // The program on the remote page, whose alerts the page reports as "alert|<text>".
  Process& startReportingAlerts() {
    Process& p = startRemote();
    server_.setPage("/next", "1#" + alertHook);
    std::this_thread::sleep_for(300ms);
    return p;
  }

  TempDir home_{"desk-home"};
  std::string docs_;
};

TEST_F(DeskDownloadTest, SavedWhereTheDialogProposesThenTheAlert) {
  Process& p = startReportingAlerts();
  download(p, "Return");
  EXPECT_EQ(server_.waitForReport("alert|", 15s), "alert|下载成功") << p.stderrText();
  EXPECT_EQ(readFile(docs_ + "/日报.csv"), "品名,数量\n苹果,3\n");
}

TEST_F(DeskDownloadTest, CancelledDownloadShowsNothing) {
  Process& p = startReportingAlerts();
  download(p, "Escape");
  EXPECT_EQ(server_.waitForReport("alert|", 2s), "");
  EXPECT_FALSE(fileExists(docs_ + "/日报.csv"));
  EXPECT_TRUE(p.running());
}

// window.open() of an attachment: the popup closes once the download has started, the
// opener gets the alert, and closing the main window ends the program.
TEST_F(DeskDownloadTest, PopupOfAnAttachmentClosesAndTheOpenerIsTold) {
  Process& p = startReportingAlerts();
  download(p, "Return", "", "window.open('/report.csv');");
  EXPECT_EQ(server_.waitForReport("alert|", 15s), "alert|下载成功") << p.stderrText();
  EXPECT_EQ(readFile(docs_ + "/日报.csv"), "品名,数量\n苹果,3\n");
  ASSERT_TRUE(command("Window.Close"));
  EXPECT_EQ(p.wait(10s), 0) << p.stderrText();
}

// "Window.Close" while the save dialog is open takes effect when the dialog ends.
TEST_F(DeskDownloadTest, CloseDuringTheSaveDialogTakesEffectAfterIt) {
  Process& p = startRemote();
  download(p, "", "/report.csv");
  ASSERT_TRUE(command("Window.Close"));
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(p.running());
  ASSERT_TRUE(xdotool({"key", "Escape"}));
  EXPECT_EQ(p.wait(10s), 0) << p.stderrText();
}

// A server of downloads on 127.0.0.1 that prints "<method> <path>" for each request it
// gets. Chunked unless said otherwise, with the name the path ends in:
//   /whole.bin    1 MiB in 64 KiB chunks and the last chunk;
//   /cut.bin      the same chunks of a larger file, then the connection closes inside
//                 a chunk;
//   /short.bin    1 MiB of a declared 10 MiB, then closes (GET or POST);
//   /gzcut.bin    a gzip-coded body that stops inside a chunk;
//   /once.csv     a one-time export: its first request gets the export, every later one
//                 a redirect to an "expired" page;
//   /first.bin, /second.bin  both named same.bin, 1 MiB of 'a' and of 'b': the first
//                 sends half, then the rest once release() has been called;
//   /endless.bin  a chunk every 100 ms for a minute.
class DownloadServer {
 public:
  explicit DownloadServer(const TempDir& dir) : release_(dir / "release") {
    const std::string script = dir / "downloads.py";
    writeFile(script, R"PY(
import gzip, os, socket, sys, threading, time
s = socket.socket()
s.bind(('127.0.0.1', 0))
s.listen(8)
print(s.getsockname()[1], flush=True)
lock = threading.Lock()
seen = set()
release = sys.argv[1]
CHUNK = 65536
def chunked(c, data, last=True):
    for i in range(0, len(data), CHUNK):
        piece = data[i:i + CHUNK]
        c.sendall(b'%x\r\n' % len(piece) + piece + b'\r\n')
    if last:
        c.sendall(b'0\r\n\r\n')
def head(c, name, framing, status=b'200 OK', extra=b''):
    c.sendall(b'HTTP/1.1 ' + status + b'\r\nContent-Type: application/octet-stream\r\n'
              b'Content-Disposition: attachment; filename=' + name + b'\r\n' + framing + b'\r\n' + extra +
              b'Connection: close\r\n\r\n')
def serve(c):
    try:
        req = b''
        while b'\r\n\r\n' not in req:
            d = c.recv(65536)
            if not d:
                return
            req += d
        method, path = req.split(b' ')[0:2]
        print(method.decode(), path.decode(), flush=True)
        name = path.rsplit(b'/', 1)[-1]
        chunk = b'x' * CHUNK
        if path == b'/short.bin':
            head(c, name, b'Content-Length: 10485760')
            c.sendall(chunk * 16)
        elif path == b'/whole.bin':
            head(c, name, b'Transfer-Encoding: chunked')
            chunked(c, chunk * 16)
        elif path == b'/cut.bin':
            head(c, name, b'Transfer-Encoding: chunked')
            chunked(c, chunk * 16, last=False)
            c.sendall(b'%x\r\n' % len(chunk) + chunk[:1000])
        elif path == b'/gzcut.bin':
            coded = gzip.compress(os.urandom(1 << 20))
            head(c, name, b'Transfer-Encoding: chunked', extra=b'Content-Encoding: gzip\r\n')
            c.sendall(b'%x\r\n' % len(coded) + coded[:len(coded) // 2])
        elif path == b'/once.csv':
            with lock:
                first = path not in seen
                seen.add(path)
            if first:
                head(c, name, b'Transfer-Encoding: chunked')
                chunked(c, b'export,1\n' * 20000)
            else:
                body = b'link expired'
                c.sendall(b'HTTP/1.1 302 Found\r\nLocation: /expired\r\nContent-Type: text/plain\r\n'
                          b'Content-Length: %d\r\nConnection: close\r\n\r\n' % len(body) + body)
        elif path in (b'/first.bin', b'/second.bin'):
            data = (b'a' if path == b'/first.bin' else b'b') * (1 << 20)
            head(c, b'same.bin', b'Transfer-Encoding: chunked')
            if path == b'/second.bin':
                chunked(c, data)
            else:
                chunked(c, data[:len(data) // 2], last=False)
                for i in range(400):
                    if os.path.exists(release):
                        break
                    time.sleep(0.05)
                chunked(c, data[len(data) // 2:])
        elif path == b'/endless.bin':
            head(c, name, b'Transfer-Encoding: chunked')
            for i in range(600):
                chunked(c, chunk, last=False)
                time.sleep(0.1)
    except OSError:
        pass
    finally:
        c.close()
while True:
    c, _ = s.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
)PY");
    process_ = Process({"/usr/bin/python3", script, release_});
    waitUntil([&] { return process_.stdoutText().find('\n') != std::string::npos; }, 5s);
    port_ = std::atoi(process_.stdoutText().c_str());
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int port() const { return port_; }
  // Lets "/first.bin" send its second half.
  void release() const { writeFile(release_, ""); }
  // How many requests "<method> <path>" the server has had.
  int requests(const std::string& methodAndPath) const {
    const std::string out = process_.stdoutText();
    int n = 0;
    for (std::size_t at = 0; (at = out.find("\n" + methodAndPath + "\n", at)) != std::string::npos; ++at) ++n;
    return n;
  }

 private:
  std::string release_;
  Process process_;
  int port_ = 0;
};

// A file's content in short: its size and how many bytes of each kind it holds.
std::string summary(const std::string& content) {
  std::map<char, std::size_t> counts;
  for (char c : content) ++counts[c];
  std::string out = std::to_string(content.size()) + " bytes:";
  for (const auto& [c, n] : counts) {
    const auto byte = static_cast<unsigned char>(c);
    out += " " + (byte >= ' ' && byte < 127 ? std::string(1, c) : "#" + std::to_string(byte)) + "=" + std::to_string(n);
  }
  return out;
}

// The names in a folder, hidden ones included.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A download cut short is never announced and leaves nothing behind: the name chosen in
// the dialog stays free and no temporary file stays; a whole one is saved and announced.
TEST_F(DeskDownloadTest, DownloadCutShortIsNotAnnouncedNorKept) {
  DownloadServer downloads(home_);
  ASSERT_GT(downloads.port(), 0);
  Process& p = startReportingAlerts();
  const std::string post = "var f = document.createElement('form'); f.method = 'post'; f.action = '" +
                           downloads.url("/short.bin") +
                           "'; var i = document.createElement('input'); i.name = 'day'; i.value = '1';"
                           " f.appendChild(i); document.body.appendChild(f); f.submit();";
  struct Case {
    const char* name;
    std::string how;
  };
  for (const Case& c : {Case{"/cut.bin", ""}, Case{"/short.bin", ""}, Case{"/gzcut.bin", ""}, Case{"/short.bin", post}}) {
    SCOPED_TRACE(std::string(c.name) + (c.how.empty() ? " GET" : " POST"));
    download(p, "Return", downloads.url(c.name), c.how);
    EXPECT_EQ(server_.waitForReport("alert|", 2s), "") << p.stderrText();
    EXPECT_TRUE(namesIn(docs_).empty()) << ::testing::PrintToString(namesIn(docs_));
  }
  EXPECT_EQ(downloads.requests("POST /short.bin"), 1);
  download(p, "Return", downloads.url("/whole.bin"));
  EXPECT_EQ(server_.waitForReport("alert|", 15s), "alert|下载成功") << p.stderrText();
  EXPECT_EQ(summary(readFile(docs_ + "/whole.bin")), summary(std::string(1u << 20, 'x')));
  EXPECT_EQ(namesIn(docs_), std::vector<std::string>{"whole.bin"}) << "no temporary file stays";
  EXPECT_EQ(downloads.requests("GET /whole.bin"), 1) << "requested once";
}

// A one-time export link is saved with its first and only answer: it is never requested
// again (a second request would get "link expired").
TEST_F(DeskDownloadTest, OneTimeLinkIsSavedWithItsOnlyAnswer) {
  DownloadServer downloads(home_);
  ASSERT_GT(downloads.port(), 0);
  Process& p = startReportingAlerts();
  download(p, "Return", downloads.url("/once.csv"));
  EXPECT_EQ(server_.waitForReport("alert|", 15s), "alert|下载成功") << p.stderrText();
  std::string expected;
  for (int i = 0; i < 20000; ++i) expected += "export,1\n";
  const std::string saved = readFile(docs_ + "/once.csv");
  EXPECT_TRUE(saved == expected) << summary(saved) << ": " << saved.substr(0, 40);
  EXPECT_EQ(namesIn(docs_), std::vector<std::string>{"once.csv"});
  std::this_thread::sleep_for(300ms);  // a second request, if any, has come
  EXPECT_EQ(downloads.requests("GET /once.csv"), 1);
}

// Two downloads saved under one name at the same time each write a file of their own:
// the one that ends last replaces the other, whole, both are announced, and no byte of
// one lands in the other.
TEST_F(DeskDownloadTest, TwoDownloadsUnderOneNameNeverMix) {
  DownloadServer downloads(home_);
  ASSERT_GT(downloads.port(), 0);
  Process& p = startReportingAlerts();
  download(p, "Return", downloads.url("/first.bin"));
  ASSERT_TRUE(waitUntil([&] { return !namesIn(docs_).empty(); }, 5s)) << "the first is being written";
  download(p, "Return", downloads.url("/second.bin"));
  EXPECT_EQ(server_.waitForReport("alert|", 15s), "alert|下载成功") << p.stderrText();
  EXPECT_EQ(summary(readFile(docs_ + "/same.bin")), summary(std::string(1u << 20, 'b'))) << "the second ended first";
  downloads.release();
  EXPECT_TRUE(waitUntil([&] { return countReports(server_, "alert|下载成功") == 2; }, 15s))
      << p.stderrText() << ::testing::PrintToString(namesIn(docs_));
  EXPECT_EQ(summary(readFile(docs_ + "/same.bin")), summary(std::string(1u << 20, 'a'))) << "the first ended last";
  EXPECT_EQ(namesIn(docs_), std::vector<std::string>{"same.bin"});
  EXPECT_EQ(downloads.requests("GET /first.bin"), 1);
  EXPECT_EQ(downloads.requests("GET /second.bin"), 1);
}

// Ending the program normally while a download runs leaves no file in the folder.
TEST_F(DeskDownloadTest, EndingDuringADownloadLeavesNoFile) {
  DownloadServer downloads(home_);
  ASSERT_GT(downloads.port(), 0);
  for (const char* end : {"Window.Quit", "Window.Close"}) {
    SCOPED_TRACE(end);
    Process& p = startRemote();
    download(p, "Return", downloads.url("/endless.bin"));
    ASSERT_TRUE(waitUntil([&] { return fs::exists(docs_) && !namesIn(docs_).empty(); }, 10s)) << p.stderrText();
    std::this_thread::sleep_for(300ms);  // the transfer writes
    server_.setPage("/next", "99#" + std::string(end));
    EXPECT_EQ(p.wait(10s), 0) << p.stderrText();
    EXPECT_TRUE(namesIn(docs_).empty()) << ::testing::PrintToString(namesIn(docs_));
    std::this_thread::sleep_for(500ms);  // and nothing comes back afterwards
    EXPECT_TRUE(namesIn(docs_).empty()) << ::testing::PrintToString(namesIn(docs_));
  }
}

// A desktop handler of "tencent:" addresses in home, for programs started with env: it
// writes the address it was given to the file whose path it answers.
std::string installChatHandler(const TempDir& home, std::map<std::string, std::string>& env) {
  fs::create_directories(home / "data/applications");
  fs::create_directories(home / "config");
  const std::string opened = home / "opened.txt";
  writeFile(home / "handler.sh", "#!/bin/sh\necho \"$1\" > '" + opened + "'\n");
  fs::permissions(home / "handler.sh", fs::perms::owner_all);
  writeFile(home / "data/applications/lmtest-chat.desktop",
            "[Desktop Entry]\nType=Application\nName=Chat\nExec=" + (home / "handler.sh") +
                " %u\nMimeType=x-scheme-handler/tencent;\n");
  writeFile(home / "config/mimeapps.list", "[Default Applications]\nx-scheme-handler/tencent=lmtest-chat.desktop\n");
  env = {{"XDG_DATA_HOME", home / "data"}, {"XDG_CONFIG_HOME", home / "config"}, {"XDG_DATA_DIRS", "/usr/share"}};
  return opened;
}

// "tencent://message/" addresses go to the desktop's handler for that scheme; the page stays.
TEST_F(DeskTest, ChatLinksGoToTheDesktopsHandler) {
  TempDir home("desk-xdg");
  const std::string opened = installChatHandler(home, env_);
  Process& p = startOnPage("/chat.html", testPage("<a id=a href='tencent://message/?uin=1'>chat</a>", R"JS(
    document.getElementById('a').click();
    setTimeout(function() { report('stayed|' + location.pathname); }, 1000);
  )JS"));
  EXPECT_EQ(server_.waitForReport("stayed|", 20s), "stayed|/chat.html") << p.stderrText();
  ASSERT_TRUE(waitUntil([&] { return readFile(opened) == "tencent://message/?uin=1\n"; }, 5s)) << readFile(opened);
}

// window.open() of a chat address makes no window: the address goes to the desktop's
// handler and closing the main window ends the program.
TEST_F(DeskTest, ChatPopupLeavesNoWindow) {
  TempDir home("desk-xdg");
  const std::string opened = installChatHandler(home, env_);
  Process& p = startRemote();
  script("report('opened|' + (window.open('tencent://message/?uin=2') === null));");
  EXPECT_EQ(server_.waitForReport("opened|", 10s), "opened|true") << p.stderrText();
  ASSERT_TRUE(waitUntil([&] { return readFile(opened) == "tencent://message/?uin=2\n"; }, 5s)) << readFile(opened);
  ASSERT_TRUE(command("Window.Close"));
  EXPECT_EQ(p.wait(10s), 0) << p.stderrText();
}

TEST_F(DeskTest, ReceptionStartsTheCashierOnce) {
  Process& p = startRemote();
  ASSERT_TRUE(command("Window.Reception"));
  ASSERT_TRUE(waitUntil([&] { return !x_.findByTitle(" 岚木零售收银端 ").empty(); }, 20s)) << p.stderrText();
  EXPECT_EQ(running("lmtill").size(), 1u);
  ASSERT_TRUE(command("Window.Reception"));
  ASSERT_TRUE(command("Window.Reception with more"));  // not the exact request: nothing
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(running("lmtill").size(), 1u);
  EXPECT_EQ(x_.findByTitle(" 岚木零售收银端 ").size(), 1u);
  for (pid_t pid : running("lmtill")) ::kill(pid, SIGKILL);
  EXPECT_TRUE(p.running());
}

// A text in place of the cashier's program is not a program: "Window.Reception" does
// not run it through a shell.
TEST_F(DeskTest, ReceptionRunsNoTextInPlaceOfTheCashier) {
  TempDir scratch("desk-reception");
  const std::string marker = scratch / "ran";
  const std::string cashier = folder_.file("lmtill");
  ::unlink(cashier.c_str());
  writeFile(cashier, "touch '" + marker + "'\n");
  ASSERT_EQ(::chmod(cashier.c_str(), 0755), 0);
  Process& p = startRemote();
  ASSERT_TRUE(command("Window.Reception"));
  std::this_thread::sleep_for(2s);
  EXPECT_FALSE(fileExists(marker));
  EXPECT_TRUE(p.running());
}

}  // namespace
}  // namespace lm::test
