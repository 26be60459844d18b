// The cashier end to end: pages from the encrypted archive, window commands read back
// from the X server, program end, second start, messages to the customer display and a
// receipt on a USB printer port.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "fake_usb_printer.h"
#include "till_fixture.h"

namespace lm::test {
namespace {

using namespace std::chrono_literals;

// Packs a folder of page files into the program folder's "skin" with the build's password.
void packSkin(const ProgramFolder& folder, const std::map<std::string, std::string>& files) {
  TempDir src("skinsrc");
  for (const auto& [name, content] : files) {
    std::filesystem::create_directories(std::filesystem::path(src / name).parent_path());
    ASSERT_TRUE(writeFile(src / name, content));
  }
  ASSERT_TRUE(writeFile(src / "../pw-" + std::to_string(getpid()), LM_TILL_ARCHIVE_PASSWORD));
  Process pack({LM_SKINPACK_EXE, "--input", src.path(), "--output", folder.file("skin"), "--password-file",
                src / "../pw-" + std::to_string(getpid())});
  ASSERT_EQ(pack.wait(10s), 0) << pack.stderrText();
  std::remove((src / "../pw-" + std::to_string(getpid())).c_str());
}

TEST_F(TillTest, StartPageComesFromTheEncryptedArchive) {
  const std::string reportTo = server_.url("/report");
  packSkin(folder_, {{"index.html", "<!doctype html><html><head><meta charset=utf-8>"
                                    "<link rel=stylesheet href='css/a.css'><script src='js/a.js'></script>"
                                    "<script src='http://local//js/b.js'></script></head>"
                                    "<body><p id=p>x</p><script>window.onload=function(){var x=new XMLHttpRequest();"
                                    "x.open('POST','" + reportTo + "',false);x.send('skin|' + location.href + '|' + "
                                    "fromJs + '|' + fromAbsolute + '|' + getComputedStyle(document.getElementById('p')).color);};"
                                    "</script></body></html>"},
                     {"js/a.js", "var fromJs = 'script ran';"},
                     {"js/b.js", "var fromAbsolute = 'absolute address served';"},
                     {"css/a.css", "#p { color: rgb(1, 2, 3); }"}});
  Process& p = start({});
  std::string r = server_.waitForReport("skin|", 20s);
  ASSERT_FALSE(r.empty()) << p.stderrText();
  // Relative addresses and absolute "http://local/" ones both come from the archive.
  EXPECT_NE(r.find("local//index.html|script ran|absolute address served|"), std::string::npos) << r;
  // Styles are served as "text/css"; scripts as "*/*" and still run.
  EXPECT_NE(r.find("rgb(1, 2, 3)"), std::string::npos) << r;
}

TEST_F(TillTest, DemoPageIsInstalled) {
  // The installed archive opens with the installed program's password and holds the demo.
  Process& p = start({});
  Window w = waitForWindow(p);
  ASSERT_NE(w, 0u);
  EXPECT_TRUE(fileExists(folder_.file("skin")));
}

// The remote page's tests.
class TillRemoteTest : public TillTest {};

TEST_F(TillRemoteTest, PositionTitleMinimiseMaximise) {
  Process& p = startRemote();
  ASSERT_TRUE(command("Window.Position:10,20,300,400"));
  EXPECT_TRUE(geometryIs(10, 20, 300, 400)) << x_.geometry(window_).x << "," << x_.geometry(window_).y << " "
                                            << x_.geometry(window_).width << "x" << x_.geometry(window_).height;
  ASSERT_TRUE(command("Window.Position 50 60 100 100"));
  EXPECT_TRUE(geometryIs(50, 60, 100, 100));

  ASSERT_TRUE(command("Window.SetTitle:收银台 2"));
  EXPECT_TRUE(waitUntil([&] { return x_.title(window_) == "收银台 2"; }, 5s)) << x_.title(window_);

  ASSERT_TRUE(command("Window.Minimize"));
  EXPECT_TRUE(waitUntil([&] { return x_.wmState(window_) == 3; }, 5s));
  ASSERT_TRUE(command("Window.Minimize"));  // a second one restores
  EXPECT_TRUE(waitUntil([&] { return x_.wmState(window_) == 1; }, 5s));

  ASSERT_TRUE(command("Window.Maximize"));
  EXPECT_TRUE(waitUntil([&] { return hasNetState("_NET_WM_STATE_MAXIMIZED_VERT"); }, 5s));
  ASSERT_TRUE(command("Window.Maximize"));
  EXPECT_TRUE(waitUntil([&] { return !hasNetState("_NET_WM_STATE_MAXIMIZED_VERT"); }, 5s));
  EXPECT_TRUE(p.running());
}

// "Window.Position" on a maximised window ends unmaximised at the requested (bounded)
// rectangle, also when that is the size the window had maximised; on a hidden window it
// keeps the position and the size for when the window is shown.
TEST_F(TillRemoteTest, PositionAfterMaximiseAndWhileHidden) {
  Process& p = startRemote();
  for (const char* request : {"Window.Position:0,0,1920,1080", "Window.Position:-10,-10,5000,4000"}) {
    ASSERT_TRUE(command("Window.Position:100,100,800,600"));
    ASSERT_TRUE(geometryIs(100, 100, 800, 600));
    ASSERT_TRUE(command("Window.Maximize"));
    ASSERT_TRUE(waitUntil([&] { return hasNetState("_NET_WM_STATE_MAXIMIZED_VERT"); }, 5s));
    ASSERT_TRUE(geometryIs(0, 0, 1920, 1080));
    ASSERT_TRUE(command(request));
    EXPECT_TRUE(waitUntil([&] { return !hasNetState("_NET_WM_STATE_MAXIMIZED_VERT"); }, 5s)) << request;
    std::this_thread::sleep_for(500ms);  // what the window manager does after the restore
    auto g = x_.geometry(window_);
    EXPECT_TRUE(geometryIs(0, 0, 1920, 1080)) << request << ": " << g.x << "," << g.y << " " << g.width << "x" << g.height;
  }
  ASSERT_TRUE(command("Window.Hide"));
  ASSERT_TRUE(waitUntil([&] { return !x_.viewable(window_); }, 5s));
  ASSERT_TRUE(command("Window.Position:200,150,640,480"));
  ASSERT_TRUE(command("Window.Show"));
  ASSERT_TRUE(waitUntil([&] { return x_.viewable(window_); }, 5s));
  auto g = x_.geometry(window_);
  EXPECT_TRUE(geometryIs(200, 150, 640, 480)) << g.x << "," << g.y << " " << g.width << "x" << g.height;
  EXPECT_TRUE(p.running());
}

TEST_F(TillRemoteTest, MovingTheWindowClosesAnOpenDropDownList) {
  server_.setPage("/next", "");
  Process& p = startOnPage("/select.html",
                           testPage("<select id=s style='position:absolute;left:100px;top:100px;width:200px'>"
                                    "<option>苹果</option><option>香蕉</option><option>橙子</option></select>",
                                    kRemoteScript));
  window_ = waitForWindow(p);
  ASSERT_NE(window_, 0u);
  ASSERT_FALSE(server_.waitForReport("ready", 20s).empty());
  int before = x_.overrideRedirectCount();
  Process click({"/usr/bin/xdotool", "mousemove", "150", "110", "click", "1"});
  ASSERT_EQ(click.wait(5s), 0);
  ASSERT_TRUE(waitUntil([&] { return x_.overrideRedirectCount() > before; }, 5s)) << "the list did not open";
  ASSERT_TRUE(command("Window.Position:30,40,800,600"));
  EXPECT_TRUE(waitUntil([&] { return x_.overrideRedirectCount() == before; }, 5s)) << "the list stayed open" << p.stderrText();
}

TEST_F(TillRemoteTest, CloseEndsTheProgram) {
  Process& p = startRemote();
  server_.setPage("/next", "1#Window.Close");
  EXPECT_EQ(p.wait(10s), 0) << p.stderrText();
}

TEST_F(TillRemoteTest, QuitEndsTheProgram) {
  Process& p = startRemote();
  server_.setPage("/next", "1#Window.Quit");
  EXPECT_EQ(p.wait(10s), 0) << p.stderrText();
}

TEST_F(TillRemoteTest, OpenPopupKeepsTheProgramRunningUntilItCloses) {
  server_.setPage("/popup.html", testPage("", "report('popup-open'); setTimeout(function(){ window.close(); }, 1500);"));
  Process& p = startRemote();
  script("window.open('/popup.html', 'p', 'width=300,height=200');");
  ASSERT_FALSE(server_.waitForReport("popup-open", 10s).empty());
  // The popup gets the keyboard focus shortly after it opens.
  EXPECT_TRUE(waitUntil(
      [&] {
        unsigned long active = x_.activeWindow();
        return active != 0 && active != window_ && x_.title(active).empty() == false;
      },
      5s));
  server_.setPage("/next", "99#Window.Quit");
  EXPECT_EQ(p.wait(700ms), -1) << "ended while the popup was open";
  EXPECT_EQ(p.wait(10s), 0) << p.stderrText();
}

// With -debug the context menu opens DevTools in a window of its own and closes it again;
// the program goes on until its page's view closes, which takes its DevTools along.
TEST_F(TillRemoteTest, DevToolsOpensAndClosesInAWindowOfItsOwn) {
  Process& p = startRemote({"-debug"});
  auto menu = [&](const std::vector<std::string>& keys) {
    // Right of and below where the inspector's window opens.
    Process click({"/usr/bin/xdotool", "mousemove", "1500", "900", "click", "3"});
    ASSERT_EQ(click.wait(5s), 0);
    std::this_thread::sleep_for(500ms);
    std::vector<std::string> args = {"/usr/bin/xdotool", "key"};
    args.insert(args.end(), keys.begin(), keys.end());
    Process key(args);
    ASSERT_EQ(key.wait(5s), 0);
  };
  auto inspectorOpen = [&] {
    for (unsigned long w : x_.findByPid(p.pid()))
      if (x_.title(w) == "Web Inspector" && x_.viewable(w)) return true;
    return false;
  };
  menu({"Down", "Down", "Return"});  // Reload, Show DevTools
  ASSERT_TRUE(waitUntil(inspectorOpen, 15s)) << p.stderrText();
  menu({"Down", "Down", "Down", "Return"});  // Reload, Show DevTools, Close DevTools
  ASSERT_TRUE(waitUntil([&] { return !inspectorOpen(); }, 10s));
  EXPECT_EQ(p.wait(1s), -1) << "ended when DevTools closed";
  menu({"Down", "Down", "Return"});
  ASSERT_TRUE(waitUntil(inspectorOpen, 15s));
  server_.setPage("/next", "99#Window.Quit");
  EXPECT_EQ(p.wait(10s), 0) << p.stderrText();
}

TEST_F(TillRemoteTest, SecondStartRestoresAndRaisesTheRunningWindow) {
  Process& first = startRemote();
  ASSERT_NO_FATAL_FAILURE(expectSecondStartRestoresAndActivates());
  EXPECT_TRUE(first.running());
}

TEST_F(TillRemoteTest, MessagesReachTheCustomerDisplay) {
  TempDir dir("addisplay");
  Process receiver({LM_RECEIVER_PROBE, "--record", dir / "record", "--ready", dir / "ready"});
  ASSERT_TRUE(waitUntil([&] { return fileExists(dir / "ready"); }, 10s));
  startRemote();
  script(R"JS(
    var out = [];
    out.push(__cc__.sendOutMessage('欢迎光临 total 12.50'));
    out.push(__cc__.sendOutMessage(new Array(512).join('a')));   // 511 bytes
    out.push(__cc__.sendOutMessage(new Array(513).join('a')));   // 512 bytes
    out.push(__cc__.sendOutMessage(''));
    out.push(__cc__.sendOutMessage(42));
    report('sent|' + out.join('|'));
  )JS");
  std::string r = server_.waitForReport("sent|", 20s);
  EXPECT_EQ(r, "sent|true|true|数据太多，处理不来!字符串长度不能大于512。|数据太多，处理不来!字符串长度不能大于512。|false");
  // The display reads each text before its handler records it: wait for both lines.
  waitUntil(
      [&] {
        const std::string lines = readFile(dir / "record");
        return std::count(lines.begin(), lines.end(), '\n') >= 2;
      },
      5s);
  std::string record = readFile(dir / "record");
  auto hex = [](const std::string& t) {
    static const char d[] = "0123456789abcdef";
    std::string o;
    for (unsigned char c : t) o += {d[c >> 4], d[c & 15]};
    return o;
  };
  EXPECT_EQ(record, hex("欢迎光临 total 12.50") + "\n" + hex(std::string(511, 'a')) + "\n");
  receiver.kill(SIGKILL);
  // Without a customer display the answer is false.
  receiver.wait(5s);
  script("report('none|' + __cc__.sendOutMessage('x'));");
  EXPECT_EQ(server_.waitForReport("none|", 10s), "none|false");
}

TEST_F(TillRemoteTest, ReceiptReachesTheUsbPrinterPort) {
  FakeUsbPrinter printer;
  ASSERT_TRUE(printer.ok());
  const std::string& slave = printer.devicePath();
  // The device panel's sequence: list, open, write ESC @ + text + cut, close.
  env_["LM_SYSFS_ROOT"] = printer.sysfsRoot();
  startRemote();
  script(R"JS(
    var out = [];
    out.push(__cc__.initDll());
    var ports = __cc__.getUsbPort();
    out.push(ports);
    var h = __cc__.createFile(ports.split(',')[0]);
    out.push(h >= 0);
    out.push(__cc__.writeFile(h, '27,64', 2));
    out.push(__cc__.writeFile(h, '27,64', 3));
    out.push(__cc__.writeFile(h, '收银', 0, true));
    out.push(__cc__.writeFile(h, '29,86,66,0', 4));
    out.push(__cc__.writeFile(-1, '1', 1));
    out.push(__cc__.writeFile('1', '1', 1));
    out.push(__cc__.closeHandle(h));
    out.push(__cc__.closeHandle('x'));
    report('usb|' + out.join('|'));
  )JS");
  std::string r = server_.waitForReport("usb|", 20s);
  EXPECT_EQ(r, "usb|true|" + slave + "|true|true|params len is wrong!|true|true|handle is wrong!|params is wrong!||"
               "first param should int");
  std::string got = printer.readUntil([](const std::string& g) { return g.size() >= 10; }, 5s);
  EXPECT_EQ(got, std::string("\x1b\x40\xca\xd5\xd2\xf8\x1d\x56\x42\x00", 10));
}

// The demo till page sells: items by code, F12 pays, the receipt reaches the USB printer
// in GBK with a cut, the total reaches the customer display, every step is logged.
TEST_F(TillTest, DemoPageSellsAndPrints) {
  FakeUsbPrinter printer;
  ASSERT_TRUE(printer.ok());
  const std::string& slave = printer.devicePath();
  env_["LM_SYSFS_ROOT"] = printer.sysfsRoot();
  TempDir dir("demodisplay");
  Process receiver({LM_RECEIVER_PROBE, "--record", dir / "record", "--ready", dir / "ready"});
  ASSERT_TRUE(waitUntil([&] { return fileExists(dir / "ready"); }, 10s));
  Process& p = start({});
  ASSERT_NE(waitForWindow(p), 0u) << p.stderrText();
  std::this_thread::sleep_for(1500ms);  // the page loads and focuses the code field
  for (const std::vector<std::string>& keys : std::vector<std::vector<std::string>>{
           {"type", "1"}, {"key", "Return"}, {"type", "6903456789012"}, {"key", "Return"}, {"key", "F12"}}) {
    std::vector<std::string> args = {"/usr/bin/xdotool"};
    args.insert(args.end(), keys.begin(), keys.end());
    Process key(args);
    ASSERT_EQ(key.wait(5s), 0);
  }
  std::string got =
      printer.readUntil([](const std::string& g) { return g.find("\x1d\x56\x42") != std::string::npos; }, 10s);
  EXPECT_EQ(got.rfind("\x1b\x40", 0), 0u) << got;
  EXPECT_NE(got.find("\xd1\xdd\xca\xbe"), std::string::npos) << "GBK 演示";
  EXPECT_NE(got.find("14.80"), std::string::npos) << got;
  EXPECT_NE(got.find("\x1d\x56\x42"), std::string::npos) << "cut";
  EXPECT_TRUE(waitUntil([&] { return !readFile(dir / "record").empty(); }, 5s));
  auto hex = [](const std::string& t) {
    static const char d[] = "0123456789abcdef";
    std::string o;
    for (unsigned char c : t) o += {d[c >> 4], d[c & 15]};
    return o;
  };
  EXPECT_EQ(readFile(dir / "record"), hex("{\"msg_type\":1,\"total\":\"14.80\",\"count\":2}") + "\n");
  // The last step is logged after the message went out.
  waitUntil([&] { return readFile(folder_.file("tmp/IndexedDB/log.log")).find("支付 完成") != std::string::npos; }, 5s);
  const std::string log = readFile(folder_.file("tmp/IndexedDB/log.log"));
  for (const char* line : {"添加 矿泉水 550ml，合计 2.00\r\n", "添加 苹果 1kg，合计 14.80\r\n", "支付 开始，合计 14.80\r\n",
                           "打印小票 " , "支付 完成，合计 14.80\r\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_NE(log.find("打印小票 " + slave + "：已打印"), std::string::npos) << log;
}

// A payment whose receipt did not print keeps the sale and offers to print it again:
// Enter on the offered button prints it once the printer is back, and only then is the
// sale complete. The pole display line says whether the total reached the display.
TEST_F(TillTest, DemoPageKeepsASaleWhoseReceiptFailed) {
  FakeUsbPrinter printer;
  ASSERT_TRUE(printer.ok());
  env_["LM_SYSFS_ROOT"] = printer.sysfsRoot();
  printer.unplug();
  Process& p = start({});
  ASSERT_NE(waitForWindow(p), 0u) << p.stderrText();
  std::this_thread::sleep_for(1500ms);  // the page loads and focuses the code field
  auto press = [](std::vector<std::string> keys) {
    keys.insert(keys.begin(), "/usr/bin/xdotool");
    Process key(keys);
    return key.wait(5s);
  };
  for (const std::vector<std::string>& keys : std::vector<std::vector<std::string>>{
           {"type", "1"}, {"key", "Return"}, {"key", "F12"}})
    ASSERT_EQ(press(keys), 0);
  const std::string logFile = folder_.file("tmp/IndexedDB/log.log");
  ASSERT_TRUE(waitUntil([&] { return readFile(logFile).find("小票未打印") != std::string::npos; }, 10s))
      << readFile(logFile) << p.stderrText();
  std::string log = readFile(logFile);
  EXPECT_NE(log.find("小票未打印，销售保留，可重新打印，合计 2.00\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("支付 完成"), std::string::npos) << log;
  EXPECT_TRUE(log.find("客显 COM1：已显示 2.00") != std::string::npos ||
              log.find("客显 COM1：未显示 2.00") != std::string::npos) << log;
  // The printer is back: Enter on the offered button prints the kept sale.
  printer.plugIn();
  ASSERT_EQ(press({"key", "Return"}), 0);
  std::string got =
      printer.readUntil([](const std::string& g) { return g.find("\x1d\x56\x42") != std::string::npos; }, 10s);
  EXPECT_NE(got.find("2.00"), std::string::npos) << got;
  EXPECT_NE(got.find("\x1d\x56\x42"), std::string::npos) << "cut";
  EXPECT_TRUE(waitUntil([&] { return readFile(logFile).find("支付 完成，合计 2.00") != std::string::npos; }, 5s))
      << readFile(logFile);
}

}  // namespace
}  // namespace lm::test
