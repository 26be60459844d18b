// The cashier against careless and hostile pages: each test is the smallest page that
// once broke the program, asserting what the program does now.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "till_fixture.h"
#include "zip_writer.h"

namespace lm::test {
namespace {

using namespace std::chrono_literals;
// Window.SetClientSize beyond the screen once made a window the web process could not
// draw: it died, was reloaded into the same window and died again.
TEST_F(TillTest, HugeClientSizeIsBoundedAndThePageLives) {
  Process& p = startOnPage("/huge.html", testPage("", R"JS(
    cefQuery({request: 'Window.SetClientSize:30000,30000', onSuccess: function() {
      setTimeout(function() { report('alive|' + innerWidth + 'x' + innerHeight); }, 1500);
    }});
  )JS"));
  std::string r = server_.waitForReport("alive|", 20s);
  ASSERT_FALSE(r.empty()) << p.stderrText();
  EXPECT_EQ(r, "alive|1920x1080");
  Window w = waitForWindow(p);
  ASSERT_NE(w, 0u);
  auto g = x_.geometry(w);
  EXPECT_LE(g.width, 1920);
  EXPECT_LE(g.height, 1080);
  EXPECT_EQ(p.stderrText().find("web process ended"), std::string::npos) << p.stderrText();
  EXPECT_TRUE(p.running());
}

// A page whose web process keeps dying is reloaded a few times, then left on an error page.
// The page crashes its own web process through a program of the installation.
TEST_F(TillTest, WebProcessCrashLoopStopsReloading) {
  ASSERT_TRUE(writeFile(folder_.file("crash.sh"),
                        "#!/bin/sh\n"
                        "dir=$(cd \"$(dirname \"$0\")\" && pwd)\n"
                        "for m in /proc/[0-9]*/maps; do\n"
                        "  grep -qF \"$dir/libnative.so\" \"$m\" 2>/dev/null || continue\n"
                        "  p=${m#/proc/}; kill -SEGV ${p%/maps}\n"
                        "done\n"));
  ASSERT_EQ(chmod(folder_.file("crash.sh").c_str(), 0755), 0);
  Process& p = startOnPage("/crash.html", testPage("", R"JS(
    report('loaded');
    __cc__.initDll();
    __cc__.externalExcute('crash.sh', '', '', 1);
  )JS"));
  const auto loads = [&] {
    int n = 0;
    for (const auto& r : server_.reports()) n += r == "loaded";
    return n;
  };
  // The first load and kMaxReloads (3) reloads, then no more.
  ASSERT_TRUE(waitUntil([&] { return p.stderrText().find("not reloading") != std::string::npos; }, 40s))
      << p.stderrText();
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(loads(), 4);
  EXPECT_TRUE(p.running());
  EXPECT_NE(waitForWindow(p, 2000), 0u);
}

// posLog writes into "tmp/IndexedDB" below the program folder; a fresh installation has
// no such folder until the cashier starts.
TEST_F(TillTest, LogIsWrittenInAFreshProgramFolder) {
  ASSERT_FALSE(fileExists(folder_.file("tmp/IndexedDB")));
  Process& p = startOnPage("/log.html", testPage("", R"JS(
    __cc__.initDll();
    __cc__.posLog('收银 opened\r\n');
    report('logged');
  )JS"));
  ASSERT_FALSE(server_.waitForReport("logged", 20s).empty()) << p.stderrText();
  EXPECT_EQ(readFile(folder_.file("tmp/IndexedDB/log.log")), "收银 opened\r\n");
}

// Page script: the library loaded, and timed(label, f) adds "label=<answer>" to out,
// marked SLOW when the call took limit milliseconds or more.
constexpr const char* kTimedCalls = R"JS(
    __cc__.initDll();
    var out = [], limit;
    function timed(label, f) {
      var t = performance.now(), v = f(), ms = performance.now() - t;
      out.push(label + '=' + v + (ms < limit ? '' : ' SLOW ' + Math.round(ms)));
    }
)JS";

// Object arguments are read lazily: only what the handler uses, after its type test.
TEST_F(TillTest, HugeArgumentsAnswerAtOnce) {
  Process& p = startOnPage("/args.html", testPage("", std::string(kTimedCalls) + R"JS(
    var limit = 100;
    timed('posLogObject', function() { return __cc__.posLog({length: 67108864}); });
    timed('posLogArray', function() { var a = []; a.length = 4294967295; return __cc__.posLog(a); });
    timed('sparse', function() { var a = []; a.length = 4294967295; return __cc__.printerPrint('none', a, 3, 0); });
    timed('typed', function() { return __cc__.printerPrint('none', new Uint8Array(64 << 20), 16, 0); });
    timed('buffer', function() { return __cc__.printerPrint('none', new ArrayBuffer(64 << 20), 16, 0); });
    var reads = 0;
    var counted = new Proxy({length: 4294967295}, {get: function(t, k) { if (k !== 'length') reads++; return 7; }});
    timed('proxy', function() { return __cc__.printerPrint('none', counted, 5, 0); });
    out.push('reads=' + reads);
    timed('lenFirst', function() { return __cc__.printerPrint(5, counted, 5, 0); });
    out.push('readsAfterBadName=' + reads);
    report('args|' + out.join('|'));
  )JS"));
  std::string r = server_.waitForReport("args|", 20s);
  ASSERT_FALSE(r.empty()) << p.stderrText();
  EXPECT_EQ(r,
            "args|posLogObject= param is wrong!|posLogArray= param is wrong!|sparse=false|typed=false|"
            "buffer=false|proxy=false|reads=5|lenFirst= param is wrong!|readsAfterBadName=5");
}

// Texts are refused on their counts before they are converted: a byte list whose piece
// count cannot match, and a customer-display message longer than the message buffer.
TEST_F(TillTest, HugeTextsAreRefusedByTheirCounts) {
  Process& p = startOnPage("/texts.html", testPage("", std::string(kTimedCalls) + R"JS(
    var limit = 1000;
    var list = '1,'.repeat(64 << 20);
    timed('tooMany', function() { return __cc__.writeFile(1000, list, 0x7fffffff); });
    timed('negative', function() { return __cc__.writeFile(1000, list, -1); });
    timed('fewer', function() { return __cc__.writeFile(1000, list, 3); });
    timed('zero', function() { return __cc__.writeFile(1000, list, 0); });
    list = null;
    var message = 'x'.repeat(256 << 20);
    timed('message', function() { return __cc__.sendOutMessage(message); });
    timed('wideMessage', function() { return __cc__.sendOutMessage('中'.repeat(64 << 20)); });
    report('texts|' + out.join('|'));
  )JS"));
  std::string r = server_.waitForReport("texts|", 60s);
  ASSERT_FALSE(r.empty()) << p.stderrText();
  const std::string tooLong = "数据太多，处理不来!字符串长度不能大于512。";
  EXPECT_EQ(r, "texts|tooMany=params len is wrong!|negative=params len is wrong!|fewer=params len is wrong!|"
               "zero=params len is wrong!|message=" + tooLong + "|wideMessage=" + tooLong);
  // The web process never held more than a few copies of the list.
  for (pid_t w : webProcesses(p.pid())) {
    std::ifstream status("/proc/" + std::to_string(w) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("VmHWM:", 0) == 0) {
        EXPECT_LT(std::stol(line.substr(6)), 1536L * 1024) << line;
      }
  }
}

// A popup's queries are answered, and its window commands act on the popup's window.
TEST_F(TillTest, PopupQueriesActOnThePopup) {
  server_.setPage("/popup.html",
                  "<!doctype html><html><head><meta charset=utf-8><title>Popup page</title><script>" +
                      std::string(kReportScript) + R"JS(
    var q = function(r, then) { cefQuery({request: r, onSuccess: then, onFailure: function(c, m) { report('failed|' + m); }}); };
    window.onload = function() {
      setTimeout(function() { report('popup-open'); }, 300);
      setTimeout(function() { q('Window.SetTitle:弹窗', function() { report('titled'); }); }, 1000);
      setTimeout(function() { q('Window.SetClientSize:500,400', function() { report('sized'); }); }, 1500);
      setTimeout(function() { q('Window.Close', function() { report('closing'); }); }, 2500);
    };
  )JS" + "</script></head><body>popup</body></html>");
  Process& p = startOnPage("/main.html", testPage("", "window.open('/popup.html', 'p', 'width=300,height=200');"));
  Window main = waitForWindow(p);
  ASSERT_NE(main, 0u);
  ASSERT_FALSE(server_.waitForReport("popup-open", 20s).empty()) << p.stderrText();
  // Titled with its page's title, not the program's name.
  EXPECT_TRUE(waitUntil([&] { return !x_.findByTitle("Popup page").empty(); }, 5s));
  ASSERT_FALSE(server_.waitForReport("titled", 10s).empty()) << p.stderrText();
  std::vector<Window> popup;
  EXPECT_TRUE(waitUntil([&] { return !(popup = x_.findByTitle("弹窗")).empty(); }, 5s));
  EXPECT_EQ(x_.title(main), kTillTitle);
  ASSERT_FALSE(server_.waitForReport("sized", 10s).empty());
  if (!popup.empty()) {
    EXPECT_TRUE(waitUntil([&] { return x_.geometry(popup[0]).width == 500 && x_.geometry(popup[0]).height == 400; }, 5s));
  }
  EXPECT_EQ(x_.geometry(main).width, 1920);
  // Window.Close closes the popup; the cashier stays.
  ASSERT_FALSE(server_.waitForReport("closing", 10s).empty());
  EXPECT_TRUE(waitUntil([&] { return x_.findByTitle("弹窗").empty(); }, 5s));
  EXPECT_TRUE(p.running());
  EXPECT_TRUE(x_.viewable(main));
}

// A popup's title is the last one set, by the page's command or by its document: a command
// sent while the popup loads stays after the load, and a later title of the document
// replaces it.
TEST_F(TillTest, PopupTitleIsTheLastOneSet) {
  server_.setPage("/popup.html",
                  "<!doctype html><html><head><meta charset=utf-8><title>页面标题</title><script>" +
                      std::string(kReportScript) + R"JS(
    cefQuery({request: 'Window.SetTitle:命令标题', onSuccess: function() { report('titled'); }});
    window.onload = function() {
      setTimeout(function() {
        report('settled');
        setTimeout(function() { document.title = '新标题'; report('retitled'); }, 1000);
      }, 1000);
    };
  )JS" + "</script></head><body>popup<img src='/slow.png'></body></html>");
  Process& p = startOnPage("/main.html", testPage("", "window.open('/popup.html', 'p', 'width=300,height=200');"));
  ASSERT_NE(waitForWindow(p), 0u);
  ASSERT_FALSE(server_.waitForReport("titled", 20s).empty()) << p.stderrText();
  ASSERT_FALSE(server_.waitForReport("settled", 20s).empty()) << p.stderrText();
  EXPECT_FALSE(x_.findByTitle("命令标题").empty());
  EXPECT_TRUE(x_.findByTitle("页面标题").empty());
  ASSERT_FALSE(server_.waitForReport("retitled", 10s).empty());
  EXPECT_TRUE(waitUntil([&] { return !x_.findByTitle("新标题").empty(); }, 5s));
}

// With the main view gone, a popup still sizes its own window; the program ends with 0
// when the popup closes.
TEST_F(TillTest, PopupOutlivesTheMainView) {
  server_.setPage("/popup.html", testPage("", R"JS(
    window.opener.popupReady = true;
    setTimeout(function() {
      cefQuery({request: 'Window.SetClientSize:500,400', onSuccess: function() {
        report('sized');
        setTimeout(function() { cefQuery({request: 'Window.Close'}); }, 300);
      }});
    }, 1500);
  )JS"));
  Process& p = startOnPage("/main.html", testPage("", R"JS(
    window.open('/popup.html', 'p', 'width=300,height=200');
    var t = setInterval(function() {
      if (window.popupReady) { clearInterval(t); cefQuery({request: 'Window.Quit'}); }
    }, 50);
  )JS"));
  ASSERT_FALSE(server_.waitForReport("sized", 20s).empty()) << p.stderrText();
  EXPECT_EQ(p.wait(10s), 0) << p.stderrText();
}

// Texts with lone surrogates keep everything around them (U+FFFD in their place), and
// invalid UTF-8 from the library reads back with replacement characters.
TEST_F(TillTest, TextSurvivesLoneSurrogatesAndInvalidUtf8) {
  const std::string fifo = folder_.file("port.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  // "收银" in GBK, then "X": not UTF-8.
  ASSERT_TRUE(writeFile(folder_.file("gbk.ini"), "[LocalInfo]\r\nname=\xCA\xD5\xD2\xF8X\r\n"));
  Process& p = startOnPage("/text.html", testPage("", R"JS(
    var c = __cc__, out = [], lone = 'A\ud800B';
    c.initDll();
    var h = c.createFile(')JS" + fifo + R"JS(');
    out.push('write=' + c.writeFile(h, lone, 0, true));
    c.closeHandle(h);
    c.setConfig('lone', lone, 'setting.ini');
    out.push('config=' + (c.getConfig('lone', 'setting.ini') === 'A\ufffdB'));
    out.push('codec=' + (c.decodeData(c.encodeData(lone, 'k'), 'k') === 'A\ufffdB'));
    out.push('gbk=' + (c.getConfig('name', 'gbk.ini') === '\ufffd\ufffd\ufffd\ufffdX'));
    cefQuery({request: 'Window.SetTitle:' + lone, onSuccess: function() { report('text|' + out.join('|')); }});
  )JS"));
  std::string r = server_.waitForReport("text|", 20s);
  ASSERT_FALSE(r.empty()) << p.stderrText();
  EXPECT_EQ(r, "text|write=true|config=true|codec=true|gbk=true");
  char buf[16] = {};
  ssize_t n = ::read(reader, buf, sizeof buf);
  ::close(reader);
  // U+FFFD has no GBK form: '?' in text mode, and nothing after it is lost.
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "A?B");
  EXPECT_NE(readFile(folder_.file("setting.ini")).find("lone=A\xEF\xBF\xBD" "B\r\n"), std::string::npos);
  EXPECT_TRUE(waitUntil([&] { return !x_.findByTitle("A\xEF\xBF\xBD" "B").empty(); }, 5s));
}

// A title far beyond what X takes is cut, and the program goes on.
TEST_F(TillTest, HugeTitleIsCut) {
  Process& p = startOnPage("/title.html", testPage("", R"JS(
    cefQuery({request: 'Window.SetTitle:' + new Array(17 * 1024 * 1024 + 1).join('t'), onSuccess: function() {
      setTimeout(function() { report('titled'); }, 500);
    }});
  )JS"));
  ASSERT_FALSE(server_.waitForReport("titled", 30s).empty()) << p.stderrText();
  EXPECT_TRUE(waitUntil([&] { return !x_.findByTitle(std::string(4096, 't')).empty(); }, 5s));
  EXPECT_TRUE(p.running());
}

// Archive reads run beside the window: queries are answered while a large entry is read,
// and an entry that inflates beyond its declared size is refused at once.
TEST_F(TillTest, ArchiveReadsLeaveTheWindowResponsive) {
  {
    lm::zipwriter::ZipWriter zip(folder_.file("skin"));
    lm::zipwriter::EntryOptions stored;
    stored.deflate = false;
    stored.password = LM_TILL_ARCHIVE_PASSWORD;
    const std::string reportTo = server_.url("/report");
    ASSERT_TRUE(zip.add("index.html", "<!doctype html><script>function report(t){var x=new XMLHttpRequest();"
                                      "x.open('POST','" + reportTo + "',false);x.send(String(t));}</script>"
                                      "<script src='js/test.js'></script>", stored));
    ASSERT_TRUE(zip.add("js/test.js", R"JS(
      var t0 = performance.now(), slowest = 0, busy = true;
      function ping() {
        var sent = performance.now();
        cefQuery({request: 'Window.Foo', onSuccess: function() {
          // A reply that arrives after the response started may have waited behind this
          // page's own thread taking in the body; only the shell's part is measured.
          if (!busy) return;
          slowest = Math.max(slowest, performance.now() - sent);
          setTimeout(ping, 20);
        }});
      }
      ping();
      // Pings run while the shell reads the entry (until the response starts); taking in
      // the body then keeps the page's own thread busy, which is not the shell's.
      fetch('big.bin').then(function(r) { busy = false; return r.arrayBuffer(); }).then(function(b) {
        report('big|' + b.byteLength + '|' + Math.round(performance.now() - t0) + '|' + Math.round(slowest));
        var t1 = performance.now();
        return fetch('lie.bin').then(function(r) { return 'served ' + r.status; }, function() { return 'refused'; })
          .then(function(what) { report('lie|' + what + '|' + Math.round(performance.now() - t1)); });
      });
    )JS", stored));
    std::string big(40 << 20, '\0');
    std::mt19937_64 gen(7);
    for (size_t i = 0; i + 8 <= big.size(); i += 8) {
      uint64_t v = gen();
      std::memcpy(&big[i], &v, 8);
    }
    ASSERT_TRUE(zip.add("big.bin", big, stored));
    lm::zipwriter::EntryOptions lying;
    lying.declaredSize = 1000;
    ASSERT_TRUE(zip.add("lie.bin", std::string(128 << 20, '\0'), lying));
    ASSERT_TRUE(zip.close());
  }
  Process& p = start({});
  std::string r = server_.waitForReport("big|", 60s);
  ASSERT_FALSE(r.empty()) << p.stderrText();
  int bytes = 0, total = 0, slowest = 0;
  ASSERT_EQ(sscanf(r.c_str(), "big|%d|%d|%d", &bytes, &total, &slowest), 3) << r;
  EXPECT_EQ(bytes, 40 << 20);
  EXPECT_LT(slowest, 250) << "a query waited " << slowest << " ms while the entry took " << total << " ms";
  r = server_.waitForReport("lie|", 20s);
  int ms = 0;
  char what[16] = {};
  ASSERT_EQ(sscanf(r.c_str(), "lie|%15[^|]|%d", what, &ms), 2) << r;
  EXPECT_STREQ(what, "refused");
  EXPECT_LT(ms, 1000);
}

// A local resource of no known type ("*/*") is sniffed, as a browser does with a response
// without a type: an ".htm" page is shown, not dropped as a download.
TEST_F(TillTest, UntypedLocalResourceIsSniffed) {
  {
    lm::zipwriter::ZipWriter zip(folder_.file("skin"));
    lm::zipwriter::EntryOptions options;
    options.password = LM_TILL_ARCHIVE_PASSWORD;
    ASSERT_TRUE(zip.add("page.htm", "<!doctype html><html><body><script>var x=new XMLHttpRequest();x.open('POST','" +
                                        server_.url("/report") + "',false);x.send('shown|' + document.body.tagName);"
                                        "</script></body></html>", options));
    ASSERT_TRUE(zip.close());
  }
  Process& p = start({"x", "-url=http://local//page.htm"});
  EXPECT_EQ(server_.waitForReport("shown|", 20s), "shown|BODY") << p.stderrText();
}

// The customer display answers once it has the text, however slow its handler: the till
// learns the truth and a retry never sends the text twice.
TEST_F(TillTest, SlowCustomerDisplayStillAnswersDelivered) {
  TempDir dir("slowdisplay");
  Process receiver({LM_RECEIVER_PROBE, "--record", dir / "record", "--ready", dir / "ready", "--delay-ms", "3000"});
  ASSERT_TRUE(waitUntil([&] { return fileExists(dir / "ready"); }, 10s));
  Process& p = startOnPage("/send.html", testPage("", R"JS(
    var t = performance.now(), sent = __cc__.sendOutMessage('total 12.50');
    report('sent|' + sent + '|' + (performance.now() - t < 1000));
  )JS"));
  EXPECT_EQ(server_.waitForReport("sent|", 20s), "sent|true|true") << p.stderrText();
  EXPECT_TRUE(waitUntil([&] { return !readFile(dir / "record").empty(); }, 10s));
  EXPECT_EQ(readFile(dir / "record"), "746f74616c2031322e3530\n");
}

// The library's diagnostics lines carry the program's web prefix.
TEST_F(TillTest, LibraryTraceLinesCarryTheWebPrefix) {
  Process& p = startOnPage("/trace.html", testPage("", R"JS(
    __cc__.initDll();
    report('traced|' + __cc__.customerScreen('/nonexistent/port', 9600, 2, '1.00'));
  )JS"));
  // Nothing reached a display: the answer says so.
  EXPECT_EQ(server_.waitForReport("traced|", 20s), "traced|false");
  EXPECT_TRUE(waitUntil([&] { return p.stderrText().find("lmtill-web: CreateFileA failed") != std::string::npos; }, 5s))
      << p.stderrText();
  EXPECT_EQ(p.stderrText().find("WebKitWebProces:"), std::string::npos);
}

}  // namespace
}  // namespace lm::test
