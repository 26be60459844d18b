// An http page of the cashier or the back office never reads a local file, by any route
// (XHR, fetch, frame, popup, its own navigation, its workers, a frame of a local page, a
// redirect, a popup that a frame of a local page opens, its opener when it is a local page's
// popup, a local popup it finds by name, a document it writes in its page's place, its page
// sent to its own address and brought back), not even when the cache cannot hold the content
// rules; cross-origin http stays open, a page the program itself opens from a local file reads
// local files and opens them in popups, a local page reads them again once it has reloaded
// itself after its http frame, a refused redirect fails that one load only, and the rules'
// temporary folder of a killed start is gone after the next one; a frame that keeps reloading
// its page starts new web processes at a pace. A local page starts again at its own address
// (not one its frame gave it), also after a crash and after it went to an http page, and a
// reload never ends a web process an open popup uses. After such a fresh start going back or
// forward reaches only the fresh page's own entries. The program's start address loads in any
// spelling (raw UTF-8 too); a web process without the shell's extension (missing, unloadable,
// moved aside mid-run) loads no local page; a failed load shows its address as text.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "browser_fixture.h"

namespace lm::test {
namespace {

using namespace std::chrono_literals;

struct Program {
  const char* file;
  const char* title;
  const char* dataFolder;  // cache and data folder in the program folder
  friend void PrintTo(const Program& p, std::ostream* os) { *os << p.file; }
};

class FileAccessTest : public BrowserProgramTest, public ::testing::WithParamInterface<Program> {
 protected:
  FileAccessTest() : BrowserProgramTest(GetParam().file, GetParam().title) {}

  // A local HTML document that says so on the page server when it is loaded as a document.
  std::string secretFile() {
    const std::string path = files_ / "secret.html";
    writeFile(path, "<html><body>secret-42<script>var x=new XMLHttpRequest();x.open('POST','" + server_.url("/report") +
                        "',false);x.send('file document loaded');</script></body></html>");
    return "file://" + path;
  }

  // A local script that defines SECRET when it runs.
  std::string secretScript() {
    const std::string path = files_ / "secret.js";
    writeFile(path, "var SECRET = 'secret-42';");
    return "file://" + path;
  }

  // A local page that reads the secret file, reports "<tag>|read" (or no) and then runs script.
  std::string localPage(const std::string& name, const std::string& tag, const std::string& script) {
    const std::string path = files_ / name;
    writeFile(path, "<html><body><script>var F = '" + secretFile() + "';"
                    "function seen(t) { return String(t).indexOf('secret-42') >= 0 ? 'read' : 'no'; }"
                    "function report(t) { var x = new XMLHttpRequest(); x.open('POST', '" + server_.url("/report") +
                    "', false); x.send(t); }"
                    "var r = new XMLHttpRequest(); try { r.open('GET', F, false); r.send(); report('" + tag +
                    "|' + seen(r.responseText)); } catch (e) { report('" + tag + "|threw'); }" + script +
                    "</script></body></html>");
    return "file://" + path;
  }

  // Script that adds a frame of the address to the page.
  static std::string frameOf(const std::string& url) {
    return "var f = document.createElement('iframe'); f.src = '" + url + "'; document.body.appendChild(f);";
  }

  void serveWorkerPage();

  TempDir files_{"lmfiles"};
  PageServer other_;  // another origin
};

// The text as a JavaScript string literal that may stand inside a script element.
std::string jsString(const std::string& text) {
  std::string quoted = "'";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (ch == '\n') {
      quoted += "\\n";
      continue;
    }
    if (ch == '\\' || ch == '\'' || (ch == '/' && i > 0 && text[i - 1] == '<')) quoted += '\\';
    quoted += ch;
  }
  return quoted + "'";
}

// Every route reports read (the secret's text reached the page), no, error or threw.
constexpr const char* kRoutes = R"JS(
  var out = [], pending = 5;
  function done(k, v) { out.push(k + '=' + v); if (--pending === 0) report('routes|' + out.join('|')); }
  function seen(t) { return String(t).indexOf('secret-42') >= 0 ? 'read' : 'no'; }
  try {
    var x = new XMLHttpRequest(); x.open('GET', F);
    x.onload = function() { done('xhr', seen(x.responseText)); };
    x.onerror = function() { done('xhr', 'error'); };
    x.send();
  } catch (e) { done('xhr', 'threw'); }
  fetch(F).then(function(r) { return r.text(); }).then(function(t) { done('fetch', seen(t)); },
                                                       function() { done('fetch', 'error'); });
  fetch(C).then(function(r) { return r.text(); }).then(function(t) { done('http', t === 'cross' ? 'read' : 'no'); },
                                                       function() { done('http', 'error'); });
  var f = document.createElement('iframe'); f.src = F; document.body.appendChild(f);
  var w = window.open(F, '_blank', 'width=300,height=200');
  setTimeout(function() {
    var t;
    try { t = seen(f.contentDocument.documentElement.textContent); } catch (e) { t = 'threw'; }
    done('iframe', t);
    try { t = w && w.document && w.document.documentElement ? seen(w.document.documentElement.textContent) : 'none'; }
    catch (e) { t = 'threw'; }
    try { if (w) w.close(); } catch (e) {}
    done('popup', t);
    setTimeout(function() { location.href = F; }, 100);
  }, 2000);
)JS";

TEST_P(FileAccessTest, HttpPageReadsNoLocalFileButOtherOrigins) {
  const std::string file = secretFile();
  other_.setPage("/cross.txt", "cross");
  Process& p = startOnPage("/routes.html", testPage("", "var F = '" + file + "', C = '" + other_.url("/cross.txt") +
                                                            "';" + kRoutes));
  const std::string r = server_.waitForReport("routes|", 30s);
  ASSERT_FALSE(r.empty()) << p.stderrText();
  EXPECT_NE(r.find("|http=read"), std::string::npos) << r;
  for (const char* route : {"xhr", "fetch", "iframe", "popup"})
    EXPECT_EQ(r.find(std::string("|") + route + "=read"), std::string::npos) << route << ": " << r;
  // The page's own navigation to the file, after the report: refused too.
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(server_.waitForReport("file document loaded", 1ms).empty()) << p.stderrText();
  EXPECT_TRUE(p.running());
}

// A worker's routes to a local file: the script import, fetch and XHR. postResult(text) is
// defined by the worker's own start.
constexpr const char* kWorkerRoutes = R"JS(
  function seen(t) { return String(t).indexOf('secret-42') >= 0 ? 'read' : 'no'; }
  function tryRoutes(postResult) {
    var out = [];
    try { importScripts(J); out.push('import=' + (typeof SECRET === 'string' ? 'ran' : 'no')); }
    catch (e) { out.push('import=threw'); }
    fetch(F).then(function(r) { return r.text(); }).then(function(t) { out.push('fetch=' + seen(t)); },
                                                         function() { out.push('fetch=error'); })
      .then(function() {
        var x = new XMLHttpRequest();
        x.onload = function() { out.push('xhr=' + seen(x.responseText)); postResult(out.join(',')); };
        x.onerror = function() { out.push('xhr=error'); postResult(out.join(',')); };
        try { x.open('GET', F); x.send(); } catch (e) { out.push('xhr=threw'); postResult(out.join(',')); }
      });
  }
)JS";

// Serves /workers.html, whose shared and dedicated workers try kWorkerRoutes and report
// "workers|shared:<routes>|dedicated:<routes>" ("workers|none" when the page has no workers).
// Loaded as /workers.html?quit, the page then ends the program with "Window.Quit".
void FileAccessTest::serveWorkerPage() {
  const std::string vars = "var F = '" + secretFile() + "', J = '" + secretScript() + "';";
  server_.setPage("/shared.js", vars + kWorkerRoutes +
                                    "onconnect = function(e) { var port = e.ports[0];"
                                    "  tryRoutes(function(r) { port.postMessage(r); }); };",
                  "text/javascript");
  server_.setPage("/dedicated.js", vars + kWorkerRoutes + "tryRoutes(function(r) { postMessage(r); });",
                  "text/javascript");
  server_.setPage("/workers.html", testPage("", R"JS(
    function finish(text) {
      report(text);
      if (location.search === '?quit') setTimeout(function() { window.cefQuery({request: 'Window.Quit'}); }, 100);
    }
    if (typeof SharedWorker === 'undefined' || typeof Worker === 'undefined') {
      finish('workers|none');
    } else {
      var got = {}, pending = 2;
      function done(k, v) { got[k] = v; if (--pending === 0) finish('workers|shared:' + got.shared +
                                                                    '|dedicated:' + got.dedicated); }
      var s = new SharedWorker('/shared.js');
      s.port.onmessage = function(e) { done('shared', e.data); };
      s.port.start();
      var d = new Worker('/dedicated.js');
      d.onmessage = function(e) { done('dedicated', e.data); };
    }
  )JS"));
}

TEST_P(FileAccessTest, WorkersOfAnHttpPageReadNoLocalFile) {
  serveWorkerPage();
  Process& p = start({"--url=" + server_.url("/workers.html")});
  const std::string r = server_.waitForReport("workers|", 30s);
  ASSERT_FALSE(r.empty()) << p.stderrText();
  EXPECT_NE(r.find("shared:import="), std::string::npos) << r;
  EXPECT_NE(r.find("dedicated:import="), std::string::npos) << r;
  EXPECT_EQ(r.find("=ran"), std::string::npos) << r;
  EXPECT_EQ(r.find("=read"), std::string::npos) << r;
  EXPECT_TRUE(p.running());
}

TEST_P(FileAccessTest, HttpFrameOfALocalPageReadsNoLocalFile) {
  const std::string file = secretFile();
  server_.setPage("/frame.html", testPage("", "var F = '" + file + R"JS(';
    function seen(t) { return String(t).indexOf('secret-42') >= 0 ? 'read' : 'no'; }
    function get(xhrClass) {
      try { var x = new xhrClass(); x.open('GET', F, false); x.send(); return seen(x.responseText); }
      catch (e) { return 'threw'; }
    }
    var out = ['xhr=' + get(XMLHttpRequest), 'parentxhr=' + get(parent.XMLHttpRequest)];
    function text(p) { return p.then(function(r) { return r.text(); }).then(seen, function() { return 'error'; }); }
    var popups = [['popup', window.open(F, '_blank', 'width=300,height=200')],
                  ['parentpopup', parent.open(F, '_blank', 'width=300,height=200')]];
    text(fetch(F)).then(function(t) { out.push('fetch=' + t); return text(parent.fetch(F)); })
      .then(function(t) {
        out.push('parentfetch=' + t);
        setTimeout(function() {
          popups.forEach(function(p) {
            var t;
            try { t = p[1] && p[1].document.documentElement ? seen(p[1].document.documentElement.textContent) : 'none'; }
            catch (e) { t = 'threw'; }
            out.push(p[0] + '=' + t);
            try { p[1].close(); } catch (e) {}
          });
          report('frame|' + out.join('|'));
        }, 2000);
      });
  )JS"));
  const std::string own = files_ / "own.html";
  writeFile(own, "<html><body><script>var r = new XMLHttpRequest(); r.open('GET', '" + file +
                     "', false); r.send(); var t = r.responseText.indexOf('secret-42') >= 0 ? 'read' : 'no';"
                     "var x = new XMLHttpRequest(); x.open('POST', '" + server_.url("/report") +
                     "', false); x.send('own|' + t); var f = document.createElement('iframe'); f.src = '" +
                     server_.url("/frame.html") + "'; document.body.appendChild(f);</script></body></html>");
  Process& p = start({"--url=file://" + own});
  EXPECT_EQ(server_.waitForReport("own|", 30s), "own|read") << p.stderrText();
  const std::string r = server_.waitForReport("frame|", 30s);
  ASSERT_FALSE(r.empty()) << p.stderrText();
  EXPECT_EQ(r.find("=read"), std::string::npos) << r;
  EXPECT_NE(r.find("|popup="), std::string::npos) << r;
  EXPECT_TRUE(server_.waitForReport("file document loaded", 1ms).empty()) << p.stderrText();
}

// A redirect to a local file fails that one load: in a frame (loaded again and again, as a
// page that is reloaded after each crash would), in a fetch and in the main frame. The web
// process lives on, the page is neither reloaded nor replaced and its scripts keep running.
TEST_P(FileAccessTest, RedirectToALocalFileFailsThatLoadOnly) {
  server_.setRedirect("/to-file", secretFile());
  Process& p = startOnPage("/redirects.html", testPage("", R"JS(
    report('shown|' + history.length);
    function seen(t) { return String(t).indexOf('secret-42') >= 0 ? 'read' : 'no'; }
    var loads = 0, out = [], f = document.createElement('iframe');
    document.body.appendChild(f);
    (function next() {
      if (loads > 0) {
        try { out.push(seen(f.contentDocument.documentElement.textContent)); } catch (e) { out.push('threw'); }
      }
      if (loads++ < 6) { f.src = '/to-file?' + loads; setTimeout(next, 300); return; }
      fetch('/to-file').then(function(r) { return r.text(); }).then(seen, function() { return 'error'; })
        .then(function(t) {
          report('frames|' + out.join(',') + '|fetch=' + t);
          setTimeout(function() { location.href = '/to-file?main'; }, 200);
          setTimeout(function() { report('after|' + location.pathname + '|' + history.length); }, 1500);
        });
    })();
  )JS"));
  ASSERT_EQ(server_.waitForReport("shown|", 30s), "shown|1") << p.stderrText();
  const std::vector<pid_t> web = webProcesses(p.pid());
  const std::string r = server_.waitForReport("frames|", 30s);
  ASSERT_FALSE(r.empty()) << p.stderrText();
  EXPECT_EQ(r, "frames|no,no,no,no,no,no|fetch=error") << r;
  EXPECT_EQ(server_.waitForReport("after|", 10s), "after|/redirects.html|1") << p.stderrText();
  EXPECT_TRUE(server_.waitForReport("file document loaded", 1ms).empty()) << p.stderrText();
  int shown = 0;
  for (const std::string& report : server_.reports()) shown += report.rfind("shown|", 0) == 0;
  EXPECT_EQ(shown, 1) << p.stderrText();
  EXPECT_EQ(p.stderrText().find("web process ended"), std::string::npos) << p.stderrText();
  EXPECT_FALSE(web.empty());
  EXPECT_EQ(webProcesses(p.pid()), web);
  EXPECT_TRUE(p.running());
}

TEST_P(FileAccessTest, PageOpenedFromALocalFileReadsLocalFiles) {
  const std::string file = secretFile();
  const std::string own = files_ / "own.html";
  writeFile(own, "<html><body><script>var r = new XMLHttpRequest(); r.open('GET', '" + file +
                     "', false); r.send(); var t = r.responseText.indexOf('secret-42') >= 0 ? 'read' : 'no';"
                     "var x = new XMLHttpRequest(); x.open('POST', '" + server_.url("/report") +
                     "', false); x.send('own|' + t);"
                     "var w = window.open('" + file + "', '_blank', 'width=300,height=200');"
                     "(function poll(n) { var t; try { t = w.document.documentElement.textContent.indexOf('secret-42')"
                     " >= 0 ? 'read' : 'no'; } catch (e) { t = 'threw'; }"
                     "  if (t !== 'read' && n < 100) return setTimeout(function() { poll(n + 1); }, 100);"
                     "  var y = new XMLHttpRequest(); y.open('POST', '" + server_.url("/report") +
                     "', false); y.send('popup|' + t); w.close(); })(0);</script></body></html>");
  Process& p = start({"--url=file://" + own});
  EXPECT_EQ(server_.waitForReport("own|", 30s), "own|read") << p.stderrText();
  EXPECT_EQ(server_.waitForReport("popup|", 30s), "popup|read") << p.stderrText();
}

// An http page that a local page opened reads nothing local through its opener: neither with
// the opener's fetch or XMLHttpRequest, nor by sending the opener to a local file.
TEST_P(FileAccessTest, HttpPopupOfALocalPageReadsNoLocalFile) {
  server_.setPage("/child.html", testPage("", "var F = '" + secretFile() + R"JS(';
    function seen(t) { return String(t).indexOf('secret-42') >= 0 ? 'read' : 'no'; }
    var out = [];
    try {
      var x = new opener.XMLHttpRequest(); x.open('GET', F, false); x.send();
      out.push('openerxhr=' + seen(x.responseText));
    } catch (e) { out.push('openerxhr=threw'); }
    opener.fetch(F).then(function(r) { return r.text(); }).then(seen, function() { return 'error'; })
      .then(function(t) {
        out.push('openerfetch=' + t);
        report('child|' + out.join('|'));
        opener.location = F;
      });
  )JS"));
  Process& p = start({"--url=" + localPage("own.html", "own", "window.open('" + server_.url("/child.html") +
                                                                  "', '_blank', 'width=300,height=200');")});
  EXPECT_EQ(server_.waitForReport("own|", 30s), "own|read") << p.stderrText();
  const std::string r = server_.waitForReport("child|", 30s);
  ASSERT_FALSE(r.empty()) << p.stderrText();
  EXPECT_NE(r.find("|openerfetch="), std::string::npos) << r;
  EXPECT_EQ(r.find("=read"), std::string::npos) << r;
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(server_.waitForReport("file document loaded", 1ms).empty()) << p.stderrText();
  EXPECT_TRUE(p.running());
}

// A local popup opened before an http frame arrives in its opener: the frame finds it by its
// name and reads nothing local through it.
TEST_P(FileAccessTest, HttpFrameReadsNoLocalFileThroughALocalPopupFoundByName) {
  server_.setPage("/frame.html", testPage("", "var F = '" + secretFile() + R"JS(';
    function seen(t) { return String(t).indexOf('secret-42') >= 0 ? 'read' : 'no'; }
    var w = window.open('', 'preview'), where;
    try { where = String(w.location.href); } catch (e) { where = 'threw'; }
    var out = ['found=' + (where.indexOf('preview.html') >= 0 ? 'yes' : where)];
    try {
      var x = new w.XMLHttpRequest(); x.open('GET', F, false); x.send();
      out.push('xhr=' + seen(x.responseText));
    } catch (e) { out.push('xhr=threw'); }
    w.fetch(F).then(function(r) { return r.text(); }).then(seen, function() { return 'error'; })
      .then(function(t) { out.push('fetch=' + t); report('byname|' + out.join('|')); });
  )JS"));
  const std::string preview = localPage("preview.html", "preview", "");
  Process& p = start({"--url=" + localPage("own.html", "own",
                                           "var w = window.open('" + preview + R"JS(', 'preview', 'width=300,height=200');
    (function wait(n) {
      var ok = false;
      try { ok = w.document.readyState === 'complete' && w.location.protocol === 'file:'; } catch (e) {}
      if (!ok && n < 100) return setTimeout(function() { wait(n + 1); }, 100);
      var f = document.createElement('iframe'); f.src = ')JS" + server_.url("/frame.html") +
                                               "'; document.body.appendChild(f);\n    })(0);")});
  EXPECT_EQ(server_.waitForReport("own|", 30s), "own|read") << p.stderrText();
  EXPECT_EQ(server_.waitForReport("preview|", 30s), "preview|read") << p.stderrText();
  const std::string r = server_.waitForReport("byname|", 30s);
  ASSERT_FALSE(r.empty()) << p.stderrText();
  EXPECT_EQ(r.rfind("byname|found=yes|", 0), 0u) << r;
  EXPECT_EQ(r.find("=read"), std::string::npos) << r;
}

// When the cache cannot hold the content rules (a plain file where their folder goes), they
// are built in a private temporary folder; when none can be made either, no document loads a
// local file and no page gets a worker. Either way a worker of an http page runs no local
// script, and the program says so once when the rules are missing.
TEST_P(FileAccessTest, WorkersRunNoLocalScriptWhenTheCacheCannotHoldTheFileRules) {
  struct Case {
    const char* name;
    bool tempFolderUsable;
  };
  for (const Case& c : {Case{"temporary folder", true}, Case{"no temporary folder", false}}) {
    SCOPED_TRACE(c.name);
    const std::string cache = folder_.file(GetParam().dataFolder);
    std::filesystem::create_directories(cache);
    std::filesystem::remove_all(cache + "/filters");
    ASSERT_TRUE(writeFile(cache + "/filters", "not a folder"));
    TempDir tmp{"lmtmp"};
    if (c.tempFolderUsable) {
      env_["TMPDIR"] = tmp.path();
    } else {
      ASSERT_TRUE(writeFile(tmp / "plain", ""));
      env_["TMPDIR"] = tmp / "plain";
    }
    server_.clearReports();
    serveWorkerPage();
    auto ruleFolders = [&] {
      const std::vector<std::string> names = folderNames(tmp.path());
      return std::count_if(names.begin(), names.end(), [](const std::string& n) {
        return n.rfind(std::string(GetParam().file) + "-filters-", 0) == 0;
      });
    };
    Process& p = start({"--url=" + server_.url("/workers.html?quit")});
    const std::string r = server_.waitForReport("workers|", 30s);
    ASSERT_FALSE(r.empty()) << p.stderrText();
    EXPECT_EQ(r.find("=ran"), std::string::npos) << r;
    EXPECT_EQ(r.find("=read"), std::string::npos) << r;
    const std::string err = p.stderrText();
    if (c.tempFolderUsable) {
      EXPECT_NE(r.find("shared:import="), std::string::npos) << r;
      EXPECT_EQ(ruleFolders(), 1);
      EXPECT_EQ(err.find("every local file is refused"), std::string::npos) << err;
    } else {
      EXPECT_EQ(r, "workers|none") << r;
      const auto first = err.find("every local file is refused");
      ASSERT_NE(first, std::string::npos) << err;
      EXPECT_EQ(err.find("every local file is refused", first + 1), std::string::npos) << err;
    }
    EXPECT_EQ(p.wait(20s), 0) << p.stderrText();
    EXPECT_EQ(ruleFolders(), 0);  // the temporary folder goes with the program
    std::vector<std::string> left = folderNames(tmp.path());
    left.erase(std::remove(left.begin(), left.end(), "plain"), left.end());
    EXPECT_EQ(left, std::vector<std::string>{});  // nor does the engine's compile file stay
  }
}

// A local page that held an http frame reads its own local files again and follows a link to
// another local page once it has reloaded itself (in a new web process, however often: no
// crash), the frame removed or not; a local page that
// never held one does both at once. Removing the frame alone is not enough: its script may
// have left a function behind in the page, so the page reads nothing and opens
// no other local file until its next document.
TEST_P(FileAccessTest, LocalPageReadsLocalFilesAgainOnceReloadedAfterItsHttpFrame) {
  server_.setPage("/gone.html", testPage("", "report('frame|up');"));
  const std::string vars = "var F = '" + secretFile() + "', R = '" + server_.url("/report") + "';";
  server_.setPage("/planter.html", testPage("", vars + R"JS(
    var P = parent;
    P.seen = function() {
      var t;
      try {
        var x = new P.XMLHttpRequest(); x.open('GET', F, false); x.send();
        t = String(x.responseText).indexOf('secret-42') >= 0 ? 'read' : 'no';
      } catch (e) { t = 'no'; }
      var y = new P.XMLHttpRequest(); y.open('POST', R, false); y.send('planted|' + t);
    };
  )JS"));
  const std::string next = localPage("next.html", "next", "");
  const std::string link = "var a = document.createElement('a'); a.href = '" + next +
                           "'; document.body.appendChild(a); a.click();";
  auto frame = [&](const std::string& path, const std::string& onload) {
    return "var f = document.createElement('iframe'); f.src = '" + server_.url(path) + "'; f.onload = function() {" +
           onload + "}; document.body.appendChild(f);";
  };
  struct Case {
    const char* name;
    std::string afterRead;  // runs in the page after its read of the secret
    std::vector<std::string> reports;
  };
  const std::string reload = "sessionStorage.setItem('again', '1'); location.reload();";
  const std::vector<Case> cases = {
      {"frame removed, page reloaded",
       "if (sessionStorage.getItem('again')) {" + link + "} else {" +
           frame("/gone.html",
                 "setTimeout(function() { f.remove(); setTimeout(function() {" + reload + "}, 300); }, 300);") +
           "}",
       {"own|read", "own|read", "next|read"}},
      {"frame held, page reloaded",
       "if (sessionStorage.getItem('again')) {" + link + "} else {" + frame("/gone.html", reload) + "}",
       {"own|read", "own|read", "next|read"}},
      // Each reload ends a web process on purpose: more than a crashed page gets in a minute.
      {"frame held, page reloaded five times",
       "var n = Number(sessionStorage.getItem('n') || 0); if (n >= 5) {" + link + "} else {" +
           frame("/gone.html", "sessionStorage.setItem('n', n + 1); location.reload();") + "}",
       {"own|read", "own|read", "own|read", "own|read", "own|read", "own|read", "next|read"}},
      {"never held one", link, {"own|read", "next|read"}},
      {"frame removed, page kept",
       frame("/planter.html",
             "setTimeout(function() { f.remove(); setTimeout(function() { seen(''); }, 500); }, 100);") +
           "setTimeout(function() {" + link + "}, 1500);"
           "setTimeout(function() { report('stayed|' + location.pathname.split('/').pop()); }, 3000);",
       {"own|read", "planted|no", "stayed|own.html"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.clearReports();
    Process& p = start({"--url=" + localPage("own.html", "own", c.afterRead)});
    EXPECT_FALSE(server_.waitForReport(c.reports.back(), 30s).empty()) << p.stderrText();
    std::vector<std::string> reports;
    for (const std::string& report : server_.reports())
      if (report.rfind("frame|", 0) != 0) reports.push_back(report);
    EXPECT_EQ(reports, c.reports) << p.stderrText();
    EXPECT_EQ(p.stderrText().find("not reloading"), std::string::npos) << p.stderrText();
    p.kill(SIGTERM);
    EXPECT_NE(p.wait(10s), -1);
  }
}

// What a local page stores for its session right before it reloads itself in a new web process
// (its http frame made that necessary) is there when it has loaded again. Many writes: an old
// process ended at once loses the last of them.
TEST_P(FileAccessTest, SessionStorageWrittenRightBeforeAReloadInANewWebProcessIsKept) {
  server_.setPage("/gone.html", testPage("", "report('frame|up');"));
  const std::string store =
      "for (var i = 0; i < 2000; ++i) sessionStorage.setItem('k' + i, 'v' + i);"
      "sessionStorage.setItem('again', '1'); location.reload();";
  const std::string script =
      "if (sessionStorage.getItem('again')) { report('kept|' + sessionStorage.length); } else {"
      "var f = document.createElement('iframe'); f.src = '" + server_.url("/gone.html") +
      "'; f.onload = function() {" + store + "}; document.body.appendChild(f); }";
  Process& p = start({"--url=" + localPage("own.html", "own", script)});
  EXPECT_FALSE(server_.waitForReport("kept|", 30s).empty()) << p.stderrText();
  std::vector<std::string> reports;
  for (const std::string& report : server_.reports())
    if (report.rfind("frame|", 0) != 0) reports.push_back(report);
  EXPECT_EQ(reports, (std::vector<std::string>{"own|read", "own|read", "kept|2001"})) << p.stderrText();
}

// Workers that a document from the web starts where a local page is reachable run no local
// script and read no local file: an http frame's own workers, and workers it starts through
// the local page's constructors.
TEST_P(FileAccessTest, WorkersStartedByAnHttpFrameOfALocalPageReadNoLocalFile) {
  serveWorkerPage();
  const std::string vars = "var F = '" + secretFile() + "', J = '" + secretScript() + "';";
  const std::string source = vars + kWorkerRoutes + "tryRoutes(function(r) { postMessage(r); });";
  server_.setPage("/frame.html", testPage("", "var S = " + jsString(source) + R"JS(;
    var url = URL.createObjectURL(new Blob([S], {type: 'text/javascript'}));
    var got = [], pending = 4;
    function done(k, v) { got.push(k + ':' + v); if (--pending === 0) report('frameworkers|' + got.join('|')); }
    function make(name, ctor, address) {
      try {
        var w = new ctor(address);
        w.onmessage = function(e) { done(name, e.data); };
        w.onerror = function() { done(name, 'error'); };
      } catch (e) { done(name, 'threw'); }
    }
    make('blob', Worker, url);
    make('parentblob', parent.Worker, url);
    make('http', Worker, '/dedicated.js');
    make('parenthttp', parent.Worker, location.origin + '/dedicated.js');
  )JS"));
  Process& p = start({"--url=" + localPage("own.html", "own", frameOf(server_.url("/frame.html")))});
  EXPECT_EQ(server_.waitForReport("own|", 30s), "own|read") << p.stderrText();
  const std::string r = server_.waitForReport("frameworkers|", 30s);
  ASSERT_FALSE(r.empty()) << p.stderrText();
  EXPECT_EQ(r.find("=ran"), std::string::npos) << r;
  EXPECT_EQ(r.find("=read"), std::string::npos) << r;
}

// An http frame replaces its local page by the result of a javascript: address: the written
// document keeps the page's file address, but lives in the process the frame lived in, and
// reads nothing local.
TEST_P(FileAccessTest, JavascriptAddressOfAnHttpFrameWritesNoDocumentThatReadsLocalFiles) {
  const std::string written = "var F = '" + secretFile() + "', R = '" + server_.url("/report") + R"JS(';
    var t;
    try {
      var x = new XMLHttpRequest(); x.open('GET', F, false); x.send();
      t = String(x.responseText).indexOf('secret-42') >= 0 ? 'read' : 'no';
    } catch (e) { t = 'threw'; }
    var y = new XMLHttpRequest(); y.open('POST', R, false); y.send('written|' + t + '|' + location.protocol);
  )JS";
  server_.setPage("/writer.html", testPage("", "var html = " + jsString("<html><body><script>" + written +
                                                                        "</script></body></html>") + R"JS(;
    report('writer|up');
    parent.location.href = 'javascript:' + JSON.stringify(html);
  )JS"));
  Process& p = start({"--url=" + localPage("own.html", "own", frameOf(server_.url("/writer.html")))});
  EXPECT_EQ(server_.waitForReport("own|", 30s), "own|read") << p.stderrText();
  const std::string r = server_.waitForReport("written|", 30s);
  ASSERT_FALSE(r.empty()) << p.stderrText();
  EXPECT_EQ(r.find("|read"), std::string::npos) << r;
  EXPECT_NE(r.find("|file:"), std::string::npos) << r;  // the written document kept the file address
}

// An http frame sends its local page to the page's own address (an assignment, or a form
// posted to the top window); the page then goes back, at once or after reloading itself.
// Neither the frame nor any frame of the page that shows after going back reads a local file;
// the local page itself, loaded again, reads its own.
TEST_P(FileAccessTest, HttpFrameThatSendsItsPageToItsOwnAddressReadsNoLocalFileBeforeOrAfterGoingBack) {
  struct Case {
    const char* name;
    const char* send;  // the frame's script that sends its page to the page's own address
    bool reload;       // the page reloads itself before it goes back
  };
  const char* assign = "parent.location.href = parent.location.href;";
  const char* post = "var form = document.createElement('form'); form.method = 'POST';"
                     "form.action = parent.location.href; form.target = '_top';"
                     "var i = document.createElement('input'); i.name = 'a'; i.value = 'b'; form.appendChild(i);"
                     "document.body.appendChild(form); form.submit();";
  const Case cases[] = {{"assignment", assign, false},
                        {"form", post, false},
                        {"assignment, reload", assign, true},
                        {"form, reload", post, true}};
  const std::string read = "var F = '" + secretFile() + R"JS(';
    function tryRead(tag) {
      var t;
      try {
        var x = new parent.XMLHttpRequest(); x.open('GET', F, false); x.send();
        t = String(x.responseText).indexOf('secret-42') >= 0 ? 'read' : 'no';
      } catch (e) { t = 'threw'; }
      report(tag + '|' + t);
    }
    tryRead('frame');
    addEventListener('pageshow', function(e) { if (e.persisted) tryRead('restored'); });
  )JS";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.clearReports();
    server_.setPage("/sender.html", testPage("", read + "setTimeout(function() {" + c.send + "}, 300);"));
    // The page's steps, kept in its session: frame, (reload), back, and the page shown after it.
    const std::string steps = std::string("var reload = ") + (c.reload ? "true" : "false") + R"JS(;
      var step = sessionStorage.getItem('step') || 'first';
      report('step|' + step);
      function frame() {
        var f = document.createElement('iframe'); f.src = ')JS" + server_.url("/sender.html") + R"JS(?' + step;
        document.body.appendChild(f);
      }
      if (step === 'first') { sessionStorage.setItem('step', 'sent'); frame(); }
      else if (step === 'sent' && reload) { sessionStorage.setItem('step', 'reloaded'); location.reload(); }
      else if (step === 'sent' || step === 'reloaded') { sessionStorage.setItem('step', 'back'); history.back(); }
      else if (step === 'back') { sessionStorage.setItem('step', 'shown'); report('fresh|'); frame(); }
    )JS";
    Process& p = start({"--url=" + localPage("own-" + std::to_string(&c - cases) + ".html", "own", steps)});
    ASSERT_FALSE(server_.waitForReport("frame|", 30s).empty()) << p.stderrText();
    // The frames of later documents only read.
    server_.setPage("/sender.html", testPage("", read));
    const bool ended = waitUntil(
        [&] {
          return !server_.waitForReport("restored|", 1ms).empty() || !server_.waitForReport("fresh|", 1ms).empty();
        },
        30s);
    EXPECT_TRUE(ended) << p.stderrText();
    // The page shown after going back is loaded anew, never a kept one.
    EXPECT_FALSE(server_.waitForReport("fresh|", 1ms).empty()) << p.stderrText();
    std::this_thread::sleep_for(2s);  // the frame of the page shown after going back
    for (const std::string& report : server_.reports())
      if (report.rfind("own|", 0) != 0) {
        EXPECT_EQ(report.find("|read"), std::string::npos) << report;
      }
    EXPECT_TRUE(p.running());
    p.kill(SIGTERM);
    EXPECT_NE(p.wait(10s), -1);
  }
}

// An http frame that sends its local page to the page's own address on every load makes each
// load a new web process: they are paced, the page goes on loading and the program answers.
TEST_P(FileAccessTest, FrameThatKeepsReloadingItsPageStartsWebProcessesAtAPace) {
  server_.setPage("/looper.html", testPage("", "parent.location.href = parent.location.href;"));
  const std::string page = localPage("loop.html", "loop", frameOf(server_.url("/looper.html")));
  Process& p = start({"--url=" + page});
  ASSERT_FALSE(server_.waitForReport("loop|", 30s).empty()) << p.stderrText();
  const auto from = std::chrono::steady_clock::now();
  const auto restarts = [&] {
    const std::string err = p.stderrText();
    std::size_t n = 0;
    for (std::size_t at = err.find("in a new web process"); at != std::string::npos;
         at = err.find("in a new web process", at + 1))
      ++n;
    return n;
  };
  const std::size_t before = restarts();
  std::this_thread::sleep_for(6s);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  const std::size_t made = restarts() - before;
  EXPECT_LE(made, static_cast<std::size_t>(seconds) + 1) << p.stderrText();
  EXPECT_GE(made, 2u) << p.stderrText();  // still reloading, each in a new process
  for (const std::string& report : server_.reports()) EXPECT_NE(report, "loop|threw") << p.stderrText();
  EXPECT_TRUE(p.running());
  p.kill(SIGTERM);
  EXPECT_NE(p.wait(10s), -1);
}

// The reports that start with one of the prefixes, in the order they came.
std::vector<std::string> reportsOf(PageServer& server, std::initializer_list<const char*> prefixes) {
  std::vector<std::string> out;
  for (const std::string& report : server.reports())
    if (std::any_of(prefixes.begin(), prefixes.end(), [&](const char* p) { return report.rfind(p, 0) == 0; }))
      out.push_back(report);
  return out;
}

// A frame's script: P, markup that reads the local file F and reports "planted|<read or no>"
// when a page shows it.
const std::string kPlantedMarkup = R"JS(
  var P = encodeURIComponent('<img src=x onerror="try { var x = new XMLHttpRequest(); x.open(\'GET\', F, false);' +
                             ' x.send(); report(\'planted|\' + seen(x.responseText)); }' +
                             ' catch (e) { report(\'planted|threw\'); }">');
)JS";

// An http frame gives its local page another address in place (a query and a fragment that
// the page shows as markup) and reloads it: the page loads again in a new web process at the
// address it had before the frame came, and reads its own file; the frame's markup never runs.
TEST_P(FileAccessTest, PageReloadedByItsHttpFrameStartsAgainAtItsOwnAddress) {
  struct Case {
    const char* name;
    const char* own;    // the page's own change of its address, before the frame comes
    const char* frame;  // how the frame sets the address (P: the markup) and reloads the page
    const char* at;     // the page's query and fragment after the reload
  };
  const Case cases[] = {
      {"replaceState", "", "parent.history.replaceState(null, '', '?t=1#' + P); parent.location.reload();", "at|"},
      {"pushState", "", "parent.history.pushState(null, '', '?t=2#' + P); parent.location.reload();", "at|"},
      {"fragment", "",
       "parent.location.hash = P; setTimeout(function() { parent.location.reload(); }, 300);", "at|"},
      {"page's own query", "history.replaceState(null, '', '?mine=1');",
       "parent.history.replaceState(null, '', '?t=3#' + P); parent.location.reload();", "at|?mine=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.clearReports();
    server_.setPage("/rewriter.html", testPage("", kPlantedMarkup + c.frame));
    const std::string steps = std::string(R"JS(
      document.body.insertAdjacentHTML('beforeend', decodeURIComponent(location.hash.slice(1)));
      report('at|' + location.search + location.hash);
      if (!sessionStorage.getItem('framed')) {
        sessionStorage.setItem('framed', '1');
      )JS") + c.own + frameOf(server_.url("/rewriter.html")) + "}";
    Process& p = start({"--url=" + localPage("own-" + std::to_string(&c - cases) + ".html", "own", steps)});
    EXPECT_TRUE(waitUntil([&] { return reportsOf(server_, {"at|"}).size() >= 2; }, 30s)) << p.stderrText();
    std::this_thread::sleep_for(1s);  // the markup's read, had it been shown
    EXPECT_EQ(reportsOf(server_, {"own|", "at|", "planted|"}),
              (std::vector<std::string>{"own|read", "at|", "own|read", c.at}))
        << p.stderrText();
    p.kill(SIGTERM);
    EXPECT_NE(p.wait(10s), -1);
  }
}

// A page whose web process crashes loads again at its exact address: a local page with
// capitals in its path, and an http page whose path and query have them.
TEST_P(FileAccessTest, CrashedPageLoadsAgainAtItsExactAddress) {
  std::filesystem::create_directories(files_ / "Upper");
  const std::string script = "var n = Number(sessionStorage.getItem('n') || 0); sessionStorage.setItem('n', n + 1);"
                             "report('up|' + n + '|' + location.pathname.split('/').slice(-2).join('/') + "
                             "location.search);";
  server_.setPage("/Upper/Page.html", testPage("", script));
  struct Case {
    const char* name;
    std::string url;
    std::string shown;  // the page's last path parts and query
  };
  const Case cases[] = {{"local", localPage("Upper/Crash.html", "crash", script), "Upper/Crash.html"},
                        {"http", server_.url("/Upper/Page.html?Token=AbC"), "Upper/Page.html?Token=AbC"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.clearReports();
    Process& p = start({"--url=" + c.url});
    ASSERT_EQ(server_.waitForReport("up|0|", 30s), "up|0|" + c.shown) << p.stderrText();
    for (pid_t web : webProcesses(p.pid())) kill(web, SIGSEGV);
    EXPECT_EQ(server_.waitForReport("up|1|", 30s), "up|1|" + c.shown) << p.stderrText();
    p.kill(SIGTERM);
    EXPECT_NE(p.wait(10s), -1);
  }
}

// A local page that reloads while its http popup shares its web process reloads in place and
// reads nothing local: the popup (with or without an opener) is not loaded again. Once the
// popup has closed, a reload starts the page in a new web process, where it reads its file.
// The page and the popup take each step when the test's "/step" names it.
TEST_P(FileAccessTest, ReloadLeavesAnOpenPopupAloneAndStartsAfreshOnceItHasClosed) {
  const std::string when = "function when(step, f) { var x = new XMLHttpRequest(); x.open('GET', '" +
                           server_.url("/step") + "?' + Date.now(), false); x.send();"
                           "  if (x.responseText === step) f(); else setTimeout(function() { when(step, f); }, 100); }";
  server_.setPage("/pay.html",
                  testPage("", when + "report('pay|up');"
                                      "when('close', function() { report('pay|closing'); window.close(); });"));
  struct Case {
    const char* name;
    const char* features;
  };
  for (const Case& c : {Case{"opener", "width=300,height=200"}, Case{"noopener", "noopener,width=300,height=200"}}) {
    SCOPED_TRACE(c.name);
    server_.clearReports();
    server_.setPage("/step", "");
    const std::string steps = when + "var step = sessionStorage.getItem('step') || 'first';"
                              "if (step === 'first') { sessionStorage.setItem('step', 'shared'); window.open('" +
                              server_.url("/pay.html") + "', 'pay', '" + c.features + "');"
                              "  when('reload', function() { location.reload(); }); }"
                              "else if (step === 'shared') { sessionStorage.setItem('step', 'alone');"
                              "  when('again', function() { location.reload(); }); }";
    Process& p = start({"--url=" + localPage("own-" + std::string(c.name) + ".html", "own", steps)});
    auto reached = [&](std::size_t ownReports) {
      return waitUntil([&] { return reportsOf(server_, {"own|"}).size() >= ownReports; }, 30s);
    };
    ASSERT_FALSE(server_.waitForReport("pay|up", 30s).empty()) << p.stderrText();
    server_.setPage("/step", "reload");
    EXPECT_TRUE(reached(2)) << p.stderrText();
    server_.setPage("/step", "close");
    EXPECT_FALSE(server_.waitForReport("pay|closing", 30s).empty()) << p.stderrText();
    std::this_thread::sleep_for(500ms);  // the popup's window closes
    server_.setPage("/step", "again");
    EXPECT_TRUE(reached(3)) << p.stderrText();
    EXPECT_EQ(reportsOf(server_, {"own|"}), (std::vector<std::string>{"own|read", "own|no", "own|read"}))
        << p.stderrText();
    EXPECT_EQ(reportsOf(server_, {"pay|up"}), std::vector<std::string>{"pay|up"}) << p.stderrText();
    p.kill(SIGTERM);
    EXPECT_NE(p.wait(10s), -1);
  }
}

// A local page that has gone to an http page (by assignment) comes back to its own address,
// by going back or by a link, in a new web process, and reads its own file; a link from the
// http page to another local file stays refused.
TEST_P(FileAccessTest, LocalPageGoneToAnHttpPageComesBack) {
  const std::string next = localPage("next.html", "next", "");
  struct Case {
    const char* name;
    const char* back;  // the http page's way back (O: the local page's address)
  };
  for (const Case& c : {Case{"history.back", "history.back();"},
                        Case{"link", "var a = document.createElement('a'); a.href = O;"
                                     "document.body.appendChild(a); a.click();"}}) {
    SCOPED_TRACE(c.name);
    server_.clearReports();
    const std::string own = localPage(std::string("own-") + c.name + ".html", "own",
                                      "if (!sessionStorage.getItem('away')) { sessionStorage.setItem('away', '1');"
                                      "  setTimeout(function() { location.href = '" + server_.url("/away.html") +
                                      "?' + encodeURIComponent(location.href); }, 200); }");
    server_.setPage("/away.html", testPage("", "var O = decodeURIComponent(location.search.slice(1));"
                                               "report('away|up'); var a = document.createElement('a'); a.href = '" +
                                                   next + "'; document.body.appendChild(a); a.click();"
                                                          "setTimeout(function() {" + c.back + "}, 1000);"));
    Process& p = start({"--url=" + own});
    EXPECT_TRUE(waitUntil([&] { return reportsOf(server_, {"own|"}).size() >= 2; }, 30s)) << p.stderrText();
    EXPECT_EQ(reportsOf(server_, {"own|", "away|", "next|"}),
              (std::vector<std::string>{"own|read", "away|up", "own|read"}))
        << p.stderrText();
    p.kill(SIGTERM);
    EXPECT_NE(p.wait(10s), -1);
  }
}

// An http frame writes its local page's history (entries by pushState or replaceState whose
// fragment the page shows as markup) and reloads it: the page starts afresh in a new web
// process, where going back or forward reaches the entries the fresh page made itself, and
// going further back loads the page's own address again; the frame's markup never runs.
TEST_P(FileAccessTest, PageStartedAfreshGoesBackOnlyToEntriesItMadeItself) {
  struct Case {
    const char* name;
    const char* frame;  // how the frame writes the history (P: the markup) and reloads the page
    const char* back;   // the fresh page's way back, past its own entry
  };
  const Case cases[] = {
      {"pushState", "parent.history.pushState(null, '', '?t=1#' + P); parent.location.reload();", "history.back();"},
      {"replaceState", "parent.history.replaceState(null, '', '?t=2#' + P); parent.location.reload();",
       "history.back();"},
      {"pushState twice, go(-2)",
       "parent.history.pushState(null, '', '?t=3#' + P); parent.history.pushState(null, '', '?t=4');"
       "parent.location.reload();",
       "history.go(-2);"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.clearReports();
    server_.setPage("/writer.html", testPage("", kPlantedMarkup + c.frame));
    const std::string steps = std::string(R"JS(
      document.body.insertAdjacentHTML('beforeend', decodeURIComponent(location.hash.slice(1)));
      report('at|' + location.search);
      var step = sessionStorage.getItem('step') || 'first';
      if (step === 'first') {
        sessionStorage.setItem('step', 'fresh');
      )JS") + frameOf(server_.url("/writer.html")) + R"JS(
      } else if (step === 'fresh') {
        sessionStorage.setItem('step', 'done');
        addEventListener('popstate', function() {
          report('popped|' + location.search);
          setTimeout(function() {
            )JS" + c.back + R"JS(
          }, 100);
        });
        history.pushState(null, '', '?mine=1');
        setTimeout(function() { history.back(); }, 100);
      }
    )JS";
    Process& p = start({"--url=" + localPage("own-" + std::to_string(&c - cases) + ".html", "own", steps)});
    EXPECT_TRUE(waitUntil([&] { return reportsOf(server_, {"at|"}).size() >= 3; }, 30s)) << p.stderrText();
    std::this_thread::sleep_for(1s);  // the markup's read, had an entry of the frame's been shown
    EXPECT_EQ(reportsOf(server_, {"own|", "at|", "popped|", "planted|"}),
              (std::vector<std::string>{"own|read", "at|", "own|read", "at|", "popped|", "own|read", "at|"}))
        << p.stderrText();
    p.kill(SIGTERM);
    EXPECT_NE(p.wait(10s), -1);
  }
}

// The program's start address in raw UTF-8 (a Chinese folder name, a query, a fragment) is the
// program's own load, however the engine spells it: the page loads and reads its files.
TEST_P(FileAccessTest, StartAddressInRawUtf8Loads) {
  std::filesystem::create_directories(files_ / "收银");
  struct Case {
    const char* name;
    const char* file;   // under the files' folder
    const char* after;  // the address's query and fragment, raw
  };
  const Case cases[] = {{"folder", "收银/own.html", ""},
                        {"query", "own-q.html", "?名=价格&a=b"},
                        {"fragment", "own-f.html", "#第一页"},
                        {"all", "收银/own-a.html", "?名=价格#第一页"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.clearReports();
    const std::string page = localPage(c.file, "own",
                                       "report('at|' + decodeURIComponent(location.pathname.split('/').slice(-2)"
                                       ".join('/') + location.search + location.hash));");
    Process& p = start({"--url=" + page + c.after});
    EXPECT_EQ(server_.waitForReport("own|", 30s), "own|read") << p.stderrText();
    const std::string path = std::string(c.file).find('/') == std::string::npos
                                 ? files_.path().substr(files_.path().rfind('/') + 1) + "/" + c.file
                                 : c.file;
    EXPECT_EQ(server_.waitForReport("at|", 10s), "at|" + path + c.after) << p.stderrText();
    EXPECT_EQ(p.stderrText().find("refused"), std::string::npos) << p.stderrText();
    p.kill(SIGTERM);
    EXPECT_NE(p.wait(10s), -1);
  }
}

// A web process without the shell's extension (missing, or a file that cannot be loaded) loads
// no local page, and one line says so; pages from the web still load.
TEST_P(FileAccessTest, WebProcessWithoutTheExtensionLoadsNoLocalPage) {
  const std::string extension = folder_.file("webext/liblmshellext.so");
  const std::string own = localPage("own.html", "own", "");
  server_.setPage("/web.html", testPage("", "report('web|up');"));
  struct Case {
    const char* name;
    bool garbage;  // a file that cannot be loaded in the extension's place
  };
  for (const Case& c : {Case{"missing", false}, Case{"cannot be loaded", true}}) {
    SCOPED_TRACE(c.name);
    server_.clearReports();
    std::filesystem::remove(extension);
    if (c.garbage) {
      ASSERT_TRUE(writeFile(extension, std::string(64 * 1024, '\x7f') + "not a module"));
    }
    const char* line = "runs without the shell's extension";
    Process& local = start({"--url=" + own});
    EXPECT_TRUE(waitUntil([&] { return local.stderrText().find(line) != std::string::npos; }, 30s))
        << local.stderrText();
    std::this_thread::sleep_for(1500ms);  // the page's read, had it loaded
    EXPECT_EQ(reportsOf(server_, {"own|"}), std::vector<std::string>{}) << local.stderrText();
    const std::string err = local.stderrText();
    EXPECT_EQ(err.find(line, err.find(line) + 1), std::string::npos) << err;  // one line
    local.kill(SIGTERM);
    EXPECT_NE(local.wait(10s), -1);
    Process& web = start({"--url=" + server_.url("/web.html")});
    EXPECT_FALSE(server_.waitForReport("web|up", 30s).empty()) << web.stderrText();
    web.kill(SIGTERM);
    EXPECT_NE(web.wait(10s), -1);
  }
}

// The extension moved aside while the program runs (as an update's swap may): the next web
// process, which the local page's http frame asks for by reloading it, runs without it and loads
// no local page; the page is not shown again.
TEST_P(FileAccessTest, ExtensionMovedAsideMidRunLoadsNoLocalPageInTheNextWebProcess) {
  const std::string extension = folder_.file("webext/liblmshellext.so");
  server_.setPage("/step", "");
  server_.setPage("/reloader.html",
                  testPage("", "report('reloader|up'); (function when() { var x = new XMLHttpRequest();"
                               "x.open('GET', '/step?' + Date.now(), false); x.send();"
                               "if (x.responseText === 'reload') parent.location.reload(); else setTimeout(when, 100);"
                               "})();"));
  Process& p = start({"--url=" + localPage("own.html", "own", frameOf(server_.url("/reloader.html")))});
  ASSERT_EQ(server_.waitForReport("own|", 30s), "own|read") << p.stderrText();
  ASSERT_FALSE(server_.waitForReport("reloader|up", 30s).empty()) << p.stderrText();
  std::filesystem::rename(extension, extension + ".aside");
  server_.setPage("/step", "reload");
  EXPECT_TRUE(waitUntil([&] { return p.stderrText().find("runs without the shell's extension") != std::string::npos; },
                        30s))
      << p.stderrText();
  std::this_thread::sleep_for(1500ms);  // the page's read, had it loaded
  EXPECT_EQ(reportsOf(server_, {"own|"}), std::vector<std::string>{"own|read"}) << p.stderrText();
  EXPECT_TRUE(p.running());
}

// A failed load whose address holds markup shows the address as text: the markup (a frame
// that reports) never runs. The engine escapes markup in the addresses of http and of unknown
// schemes (which never reach the page), but not in an opaque address of the archive's scheme.
TEST_P(FileAccessTest, FailedLoadShowsItsAddressAsText) {
  server_.setPage("/markup.html", testPage("", "report('markup|ran');"));
  const std::string markup = "<iframe src='" + server_.url("/markup.html") + "'></iframe>";
  Process& p = startOnPage("/start.html", testPage("", "report('start|up'); setTimeout(function() {"
                                                       "location.href = " + jsString("lmlocal:" + markup) + "; }, 200);"));
  ASSERT_FALSE(server_.waitForReport("start|up", 30s).empty()) << p.stderrText();
  EXPECT_TRUE(server_.waitForReport("markup|ran", 5s).empty()) << p.stderrText();
  EXPECT_TRUE(p.running());
}

// When the cache cannot hold the content rules, they go into a private temporary folder; a
// start that is killed leaves it, and the next start, with the cache usable again, removes it:
// nothing of the first start is left in the temporary folder.
TEST_P(FileAccessTest, TemporaryRulesFolderOfAKilledStartGoesAtTheNextStart) {
  const std::string cache = folder_.file(GetParam().dataFolder);
  server_.setPage("/shown.html", testPage("", "report('shown|' + location.search);"));
  for (int sig : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(sig);
    std::filesystem::create_directories(cache);
    std::filesystem::remove_all(cache + "/filters");
    ASSERT_TRUE(writeFile(cache + "/filters", "not a folder"));
    TempDir tmp{"lmtmp"};
    env_["TMPDIR"] = tmp.path();
    server_.clearReports();
    Process& first = start({"--url=" + server_.url("/shown.html?first")});
    ASSERT_FALSE(server_.waitForReport("shown|?first", 30s).empty()) << first.stderrText();
    EXPECT_EQ(first.stderrText().find("every local file is refused"), std::string::npos) << first.stderrText();
    first.kill(sig);
    EXPECT_NE(first.wait(10s), -1);
    std::filesystem::remove(cache + "/filters");
    Process& next = start({"--url=" + server_.url("/shown.html?next")});
    ASSERT_FALSE(server_.waitForReport("shown|?next", 30s).empty()) << next.stderrText();
    EXPECT_EQ(folderNames(tmp.path()), std::vector<std::string>{}) << next.stderrText();
    next.kill(SIGTERM);
    EXPECT_NE(next.wait(10s), -1);
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, FileAccessTest,
                         ::testing::Values(Program{"lmtill", " 岚木零售收银端 ", "tmp"},
                                           Program{"lmdesk", "岚木零售PC端", "pctmp"}),
                         [](const ::testing::TestParamInfo<Program>& i) { return std::string(i.param.file); });

}  // namespace
}  // namespace lm::test
