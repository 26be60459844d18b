// An http page of the cashier or the back office never reads a local file, by any route
// (XHR, fetch, frame, popup, its own navigation); cross-origin http stays open, and a page
// the program itself opens from a local file reads local files.
#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "browser_fixture.h"

namespace lm::test {
namespace {

using namespace std::chrono_literals;

struct Program {
  const char* file;
  const char* title;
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

  TempDir files_{"lmfiles"};
  PageServer other_;  // another origin
};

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

TEST_P(FileAccessTest, PageOpenedFromALocalFileReadsLocalFiles) {
  const std::string file = secretFile();
  const std::string own = files_ / "own.html";
  writeFile(own, "<html><body><script>var r = new XMLHttpRequest(); r.open('GET', '" + file +
                     "', false); r.send(); var t = r.responseText.indexOf('secret-42') >= 0 ? 'read' : 'no';"
                     "var x = new XMLHttpRequest(); x.open('POST', '" + server_.url("/report") +
                     "', false); x.send('own|' + t);</script></body></html>");
  Process& p = start({"--url=file://" + own});
  EXPECT_EQ(server_.waitForReport("own|", 30s), "own|read") << p.stderrText();
}

INSTANTIATE_TEST_SUITE_P(Programs, FileAccessTest,
                         ::testing::Values(Program{"lmtill", " 岚木零售收银端 "}, Program{"lmdesk", "岚木零售PC端"}),
                         [](const ::testing::TestParamInfo<Program>& i) { return std::string(i.param.file); });

}  // namespace
}  // namespace lm::test
