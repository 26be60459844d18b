/*
 * Starts browser programs and drives them through a page that polls the page server, while their
 * windows are watched from outside through X. A request travels from command() or script() into
 * the "/next" page, from there into the polling script, and for window commands back as a report.
 * startRemote() has to come first, because it opens that page and sets window_, which the later
 * window checks use. Started processes stay in processes_ for the life of the fixture.
 */
#include "browser_fixture.h"

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <thread>

namespace lm::test {

using namespace std::chrono_literals;

// Asks for "/next" again 30 ms after each round and acts only when the text differs from the last
// one, so a request runs once however often it is read. The id in front makes two equal commands
// differ. A failed query reports "failed" and its code, which command() does not accept as
// success.
const char* const kRemoteScript = R"JS(
  var last = '';
  (function poll() {
    var x = new XMLHttpRequest();
    x.open('GET', '/next?' + Date.now(), false);
    x.send();
    var c = x.responseText;
    if (c && c !== last) {
      last = c;
      var id = c.substring(0, c.indexOf('#')), req = c.substring(c.indexOf('#') + 1);
      if (req.indexOf('js:') === 0) { eval(req.substring(3)); }
      else cefQuery({request: req, onSuccess: function(r) { report('done|' + id + '|' + r); },
                     onFailure: function(code, m) { report('done|' + id + '|failed ' + code); }});
    }
    setTimeout(poll, 30);
  })();
  report('ready');
)JS";

BrowserProgramTest::BrowserProgramTest(std::string program, std::string title)
    : program_(std::move(program)), title_(std::move(title)) {}

// A fatal failure here keeps gtest from running the test body, so no program is started without a
// display.
void BrowserProgramTest::SetUp() { ASSERT_TRUE(x_.ok()) << "no X display"; }

// The program's path goes in front as the first argument, and entries of env_ replace those of the
// folder with the same name. Each process is held by pointer, so the returned reference stays
// valid when later starts make the vector grow.
Process& BrowserProgramTest::start(std::vector<std::string> args) {
  args.insert(args.begin(), folder_.file(program_));
  auto env = folder_.env();
  for (const auto& [k, v] : env_) env[k] = v;
  processes_.push_back(std::make_unique<Process>(args, env));
  return *processes_.back();
}

Process& BrowserProgramTest::startOnPage(const std::string& path, const std::string& html,
                                         std::vector<std::string> extra) {
  // The page must be in place before the program starts and asks for it.
  server_.setPage(path, html);
  std::vector<std::string> args = {"--url=" + server_.url(path)};
  args.insert(args.end(), extra.begin(), extra.end());
  return start(args);
}

// Process id, exact title and visibility must all match, which passes over other windows of the
// same process. Returns 0 when the time runs out.
Window BrowserProgramTest::waitForWindow(Process& p, int timeoutMs) {
  Window found = 0;
  waitUntil(
      [&] {
        for (Window w : x_.findByPid(p.pid()))
          if (x_.title(w) == title_ && x_.viewable(w)) {
            found = w;
            return true;
          }
        return false;
      },
      std::chrono::milliseconds(timeoutMs));
  return found;
}

std::vector<pid_t> BrowserProgramTest::webProcesses(pid_t parent) {
  std::vector<pid_t> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    // atoi gives 0 for entries that are not process ids, such as "self", and these are skipped.
    pid_t pid = static_cast<pid_t>(atoi(e->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The name in parentheses may itself contain blanks or a ")", so the fields are counted from
    // the last one: two characters on is the state, followed by the parent's id.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::string comm = line.substr(line.find('(') + 1, close - line.find('(') - 1);
    int ppid = 0;
    char state;
    if (sscanf(line.c_str() + close + 2, "%c %d", &state, &ppid) != 2) continue;
    // Linux keeps only 15 characters of a process name, so "WebKitWebProcess" appears as
    // "WebKitWebProces"; the search text leaves off the last letter for that reason.
    if (ppid == parent && comm.find("WebProces") != std::string::npos) out.push_back(pid);
  }
  closedir(d);
  return out;
}

Process& BrowserProgramTest::startRemote(std::vector<std::string> extra) {
  // Cleared first so that the page finds nothing to run until the test sends something.
  server_.setPage("/next", "");
  Process& p = startOnPage("/remote.html", testPage("", kRemoteScript), extra);
  window_ = waitForWindow(p);
  EXPECT_NE(window_, 0u) << p.stderrText();
  EXPECT_FALSE(server_.waitForReport("ready", 20s).empty());
  return p;
}

bool BrowserProgramTest::command(const std::string& request) {
  std::string id = std::to_string(++counter_);
  server_.setPage("/next", id + "#" + request);
  // The closing bar keeps id 1 from matching a report for id 12. An answer with text, a failure or
  // no report within ten seconds makes the comparison false.
  std::string r = server_.waitForReport("done|" + id + "|", 10s);
  return r == "done|" + id + "|";
}

// Returns at once and gets no "done" report. The next request replaces this one in "/next", so a
// test should wait for an effect of the script before sending more.
void BrowserProgramTest::script(const std::string& js) {
  server_.setPage("/next", std::to_string(++counter_) + "#js:" + js);
}

void BrowserProgramTest::expectSecondStartRestoresAndActivates() {
  // Minimised by the page, then hidden by the page: each time a second start ends with 0
  // and the running window is back, mapped and active.
  for (const char* how : {"Window.Minimize", "Window.Hide"}) {
    ASSERT_TRUE(command(how));
    // Waits until the window has really gone, or the checks after the second start could pass on
    // the old state. State 3 is iconic and 1 is normal.
    if (std::string(how) == "Window.Minimize")
      ASSERT_TRUE(waitUntil([&] { return x_.wmState(window_) == 3; }, 5s));
    else
      ASSERT_TRUE(waitUntil([&] { return !x_.viewable(window_); }, 5s));
    Process& second = start({});
    EXPECT_EQ(second.wait(5s), 0) << how;
    EXPECT_TRUE(waitUntil([&] { return x_.wmState(window_) == 1 && x_.viewable(window_); }, 5s)) << how;
    EXPECT_TRUE(waitUntil([&] { return x_.activeWindow() == window_; }, 5s)) << how;
    // It stays shown: the toolkit does not take it back.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(x_.viewable(window_)) << how;
  }
}

void BrowserProgramTest::expectBusyPageEndKeepsTheDump(const std::string& dumpFile,
                                                       const std::function<void(Process&)>& end) {
  const std::string earlier = "dump of an earlier crash";
  ASSERT_TRUE(writeFile(folder_.file(dumpFile), earlier));
  // The delay of 100 ms lets the "busy" report leave before the loop blocks the page.
  Process& p = startOnPage("/busy.html", testPage("", "report('busy'); setTimeout(function() { for (;;) {} }, 100);"));
  ASSERT_NE(waitForWindow(p), 0u) << p.stderrText();
  ASSERT_FALSE(server_.waitForReport("busy", 20s).empty()) << p.stderrText();
  // Collected while the program still runs: once it has ended, its children get another parent and
  // the search by parent id would miss them.
  const std::vector<pid_t> web = webProcesses(p.pid());
  ASSERT_FALSE(web.empty());
  std::this_thread::sleep_for(300ms);  // the loop runs
  end(p);
  EXPECT_NE(p.wait(10s), -1) << "the program did not end";
  // WebKit's watchdog ends the orphan about ten seconds after its program has gone.
  auto ended = [](pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
  };
  for (pid_t pid : web) EXPECT_TRUE(waitUntil([&] { return ended(pid); }, 30s)) << "web process " << pid;
  EXPECT_EQ(readFile(folder_.file(dumpFile)), earlier);
  EXPECT_EQ(p.stderrText().find("Fatal Error"), std::string::npos) << p.stderrText();
}

// Polls because the window manager applies a new geometry some time after the request; all four
// values must agree in the same reading.
bool BrowserProgramTest::geometryIs(int x, int y, int w, int h) {
  return waitUntil(
      [&] {
        auto g = x_.geometry(window_);
        return g.x == x && g.y == y && g.width == w && g.height == h;
      },
      5s);
}

// Looks once without waiting, so a state that is still changing needs a wait around this call.
bool BrowserProgramTest::hasNetState(const std::string& atom) {
  auto s = x_.netState(window_);
  return std::find(s.begin(), s.end(), atom) != s.end();
}

// report() is defined in the head, before the script can use it. The script is inserted unescaped,
// so it must not contain a closing script tag.
std::string testPage(const std::string& body, const std::string& script) {
  return std::string("<!doctype html><html><head><meta charset=\"utf-8\"><script>") + kReportScript +
         "</script></head><body>" + body + "<script>window.addEventListener('load', function(){" + script +
         "});</script></body></html>";
}

}  // namespace lm::test
