// The back office's client handler and window commands with real pages: the close
// sequence, the context menu, downloads, chat links and starting the cashier.
#include <signal.h>

#include <filesystem>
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
  )JS"));
  window_ = waitForWindow(p);
  ASSERT_NE(window_, 0u) << p.stderrText();
  ASSERT_FALSE(server_.waitForReport("ready", 20s).empty());
  // WebKit asks before unloading only a page the user has interacted with.
  ASSERT_TRUE(xdotool({"mousemove", "400", "400", "click", "1"}));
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

// Right click in the page; returns the menu's rectangle (empty when none opened).
X11Probe::Rect openMenu(DeskTest& t, X11Probe& x, int before) {
  (void)t;
  X11Probe::Rect menu{0, 0, 0, 0};
  waitUntil(
      [&] {
        auto rects = x.overrideRedirectRects();
        if (static_cast<int>(rects.size()) <= before) return false;
        for (const auto& r : rects)
          if (r.height > menu.height) menu = r;
        return true;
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

  TempDir home_{"desk-home"};
  std::string docs_;
};

TEST_F(DeskDownloadTest, SavedWhereTheDialogProposesThenTheAlert) {
  Process& p = startRemote();
  server_.setPage("/next", "1#" + alertHook);
  std::this_thread::sleep_for(300ms);
  download(p, "Return");
  EXPECT_EQ(server_.waitForReport("alert|", 15s), "alert|下载成功") << p.stderrText();
  EXPECT_EQ(readFile(docs_ + "/日报.csv"), "品名,数量\n苹果,3\n");
}

TEST_F(DeskDownloadTest, CancelledDownloadShowsNothing) {
  Process& p = startRemote();
  server_.setPage("/next", "1#" + alertHook);
  std::this_thread::sleep_for(300ms);
  download(p, "Escape");
  EXPECT_EQ(server_.waitForReport("alert|", 2s), "");
  EXPECT_FALSE(fileExists(docs_ + "/日报.csv"));
  EXPECT_TRUE(p.running());
}

// window.open() of an attachment: the popup closes once the download has started, the
// opener gets the alert, and closing the main window ends the program.
TEST_F(DeskDownloadTest, PopupOfAnAttachmentClosesAndTheOpenerIsTold) {
  Process& p = startRemote();
  server_.setPage("/next", "1#" + alertHook);
  std::this_thread::sleep_for(300ms);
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

// A server of downloads on 127.0.0.1: "/whole.bin" sends 1 MiB in chunks and the last
// chunk, "/cut.bin" the same 1 MiB chunks of a 10 MiB file and closes the connection,
// "/short.bin" 1 MiB of a declared 10 MiB and closes.
class ChunkedServer {
 public:
  explicit ChunkedServer(const TempDir& dir) {
    const std::string script = dir / "chunked.py";
    writeFile(script, R"PY(
import socket, sys, threading
s = socket.socket()
s.bind(('127.0.0.1', 0))
s.listen(8)
print(s.getsockname()[1], flush=True)
def serve(c):
    try:
        req = b''
        while b'\r\n\r\n' not in req:
            d = c.recv(65536)
            if not d:
                return
            req += d
        path = req.split(b' ')[1]
        name = path.rsplit(b'/', 1)[-1]
        framing = b'Content-Length: 10485760' if path == b'/short.bin' else b'Transfer-Encoding: chunked'
        c.sendall(b'HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n'
                  b'Content-Disposition: attachment; filename=' + name + b'\r\n' + framing +
                  b'\r\nConnection: close\r\n\r\n')
        chunk = b'x' * 65536
        if path == b'/short.bin':
            c.sendall(chunk * 16)
            return
        for i in range(16):
            c.sendall(b'%x\r\n' % len(chunk) + chunk + b'\r\n')
        if path == b'/whole.bin':
            c.sendall(b'0\r\n\r\n')
    except OSError:
        pass
    finally:
        c.close()
while True:
    c, _ = s.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
)PY");
    process_ = Process({"/usr/bin/python3", script});
    waitUntil([&] { return !process_.stdoutText().empty(); }, 5s);
    port_ = std::atoi(process_.stdoutText().c_str());
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int port() const { return port_; }

 private:
  Process process_;
  int port_ = 0;
};

// A download cut short (no last chunk) is never announced and never left under the
// name chosen in the dialog; a whole one is.
TEST_F(DeskDownloadTest, DownloadCutShortIsNotAnnouncedNorKept) {
  ChunkedServer chunked(home_);
  ASSERT_GT(chunked.port(), 0);
  Process& p = startRemote();
  server_.setPage("/next", "1#" + alertHook);
  std::this_thread::sleep_for(300ms);
  for (const char* name : {"/cut.bin", "/short.bin"}) {
    download(p, "Return", chunked.url(name));
    EXPECT_EQ(server_.waitForReport("alert|", 2s), "") << name << p.stderrText();
    EXPECT_FALSE(fileExists(docs_ + name)) << name;
  }
  download(p, "Return", chunked.url("/whole.bin"));
  EXPECT_EQ(server_.waitForReport("alert|", 15s), "alert|下载成功") << p.stderrText();
  EXPECT_EQ(readFile(docs_ + "/whole.bin").size(), 1u << 20);
  EXPECT_FALSE(fileExists(docs_ + "/cut.bin"));
  EXPECT_EQ(fs::directory_iterator(docs_) == fs::directory_iterator(), false);
  for (const auto& entry : fs::directory_iterator(docs_))
    EXPECT_EQ(entry.path().filename(), "whole.bin") << "no partial file stays";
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
