/*
 * Runs the till program as a real process on pages from a local test server and checks it from
 * outside: its X11 windows, exit statuses, page reports and crash dumps. The fixture's x_, server_
 * and folder_ give the tests those three views. A test first waits for a window or a page report,
 * and only then clicks, sends a signal or starts a second instance. A start beside a running
 * instance exits with 0, so a test needing a fresh one must end the old one first.
 */
#include <signal.h>

#include "minidump_reader.h"
#include "till_fixture.h"

namespace lm::test {
namespace {

TEST_F(TillTest, WindowHasTitleClassScreenSizeAndIcons) {
  Process& p = startOnPage("/blank.html", testPage("", ""));
  Window w = waitForWindow(p);
  ASSERT_NE(w, 0u) << p.stderrText();
  EXPECT_EQ(x_.wmClass(w), "NomalFrame");
  auto g = x_.geometry(w);
  auto screen = x_.screenSize();
  EXPECT_EQ(g.width, screen.width);
  EXPECT_EQ(g.height, screen.height);
  EXPECT_EQ(g.x, 0);
  EXPECT_EQ(g.y, 0);
  EXPECT_EQ(x_.iconCount(w), 5);
  EXPECT_TRUE(p.running());
}

TEST_F(TillTest, SecondStartExitsAtOnceWithoutWindow) {
  Process& first = startOnPage("/blank.html", testPage("", ""));
  ASSERT_NE(waitForWindow(first), 0u) << first.stderrText();
  Process& second = start({"x", "-url=" + server_.url("/blank.html")});
  EXPECT_EQ(second.wait(std::chrono::seconds(5)), 0);
  EXPECT_TRUE(x_.findByPid(second.pid()).empty());
  EXPECT_TRUE(first.running());
}

TEST_F(TillTest, SecondStartWithoutRunningWindowStillExitsZero) {
  // The first instance has changed its title, so the second finds no window.
  Process& first = startOnPage(
      "/t.html", testPage("", "cefQuery({request:'Window.SetTitle:' + 'renamed', onSuccess:function(){report('set');}});"));
  ASSERT_NE(waitForWindow(first), 0u);
  // The page sends 'set' from onSuccess, so the second start comes after the title request was
  // answered.
  server_.waitForReport("set", std::chrono::seconds(10));
  Process& second = start({});
  EXPECT_EQ(second.wait(std::chrono::seconds(5)), 0);
  EXPECT_TRUE(first.running());
}

// A right click opens a menu only in debug mode.
TEST_F(TillTest, ContextMenuOnlyWithDebugFlag) {
  for (const char* mode : {"x", "-debug"}) {
    SCOPED_TRACE(mode);
    Process& p = startOnPage(std::string("/menu") + mode + ".html", testPage("<p>menu</p>", "report('menu-ready');"),
                             {mode});
    ASSERT_NE(waitForWindow(p), 0u);
    ASSERT_FALSE(server_.waitForReport("menu-ready", std::chrono::seconds(20)).empty());
    // Counted before the click, so only growth counts as a menu and windows already open do not
    // matter.
    int before = x_.overrideRedirectCount();
    Process click({"/usr/bin/xdotool", "mousemove", "700", "600", "click", "3"});
    EXPECT_EQ(click.wait(std::chrono::seconds(5)), 0);
    // In mode "x" the expected result is false, so that pass waits out the full 1500 ms.
    bool shown = waitUntil([&] { return x_.overrideRedirectCount() > before; }, std::chrono::milliseconds(1500));
    EXPECT_EQ(shown, std::string(mode) == "-debug");
    Process esc({"/usr/bin/xdotool", "key", "Escape"});
    esc.wait(std::chrono::seconds(5));
    // The instance must be gone before the next pass, or the "-debug" start would find it running
    // and exit.
    p.kill(SIGKILL);
    p.wait(std::chrono::seconds(5));
    server_.reports();
  }
}

TEST_F(TillTest, CrashOfTheBrowserProcessLeavesADump) {
  Process& p = startOnPage("/blank.html", testPage("", ""));
  ASSERT_NE(waitForWindow(p), 0u);
  writeFile(folder_.file("CrashDumpFile.dmp"), std::string(100000, 'x'));  // an earlier dump is replaced
  p.kill(SIGSEGV);
  // SIGSEGV is 11 on Linux, so the expected status is 139.
  EXPECT_EQ(p.wait(std::chrono::seconds(10)), 128 + SIGSEGV);
  EXPECT_NE(p.stderrText().find("Fatal Error"), std::string::npos);
  Dump d = parseDumpFile(folder_.file("CrashDumpFile.dmp"));
  ASSERT_EQ(d.error, "");
  EXPECT_EQ(d.exceptionCode, static_cast<uint32_t>(SIGSEGV));
  EXPECT_EQ(d.processId, static_cast<uint32_t>(p.pid()));
  EXPECT_TRUE(d.hasModule(folder_.file("lmtill")));
  ASSERT_FALSE(d.threads.empty());
  EXPECT_FALSE(d.threads[0].stack.empty());
}

// Ended at shutdown (SIGTERM) while its page is busy: the web process WebKit then ends on
// purpose writes no dump over the earlier one.
TEST_F(TillTest, EndWhileThePageIsBusyKeepsTheEarlierDump) {
  expectBusyPageEndKeepsTheDump("CrashDumpFile.dmp", [](Process& p) { p.kill(SIGTERM); });
}

TEST_F(TillTest, CrashOfAWebProcessLeavesADumpAndThePageComesBack) {
  const std::string script = "report('page|' + location.pathname);";
  Process& p = startOnPage("/crash.html", testPage("", script));
  ASSERT_FALSE(server_.waitForReport("page|", std::chrono::seconds(20)).empty());
  auto web = webProcesses(p.pid());
  ASSERT_FALSE(web.empty());
  // Nothing here tells which web process holds the page, so each one found gets the signal.
  for (pid_t w : web) ::kill(w, SIGSEGV);
  ASSERT_TRUE(waitUntil([&] { return fileExists(folder_.file("CrashDumpFile.dmp")); }, std::chrono::seconds(10)));
  Dump d;
  // The dump can exist before it is fully written, so parsing is repeated until it succeeds; d
  // keeps the last attempt, whose error the next line shows.
  waitUntil([&] { return (d = parseDumpFile(folder_.file("CrashDumpFile.dmp"))).error.empty(); }, std::chrono::seconds(5));
  ASSERT_EQ(d.error, "");
  EXPECT_EQ(d.exceptionCode, static_cast<uint32_t>(SIGSEGV));
  EXPECT_TRUE(d.hasModule(folder_.file("webext/liblmshellext.so")));
  EXPECT_TRUE(p.running());
  // The first page never sends 'again|', so that report proves a load made after this replacement.
  server_.setPage("/crash.html", testPage("", "report('again|');"));
  EXPECT_FALSE(server_.waitForReport("again|", std::chrono::seconds(20)).empty());
}

}  // namespace
}  // namespace lm::test
