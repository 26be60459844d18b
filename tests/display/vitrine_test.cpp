// The installed customer display: start-up on one and on two monitors, the debug window,
// the second start, texts from the installed cashier, and its page's script object and
// window commands (downloads from a media server on 127.0.0.1, the player window).
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "damaged_module.h"
#include "media_server.h"
#include "process_tree.h"
#include "shell/resource_archive.h"
#include "screen_colours.h"
#include "test_videos.h"
#include "till_fixture.h"
#include "two_monitor_server.h"
#include "vitrine_fixture.h"

namespace lm::test {
namespace {

using namespace std::chrono_literals;

TEST_F(VitrineTest, OneMonitorEndsAtOnceWithoutWindowOrLock) {
  Process& p = startVitrine({});
  EXPECT_EQ(p.wait(5s), 0) << p.stderrText();
  EXPECT_TRUE(x_.findByTitle("ad").empty());
  EXPECT_FALSE(fileExists(folder_.env().at("XDG_RUNTIME_DIR") + "/lmVitrine.lock"));
  // Other words than "-debug" first are no debug mode.
  Process& q = startVitrine({"x", "800", "600"});
  EXPECT_EQ(q.wait(5s), 0);
}

TEST_F(VitrineTest, DebugWindowCentredOnThePrimaryMonitorWithItsPlayer) {
  struct Case {
    std::string width, height;
    X11Probe::Rect frame, player;
  } cases[] = {
      {"800", "600", {560, 240, 800, 600}, {560, 300, 800, 540}},
      {"1366", "768", {277, 156, 1366, 768}, {277, 156, 1024, 768}},  // the left 1024 pixels
      // Larger than the screen (1920 x 1080): the screen, the player below its strip.
      {"2560", "1440", {0, 0, 1920, 1080}, {0, 60, 1920, 1020}},
      {"99999", "99999", {0, 0, 1920, 1080}, {0, 60, 1920, 1020}},
      {"2147483647", "2147483647", {0, 0, 1920, 1080}, {0, 60, 1920, 1020}},
      {"-2147483648", "-2147483648", {960, 540, 1, 1}, {960, 600, 1, 1}},
  };
  const std::string clip = testVideo("redblue_small.mp4");
  ASSERT_FALSE(clip.empty());
  for (const Case& c : cases) {
    Process& p = startOnDisplayPage({"-debug", c.width, c.height});
    ASSERT_NE(frame_, 0u);
    EXPECT_TRUE(geometryIs(frame_, c.frame.x, c.frame.y, c.frame.width, c.frame.height)) << c.width;
    EXPECT_EQ(x_.wmClass(frame_), "NomalFrame");
    EXPECT_FALSE(hasState(x_, frame_, "_NET_WM_STATE_SKIP_TASKBAR"));
    ASSERT_NE(player_, 0u);
    EXPECT_EQ(x_.wmClass(player_), "PlayerWnd");
    EXPECT_FALSE(x_.viewable(player_));
    EXPECT_TRUE(geometryIs(player_, c.player.x, c.player.y, c.player.width, c.player.height)) << c.width;
    // A video plays in it.
    ASSERT_TRUE(command("Window.ShowVideo:" + clip)) << c.width;
    EXPECT_TRUE(waitUntil([&] { return x_.viewable(player_); }, 5s)) << c.width;
    EXPECT_TRUE(geometryIs(player_, c.player.x, c.player.y, c.player.width, c.player.height)) << c.width;
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(command("Window.Quit")) << c.width;
    EXPECT_EQ(p.wait(10s), 0) << c.width << p.stderrText();
  }
}

TEST_F(VitrineTest, SecondStartShowsTheRunningWindowAndNeverTakesTheFocus) {
  Process& first = startOnDisplayPage({"-debug", "800", "600"});
  const X11Probe::Rect at = x_.geometry(frame_);
  // The cashier is the active window, over the display.
  Process& till = startOnPage("/till.html", testPage("", "report('till')"));
  Window tillWindow = waitForWindow(till);
  ASSERT_NE(tillWindow, 0u);
  ASSERT_TRUE(waitUntil([&] { return x_.activeWindow() == tillWindow; }, 5s));
  // From each state a second display start ends with 0 and the display is shown, not
  // minimised, where it was, and the cashier keeps the focus (openbox gives the focus to
  // a window it restores from minimised unless that window refuses it). Several rounds:
  // a focus taken late shows in one of them.
  struct Case {
    const char* state;
    const char* command;
    std::function<bool()> reached;
  } cases[] = {
      {"shown behind the cashier", nullptr, [&] { return x_.viewable(frame_) && x_.wmState(frame_) == 1; }},
      {"minimised", "Window.Minimize", [&] { return x_.wmState(frame_) == 3; }},
      {"hidden", "Window.Hide", [&] { return !x_.viewable(frame_); }},
  };
  for (int round = 1; round <= 3; ++round) {
    for (const Case& c : cases) {
      if (c.command) {
        ASSERT_TRUE(command(c.command)) << c.state;
      }
      ASSERT_TRUE(waitUntil(c.reached, 5s)) << c.state;
      Process activate({"/usr/bin/xdotool", "windowactivate", std::to_string(tillWindow)});
      ASSERT_EQ(activate.wait(5s), 0);
      ASSERT_TRUE(waitUntil([&] { return x_.activeWindow() == tillWindow; }, 5s)) << c.state;
      Process& second = startVitrine({"-debug"});
      EXPECT_EQ(second.wait(5s), 0) << c.state;
      EXPECT_TRUE(waitUntil([&] { return x_.viewable(frame_) && x_.wmState(frame_) == 1; }, 5s))
          << c.state << ", round " << round;
      std::this_thread::sleep_for(300ms);
      EXPECT_TRUE(x_.viewable(frame_)) << c.state << ": hidden again, round " << round;
      EXPECT_EQ(x_.activeWindow(), tillWindow) << c.state << ": the display took the focus, round " << round;
      EXPECT_TRUE(geometryIs(frame_, at.x, at.y, at.width, at.height)) << c.state;
    }
  }
  // The refusal ends: the display can be activated as before.
  EXPECT_TRUE(waitUntil(
      [&] {
        Process activate({"/usr/bin/xdotool", "windowactivate", std::to_string(frame_)});
        return activate.wait(5s) == 0 && waitUntil([&] { return x_.activeWindow() == frame_; }, 300ms);
      },
      5s))
      << "the display refuses the focus for good";
  EXPECT_TRUE(first.running());
  EXPECT_EQ(x_.findByTitle("ad").size(), 1u);
}

TEST_F(VitrineTest, CashierTextsReachHandleMessageUnchanged) {
  startOnDisplayPage({"-debug", "800", "600"});
  // The cashier on a page that sends the texts, each a JavaScript literal.
  const std::vector<std::string> texts = {
      "say \"hi\" \\ back\\slash\nnext line\r\n合计：12.50元",
      "\xE2\x80\xA8 separators \xE2\x80\xA9 and \t tab </script>",
      std::string(511, 'a'),
      [] {
        std::string s;
        for (int i = 0; i < 170; ++i) s += "欢";  // 510 bytes
        return s;
      }(),
  };
  std::string sends = "var out = [];";
  for (const auto& t : texts) {
    std::string literal = "'";
    for (unsigned char c : t) {
      static const char d[] = "0123456789abcdef";
      if (c < 0x80) literal += std::string("\\x") + d[c >> 4] + d[c & 15];
      else literal += static_cast<char>(c);
    }
    sends += "out.push(__cc__.sendOutMessage(" + literal + "'));";
  }
  sends += "report('sent|' + out.join('|'));";
  startOnPage("/till.html", testPage("", sends));
  EXPECT_EQ(server_.waitForReport("sent|", 30s), "sent|true|true|true|true");
  std::vector<std::string> got;
  waitUntil(
      [&] {
        got.clear();
        for (const auto& r : server_.reports())
          if (r.compare(0, 4, "msg|") == 0) got.push_back(r.substr(4));
        return got.size() >= texts.size();
      },
      10s);
  ASSERT_EQ(got.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(got[i], texts[i]) << i;
}

TEST_F(VitrineTest, PageDownloadsPlaysAndDeletesMedia) {
  TempDir site("lm_vitrine_site");
  const std::string media = readFile(testVideo("redblue_small.mp4"));
  ASSERT_FALSE(media.empty());
  writeFile(site / "clip.mp4", media);
  MediaServer media_server(site.path());
  ASSERT_TRUE(media_server.ok());
  Process& p = startOnDisplayPage({"-debug", "800", "600"});
  ASSERT_NE(frame_, 0u);

  std::string id = run("report('cc|' + Object.keys(__cc__).join(',') + '|' + __cc__.initDll() + '|' +"
                       " __cc__.decodeData(__cc__.encodeData('收银', 'k'), 'k') + '|' + __cc__.downloadResource(42))");
  EXPECT_EQ(server_.waitForReport("cc|", 10s),
            "cc|initDll,encodeData,decodeData,downloadResource,deleteResource|true|收银| param is wrong!");

  const std::string url = media_server.url("clip.mp4");
  const std::string path = folder_.path() + "/adtmp/AdResource/clip.mp4";
  run("report('queued|' + __cc__.downloadResource('" + url + "') + '|' + __cc__.downloadResource('" + url + "'))");
  EXPECT_EQ(server_.waitForReport("queued|", 10s), "queued|1|-2");
  EXPECT_EQ(server_.waitForReport("dl|", 20s),
            "dl|{\"msg_type\":3,\"data\":{\"url\":\"" + url + "\",\"path\":\"" + path + "\",\"status\":\"1\"}}");
  EXPECT_EQ(readFile(path), media);

  // An address too long for the message: the fallback, which names no address.
  run("__cc__.downloadResource('" + url + "?" + std::string(450, 'x') + "')");
  EXPECT_TRUE(waitUntil(
      [&] {
        auto r = server_.reports();
        return std::count(r.begin(), r.end(), "dl|{\"msg_type\":3,\"data\":{\"url\":,\"path\":,\"status\":\"2\"}}") == 1;
      },
      20s));

  // The player shows while a video plays and hides on CloseVideo or a file it cannot play.
  ASSERT_TRUE(command("Window.ShowVideo:" + path));
  EXPECT_TRUE(waitUntil([&] { return x_.viewable(player_); }, 5s));
  ASSERT_TRUE(command("Window.CloseVideo and more"));
  EXPECT_TRUE(waitUntil([&] { return !x_.viewable(player_); }, 5s));
  ASSERT_TRUE(command("Window.ShowVideo:" + folder_.path() + "/missing.mp4"));
  ASSERT_TRUE(command("Window.ShowVideo"));
  // Hidden once the helper has said so: a spare that the close above started must first
  // load the video stack (up to about 0.6 s on a loaded machine).
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(waitUntil([&] { return !x_.viewable(player_); }, 5s));

  // A NUL inside a path would cut it: refused, the file stays.
  run("report('nul|' + __cc__.downloadResource('" + url + "\\u0000.txt') + '|' + __cc__.deleteResource('" + path +
      "\\u0000.bak'))");
  EXPECT_EQ(server_.waitForReport("nul|", 10s), "nul| param is wrong!|false");
  EXPECT_TRUE(fileExists(path));

  run("report('deleted|' + __cc__.deleteResource('" + path + "') + '|' + __cc__.deleteResource('" + path +
      "') + '|' + __cc__.deleteResource('" + folder_.path() + "/adtmp'))");
  EXPECT_EQ(server_.waitForReport("deleted|", 10s), "deleted|true|true|false");
  EXPECT_FALSE(fileExists(path));

  // Window.Reception starts the cashier of the program folder.
  ASSERT_TRUE(command("Window.Reception"));
  EXPECT_TRUE(waitUntil([&] { return !x_.findByTitle(kTillTitle).empty(); }, 15s));
  killStarted("lmtill");

  ASSERT_TRUE(command("Window.Quit"));
  EXPECT_EQ(p.wait(10s), 0);
}

TEST_F(VitrineTest, ResumesNeverSpliceAndErrorAnswersEndAtOnce) {
  TempDir site("lm_vitrine_site");
  MediaServer media_server(site.path());
  ASSERT_TRUE(media_server.ok());
  startOnDisplayPage({"-debug", "800", "600"});
  ASSERT_NE(frame_, 0u);
  const std::string folder = folder_.path() + "/adtmp/AdResource/";
  const auto download = [&](const std::string& urls) {
    std::string js;
    for (size_t at = 0, end; at < urls.size(); at = end + 1) {
      end = std::min(urls.find(' ', at), urls.size());
      js += "__cc__.downloadResource('" + urls.substr(at, end - at) + "');";
    }
    run(js);
  };
  // The page's next download result message, "" when none comes in time.
  size_t seen = 0;
  const auto nextResult = [&](std::chrono::milliseconds timeout) {
    std::string found;
    waitUntil(
        [&] {
          size_t n = 0;
          for (const auto& r : server_.reports())
            if (r.rfind("dl|", 0) == 0 && n++ == seen) found = r;
          return !found.empty();
        },
        timeout);
    seen += !found.empty();
    return found;
  };
  const auto result = [&](const std::string& url, const std::string& name, char status) {
    return "dl|{\"msg_type\":3,\"data\":{\"url\":\"" + url + "\",\"path\":\"" + folder + name +
           "\",\"status\":\"" + status + "\"}}";
  };

  // The server's file changes between two downloads of one address, and the server ignores
  // If-Range: the file stored is the new one whole (fetched again), never the old one's
  // start with the new one's rest.
  const std::string oldFile(6000, 'o'), newFile(6000, 'n');
  struct Resume {
    const char* name;
    const char* words;  // media server behaviours
    char first;         // the first download's status
  } resumes[] = {
      {"etag.mp4", "ignore-if-range/cut-once/", '0'},              // 206 with another ETag
      {"modified.mp4", "no-etag/ignore-if-range/cut-once/", '0'},  // 206 with another Last-Modified
      {"bare.mp4", "bare206/ignore-if-range/cut-once/", '0'},      // 206 without a validator
      {"whole.mp4", "ignore-if-range/", '1'},                      // 416 with another ETag: not complete
  };
  for (const Resume& c : resumes) {
    SCOPED_TRACE(c.name);
    writeFile(site / c.name, oldFile);
    const std::string url = media_server.url(std::string(c.words) + c.name);
    download(url);
    ASSERT_EQ(nextResult(20s), result(url, c.name, c.first));
    writeFile(site / c.name, newFile);  // same size, a later time
    std::filesystem::last_write_time(site / c.name, std::filesystem::file_time_type::clock::now() + 1h);
    download(url);
    EXPECT_EQ(nextResult(20s), result(url, c.name, '1'));
    const std::string got = readFile(folder + c.name);
    EXPECT_TRUE(got == newFile) << got.size() << " bytes, " << std::count(got.begin(), got.end(), 'o')
                                << " of the old file";
  }

  // An error status whose body never ends: "0" at once, the partial file as it was, and
  // the address behind it runs.
  writeFile(site / "next.mp4", newFile);
  for (const std::string status : {"404", "500", "302"}) {
    SCOPED_TRACE(status);
    const std::string name = "error" + status + ".mp4", next = "next.mp4?" + status;
    writeFile(folder + name, "partial");
    const std::string bad = media_server.url("endless/status-" + status + "/" + name);
    const auto start = std::chrono::steady_clock::now();
    download(bad + " " + media_server.url(next));
    EXPECT_EQ(nextResult(10s), result(bad, name, '0'));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, 3s) << took.count() << " s";
    EXPECT_EQ(nextResult(10s), result(media_server.url(next), next, '1'));
    EXPECT_TRUE(readFile(folder + next) == newFile);
    EXPECT_EQ(readFile(folder + name), "partial");
  }
}

TEST_F(VitrineTest, StartPageComesFromItsEncryptedArchive) {
  // The installed archive opens with the installed program's password and holds the demo.
  {
    const lm::archive::ArchiveConfig installed = installedArchive();
    auto page = lm::archive::lookup("file:///local//index.html", installed);
    ASSERT_TRUE(page.has_value());
    EXPECT_NE(page->data->find("window.HandleMessage"), std::string::npos);
    EXPECT_TRUE(lm::archive::lookup("file:///local//playlist.json", installed).has_value());
  }
  // A shop's archive in its place: the start address and every local address come from it.
  TempDir src("adskinsrc");
  std::filesystem::create_directories(src / "js");
  writeFile(src / "index.html",
            "<!doctype html><html><head><meta charset=utf-8><script src='js/a.js'></script>"
            "<script src='file:///local//js/b.js'></script></head><body><script>window.onload=function(){"
            "var x=new XMLHttpRequest();x.open('POST','" + server_.url("/report") + "',false);"
            "x.send('skin|' + location.href + '|' + fromRelative + '|' + fromAbsolute);};</script></body></html>");
  writeFile(src / "js/a.js", "var fromRelative = 'relative';");
  writeFile(src / "js/b.js", "var fromAbsolute = 'absolute';");
  ASSERT_TRUE(packArchive(src));
  Process& p = startVitrine({"-debug", "640", "480"});
  std::string r = server_.waitForReport("skin|", 20s);
  ASSERT_FALSE(r.empty()) << p.stderrText();
  EXPECT_NE(r.find("local//index.html|relative|absolute"), std::string::npos) << r;
}

// Without the shell's extension in its web process (missing, or a file that cannot be loaded)
// the display loads nothing from its archive, and one line says so.
TEST_F(VitrineTest, StartPageIsNotLoadedInAWebProcessWithoutTheExtension) {
  TempDir src("adskinsrc");
  writeFile(src / "index.html",
            "<!doctype html><html><head><meta charset=utf-8></head><body><script>"
            "var x=new XMLHttpRequest();x.open('POST','" + server_.url("/report") + "',false);"
            "x.send('skin|' + location.href);</script></body></html>");
  ASSERT_TRUE(packArchive(src));
  const std::string extension = folder_.file("webext/liblmshellext.so");
  for (const bool garbage : {false, true}) {
    SCOPED_TRACE(garbage ? "cannot be loaded" : "missing");
    server_.clearReports();
    std::filesystem::remove(extension);
    if (garbage) {
      ASSERT_TRUE(writeFile(extension, std::string(64 * 1024, '\x7f') + "not a module"));
    }
    Process& p = startVitrine({"-debug", "640", "480"});
    const char* line = "runs without the shell's extension";
    EXPECT_TRUE(waitUntil([&] { return p.stderrText().find(line) != std::string::npos; }, 30s)) << p.stderrText();
    std::this_thread::sleep_for(1500ms);  // the page's report, had it loaded
    EXPECT_TRUE(server_.waitForReport("skin|", 1ms).empty()) << p.stderrText();
    p.kill(SIGTERM);
    EXPECT_NE(p.wait(10s), -1);
  }
}

TEST_F(VitrineTest, DemoPageShowsTheTillsSaleAsTotalAndCount) {
  // The installed demo page, packed again with a script that reports its till column
  // (newest line first) after every message.
  auto page = lm::archive::lookup("file:///local//index.html", installedArchive());
  ASSERT_TRUE(page.has_value());
  std::string html = *page->data;
  const size_t end = html.rfind("</body>");
  ASSERT_NE(end, std::string::npos);
  html.insert(end, "<script>(function() {"
                   "  function report(t) { var x = new XMLHttpRequest(); x.open('POST', '" + server_.url("/report") +
                   "', false); x.send(t); }"
                   "  var handle = window.HandleMessage;"
                   "  window.HandleMessage = function(t) {"
                   "    handle(t);"
                   "    report('lines|' + Array.prototype.map.call(document.querySelectorAll('#lines div'),"
                   "                                          function(d) { return d.textContent; }).join('|'));"
                   "  };"
                   "  report('demo');"
                   "})();</script>");
  TempDir src("adskindemo");
  writeFile(src / "index.html", html);
  writeFile(src / "playlist.json", "[]");
  ASSERT_TRUE(packArchive(src));
  Process& display = startVitrine({"-debug", "800", "600"});
  ASSERT_FALSE(server_.waitForReport("demo", 20s).empty()) << display.stderrText();

  // The demo till's sale message, then texts that are not one: shown as they are.
  const std::vector<std::string> texts = {R"({"msg_type":1,"total":"27.60","count":3})", "欢迎再次光临",
                                          R"({"msg_type":1,"total":"","count":2})", R"({"msg_type":1,"total":"5")",
                                          R"({"msg_type":1,"total":12.5,"count":1})"};
  std::string sends = "var out = [];";
  for (const auto& t : texts) {
    std::string literal;
    for (char c : t) literal += c == '"' ? std::string("\\\"") : std::string(1, c);
    sends += "out.push(__cc__.sendOutMessage(\"" + literal + "\"));";
  }
  sends += "report('sent|' + out.join('|'));";
  startOnPage("/till.html", testPage("", sends));
  EXPECT_EQ(server_.waitForReport("sent|", 30s), "sent|true|true|true|true|true");
  const std::string want = "lines|共 1 件　合计 ¥12.50|" + texts[3] + "|" + texts[2] + "|欢迎再次光临|共 3 件　合计 ¥27.60";
  EXPECT_TRUE(waitUntil(
      [&] {
        auto r = server_.reports();
        return std::find(r.begin(), r.end(), want) != r.end();
      },
      15s))
      << server_.reports().back();
}

TEST_F(VitrinePlayerTest, VideosFillTheWidthCentredEndOnTheirLastPictureAndStopOnClose) {
  const std::string wide = testVideo("redblue_1080p.mp4");
  const std::string tall = testVideo("portrait.mp4");
  ASSERT_FALSE(wide.empty());
  ASSERT_FALSE(tall.empty());
  Process& p = startOnDisplayPage({"-debug", "1024", "768"});
  ASSERT_NE(player_, 0u);
  const X11Probe::Rect frame = x_.geometry(frame_);

  ASSERT_TRUE(command("Window.ShowVideo:" + wide));
  ASSERT_TRUE(viewable(true));
  const X11Probe::Rect area = x_.geometry(player_);
  EXPECT_EQ(area.x, frame.x);
  EXPECT_EQ(area.y, frame.y + 60);
  ASSERT_EQ(area.width, 1024);
  ASSERT_EQ(area.height, 708);
  // 1920 x 1080: 1024 x 576 at y 66, black above and below; red, then blue.
  const std::initializer_list<int> rows = {0, 65, 66, 354, 641, 642, 707};
  ASSERT_TRUE(waitForColour(512, 300, 'r'));
  EXPECT_EQ(column(512, rows), "kkrrrkk");
  EXPECT_EQ(column(0, rows), "kkrrrkk");
  EXPECT_EQ(column(1023, rows), "kkrrrkk");
  ASSERT_TRUE(waitForColour(512, 300, 'b'));
  EXPECT_EQ(column(512, rows), "kkbbbkk");
  // The newest video wins, after the end as while one plays: the portrait one fills the
  // height (1080 x 1920 is 1024 x 1820 at y -526, cut at both edges), then the wide one
  // is back.
  ASSERT_TRUE(command("Window.ShowVideo:" + tall));
  EXPECT_TRUE(waitUntil([&] { return column(512, {0, 354, 707}) == "rrr"; }, 5s, 10ms)) << column(512, rows);
  ASSERT_TRUE(command("Window.ShowVideo:" + wide));
  EXPECT_TRUE(waitUntil([&] { return column(512, rows) == "kkrrrkk"; }, 5s, 10ms)) << column(512, rows);
  EXPECT_TRUE(x_.viewable(player_));

  ASSERT_TRUE(command("Window.CloseVideo"));
  EXPECT_TRUE(viewable(false));
  ASSERT_TRUE(command("Window.ShowVideo:" + folder_.path() + "/missing.mp4"));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(viewable(false));  // once the helper has said so

  // The next one plays: 1080 x 1920 is 1024 x 1820 at y -526, cut at both edges.
  ASSERT_TRUE(command("Window.ShowVideo:" + tall));
  ASSERT_TRUE(viewable(true));
  ASSERT_TRUE(waitForColour(512, 354, 'r'));
  EXPECT_EQ(column(512, {0, 354, 707}), "rrr");
  EXPECT_EQ(column(1023, {0, 354, 707}), "rrr");

  // Quit while it plays: the program ends with 0.
  ASSERT_TRUE(command("Window.Quit"));
  EXPECT_EQ(p.wait(10s), 0);
}

TEST_F(VitrinePlayerTest, TwentyFiveFramesASecondKeepTheirPace) {
  // 50 pictures at 25 per second, the first five red, the last blue: from the sixth picture
  // to the last, 44 intervals of 40 ms (the bench measures the pace closely). The first pictures
  // may come before the window manager has mapped the window, so the clock starts later.
  const std::string video = testVideo("pacing.mp4");
  ASSERT_FALSE(video.empty());
  Process& p = startOnDisplayPage({"-debug", "1024", "768"});
  ASSERT_NE(player_, 0u);
  // The screen is watched from before the command on, at the player's rectangle.
  const X11Probe::Rect area = x_.geometry(player_);
  using Clock = std::chrono::steady_clock;
  Clock::time_point sixth{}, last{};
  bool red = false;
  std::thread watcher([&] {
    ScreenColours screen;
    waitUntil(
        [&] {
          const char c = screen.at(area.x + 512, area.y + 354);
          red = red || c == 'r';
          if (red && c == 'w' && sixth == Clock::time_point{}) sixth = Clock::now();
          if (c == 'b') last = Clock::now();
          return c == 'b';
        },
        15s, 2ms);
  });
  EXPECT_TRUE(command("Window.ShowVideo:" + video));
  watcher.join();
  ASSERT_TRUE(red) << "the red pictures were not seen";
  ASSERT_NE(sixth, Clock::time_point{}) << "the sixth picture was not seen";
  ASSERT_NE(last, Clock::time_point{}) << "the last picture was not seen";
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(last - sixth).count();
  std::printf("sixth to last picture: %lld ms (first to last about %lld ms)\n", static_cast<long long>(took),
              static_cast<long long>(took * 49 / 44));
  EXPECT_GT(took, 1300);
  EXPECT_LT(took, 2700);
  ASSERT_TRUE(command("Window.Quit"));
  EXPECT_EQ(p.wait(10s), 0);
}

TEST_F(VitrinePlayerTest, HostileFilesLeaveTheDisplayAliveSmallAndAnswering) {
  // Writes past a block abort the program under glibc's heap check (FFmpeg is outside the
  // sanitizer's view); GLib warnings end it too, as at the three warnings every quit gave.
  env_["LD_PRELOAD"] = "/lib/x86_64-linux-gnu/libc_malloc_debug.so.0";
  env_["GLIBC_TUNABLES"] = "glibc.malloc.check=3";
  env_["G_DEBUG"] = "fatal-warnings";
  const std::vector<std::string> narrow = {testVideo("narrow_jpeg_3x3.jpg"), testVideo("narrow_h444_3x3.mp4"),
                                           testVideo("narrow_mjpeg_10x9.avi"), testVideo("size_change.avi")};
  for (const std::string& v : narrow) ASSERT_FALSE(v.empty());
  TempDir dir("lm_vitrine_hostile");
  const std::string fifo = dir / "fifo.mp4";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Process& p = startOnDisplayPage({"-debug", "1024", "768"});
  ASSERT_NE(player_, 0u);
  TreeSampler tree(p.pid());  // the display with its video helpers

  // Narrow pictures that need converting, played again and again.
  for (int round = 0; round < 4; ++round) {
    for (const std::string& v : narrow) {
      ASSERT_TRUE(command("Window.ShowVideo:" + v)) << v << p.stderrText();
      ASSERT_TRUE(viewable(true)) << v;
      std::this_thread::sleep_for(150ms);
      ASSERT_TRUE(command("Window.CloseVideo")) << v << p.stderrText();
      ASSERT_TRUE(viewable(false)) << v;
    }
  }
  ASSERT_TRUE(p.running()) << p.stderrText();

  // A 1 KB header declaring 16000 x 16000, a 12000 x 12000 picture, a FIFO, a terminal
  // device, a folder: refused at once, the window hidden, nothing large allocated.
  const std::vector<std::string> refused = {testVideo("huge_header.y4m"), testVideo("huge.mjpeg"), fifo, "/dev/ptmx",
                                            dir.path()};
  for (const std::string& path : refused) {
    ASSERT_FALSE(path.empty());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(command("Window.ShowVideo:" + path)) << path;
    ASSERT_TRUE(command("Window.CloseVideo")) << path;  // answered: the main thread is free
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << path;
    // Hidden once the window manager has handled the show and the hide that came right after it.
    EXPECT_TRUE(viewable(false)) << path;
  }
  const long peak = std::max(tree.peakKiB(), statusKiB(p.pid(), "VmHWM:"));
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 1024 * 1024) << "peak resident memory of the display with its video helpers, KiB";

  // Still playing videos, then a quit without a warning.
  ASSERT_TRUE(command("Window.ShowVideo:" + testVideo("redblue_small.mp4")));
  ASSERT_TRUE(viewable(true));
  ASSERT_TRUE(command("Window.Quit"));
  EXPECT_EQ(p.wait(10s), 0) << p.stderrText();
}

TEST_F(VitrinePlayerTest, LargePicturesStayInTheMemoryBudgetWhileTheDisplayAnswers) {
  // FFmpeg fills buffers the decoder hands it: glibc's heap check sees writes past them.
  env_["LD_PRELOAD"] = "/lib/x86_64-linux-gnu/libc_malloc_debug.so.0";
  env_["GLIBC_TUNABLES"] = "glibc.malloc.check=3";
  const long kBudgetKiB = 1024 * 1024;  // what a video may add to the display
  struct Case {
    const char* name;
    bool plays;  // else refused at open: the player is hidden again
  } cases[] = {
      {"h444p10_ref16_8k.mp4", false},  // 8K 4:4:4 10-bit, 16 reference pictures: GBs of pictures
      {"rgba64_8k.apng", false},        // 8K at 8 bytes a pixel
      {"mjpeg_4320x8192.avi", true},    // rows padded by the decoder beyond the picture's size
      {"h264_8k.mp4", true},
      {"h264_4k.mp4", true},
  };
  {
    std::vector<std::thread> makers;  // the large files are made side by side
    for (const Case& c : cases) makers.emplace_back([name = c.name] { testVideo(name); });
    for (std::thread& t : makers) t.join();
  }
  for (const Case& c : cases) ASSERT_FALSE(testVideo(c.name).empty()) << c.name;
  Process& p = startOnDisplayPage({"-debug", "1024", "768"});
  ASSERT_NE(player_, 0u);
  // The video stack is loaded and set up with a first small video: the display's memory
  // after it is the baseline.
  ASSERT_TRUE(command("Window.ShowVideo:" + testVideo("redblue_small.mp4")));
  ASSERT_TRUE(viewable(true));
  ASSERT_TRUE(waitForColour(512, 354, 'b'));
  ASSERT_TRUE(command("Window.CloseVideo"));
  ASSERT_TRUE(viewable(false));
  // The display with its video helpers: once a video is closed, only the spare is left,
  // which waits for the next one.
  ASSERT_TRUE(waitUntil([&] { return videoHelpers(p.pid()).size() == 1; }, 5s));
  const long before = TreeSampler::nowKiB(p.pid());
  ASSERT_GT(before, 0);

  for (const Case& c : cases) {
    TreeSampler tree(p.pid());
    // A window command sent right after the video's is answered at once: the open runs
    // beside the main loop.
    run("query(" + quoted("Window.ShowVideo:" + testVideo(c.name)) + ", 'show'); timed('Window.Answer', '" + c.name +
        "')");
    const std::string timed = server_.waitForReport(std::string("timed|") + c.name + "|", 30s);
    ASSERT_FALSE(timed.empty()) << c.name << p.stderrText();
    const long answeredMs = std::atol(timed.c_str() + timed.rfind('|') + 1);
    EXPECT_LT(answeredMs, 200) << c.name << ": ms to answer";
    if (c.plays)
      EXPECT_TRUE(waitForColour(512, 354, 'r', 60s)) << c.name << ": no picture";
    else
      EXPECT_TRUE(waitUntil([&] { return !x_.viewable(player_); }, 60s)) << c.name << ": not refused";
    const long peak = tree.peakKiB();
    EXPECT_LT(peak - before, kBudgetKiB) << c.name << ": peak KiB above the baseline of " << before;
    ASSERT_TRUE(command("Window.CloseVideo")) << c.name;
    ASSERT_TRUE(viewable(false)) << c.name;
    long now = 0;
    EXPECT_TRUE(waitUntil([&] { return (now = TreeSampler::nowKiB(p.pid())) - before < 100 * 1024; }, 10s))
        << c.name << ": " << now << " KiB after the close, " << before << " KiB before";
    std::printf("%s: window command answered in %ld ms; peak %ld KiB, after the close %ld KiB, baseline %ld KiB\n",
                c.name, answeredMs, peak, now, before);
    ASSERT_TRUE(p.running()) << c.name << p.stderrText();
  }
  // Closed while it opens: the open is given up, its memory comes back, the next video plays.
  ASSERT_TRUE(command("Window.ShowVideo:" + testVideo(cases[0].name)));
  ASSERT_TRUE(command("Window.CloseVideo"));
  EXPECT_TRUE(viewable(false));
  EXPECT_TRUE(waitUntil([&] { return TreeSampler::nowKiB(p.pid()) - before < 100 * 1024; }, 10s));
  ASSERT_TRUE(command("Window.ShowVideo:" + testVideo("redblue_small.mp4")));
  EXPECT_TRUE(viewable(true));
  EXPECT_TRUE(waitForColour(512, 354, 'b'));
  ASSERT_TRUE(command("Window.Quit"));
  EXPECT_EQ(p.wait(10s), 0) << p.stderrText();
}

// On a machine that reports 64 processors (FFmpeg and the player's plan both read the
// count), plain 4K and 8K H.264 files play whole, and the helper's threads and pictures
// stay well inside its memory limit.
TEST_F(VitrinePlayerTest, ManyProcessorsPlanTheDecoderWellInsideTheHelpersLimit) {
  const long kLimitKiB = 1024 * 1024;  // the helper's kernel limit on its data
  env_["LD_PRELOAD"] = LM_CPU_COUNT_FAKE;
  env_["LM_FAKE_CPUS"] = "64";
  {
    Process nproc({"/usr/bin/nproc"}, {{"LD_PRELOAD", LM_CPU_COUNT_FAKE}, {"LM_FAKE_CPUS", "64"}});
    ASSERT_EQ(nproc.wait(5s), 0);
    ASSERT_EQ(nproc.stdoutText(), "64\n") << "the processor count is not faked";
  }
  const char* const videos[] = {"h264_4k_50.mp4", "h264_8k_50.mp4"};  // 2 s of moving pictures
  {
    std::vector<std::thread> makers;
    for (const char* v : videos) makers.emplace_back([v] { testVideo(v); });
    for (std::thread& t : makers) t.join();
  }
  Process& p = startOnDisplayPage({"-debug", "1024", "768"});
  ASSERT_NE(player_, 0u);
  for (const char* name : videos) {
    const std::string video = testVideo(name);
    ASSERT_FALSE(video.empty()) << name;
    std::atomic<bool> stop{false};
    std::atomic<long> data{0}, threads{0};
    std::thread sampler([&] {
      while (!stop) {
        for (pid_t h : videoHelpers(p.pid())) {
          data = std::max(data.load(), statusKiB(h, "VmData:"));
          threads = std::max(threads.load(), statusKiB(h, "Threads:"));
        }
        std::this_thread::sleep_for(2ms);
      }
    });
    // The decoder writes a line per picture on the display's output: all 50 are decoded.
    auto decoded = [&] {
      const std::string out = p.stdoutText();
      size_t n = 0;
      for (size_t at = out.find("Succeed to decode"); at != std::string::npos; at = out.find("Succeed to decode", at + 1))
        ++n;
      return n;
    };
    const size_t before = decoded();
    ASSERT_TRUE(command("Window.ShowVideo:" + video)) << name;
    EXPECT_TRUE(waitUntil([&] { return decoded() >= before + 50; }, 60s)) << name << ": not decoded whole";
    stop = true;
    sampler.join();
    std::printf("%s with 64 processors: helper VmData %ld MiB at most (of %ld), %ld threads at most\n", name,
                data.load() / 1024, kLimitKiB / 1024, threads.load());
    EXPECT_LT(data.load(), kLimitKiB * 85 / 100) << name << ": the helper's VmData, KiB";
    EXPECT_TRUE(x_.viewable(player_)) << name << ": failed";
    ASSERT_TRUE(command("Window.CloseVideo")) << name;
  }
  const std::string said = p.stdoutText() + p.stderrText();
  EXPECT_EQ(said.find("Decode Error"), std::string::npos) << "shown half decoded";
  EXPECT_EQ(said.find("Could not open codec"), std::string::npos) << "refused";
  ASSERT_TRUE(command("Window.Quit"));
  EXPECT_EQ(p.wait(10s), 0) << p.stderrText();
}

// The video stack (FFmpeg, SDL) is a module that the display's video helpers load (the
// spare before the first video), never the display itself. A module that is missing,
// damaged or not ours gives one diagnostics line, the video fails, and the display goes on
// answering.
TEST_F(VitrinePlayerTest, VideoModuleLoadsInItsHelpersAndAMissingOrDamagedOneIsNoCrash) {
  const std::string clip = testVideo("redblue_small.mp4");
  ASSERT_FALSE(clip.empty());
  {
    Process& p = startOnDisplayPage({"-debug", "1024", "768"});
    ASSERT_NE(player_, 0u);
    EXPECT_FALSE(mapsFile(p.pid(), "libavcodec")) << "FFmpeg loaded at start";
    EXPECT_FALSE(mapsFile(p.pid(), "libSDL2")) << "SDL loaded at start";
    ASSERT_TRUE(command("Window.ShowVideo:" + clip));
    ASSERT_TRUE(viewable(true)) << p.stderrText();
    ASSERT_TRUE(waitForColour(512, 354, 'b')) << p.stderrText();  // the last picture stays
    const std::vector<pid_t> helpers = videoHelpers(p.pid());  // the player and the spare
    ASSERT_FALSE(helpers.empty());
    for (pid_t helper : helpers)
      for (const char* stack : {"libvitrine_video.so", "libavcodec", "libSDL2"})
        EXPECT_TRUE(waitUntil([&] { return mapsFile(helper, stack); }, 5s)) << stack << " not loaded by the helper";
    for (const char* stack : {"libvitrine_video.so", "libavcodec", "libSDL2"})
      EXPECT_FALSE(mapsFile(p.pid(), stack)) << stack << " loaded by the display";
    ASSERT_TRUE(command("Window.Quit"));
    EXPECT_EQ(p.wait(10s), 0) << p.stderrText();
  }
  const std::string module = folder_.file("libvitrine_video.so");
  const std::string whole = folder_.file("whole_video_module.so");
  ASSERT_EQ(std::rename(module.c_str(), whole.c_str()), 0);
  const std::uint64_t middle = middleOfLastSegment(readFile(whole));
  ASSERT_GT(middle, 4096u);
  struct Case {
    const char* name;
    std::function<bool()> make;
    const char* reason;
  } cases[] = {
      {"missing", [] { return true; }, "No such file"},
      {"its first 4 KB", [&] { return writeCutModule(whole, module, 4096); }, "cut short"},
      {"cut in its last segment", [&] { return writeCutModule(whole, module, middle); }, "cut short"},
      {"32-bit", [&] { return writeModuleOfClass32(whole, module); }, "not a 64-bit ELF file"},
      {"its code zeroed", [&] { return writeModuleWithCodeZeroed(whole, module); }, "while loading it"},
      {"without the entry point", [&] { return writeFile(module, readFile(folder_.file("libMTScaleAPI.so"))); },
       "it has no "},
  };
  for (const Case& c : cases) {
    std::remove(module.c_str());
    ASSERT_TRUE(c.make()) << c.name;
    Process& p = startOnDisplayPage({"-debug", "1024", "768"});
    ASSERT_NE(player_, 0u) << c.name;
    for (int i = 0; i < 2; ++i) {
      EXPECT_TRUE(command("Window.ShowVideo:" + clip)) << c.name;
      EXPECT_TRUE(command("Window.CloseVideo")) << c.name;
      EXPECT_FALSE(x_.viewable(player_)) << c.name;
    }
    EXPECT_TRUE(p.running()) << c.name;
    // The helper says so (or crashes) on its own time: the line comes once.
    waitUntil([&] { return p.stderrText().find("cannot load the video module") != std::string::npos; }, 5s);
    EXPECT_TRUE(command("Window.ShowVideo:" + clip)) << c.name;
    EXPECT_TRUE(command("Window.CloseVideo")) << c.name;
    const std::string said = p.stderrText();
    const size_t line = said.find("cannot load the video module");
    EXPECT_NE(line, std::string::npos) << c.name << ": " << said;
    EXPECT_EQ(said.find("cannot load the video module", line + 1), std::string::npos) << c.name << ": " << said;
    EXPECT_NE(said.find(c.reason, line), std::string::npos) << c.name << ": " << said;
    EXPECT_TRUE(command("Window.Quit")) << c.name;
    EXPECT_EQ(p.wait(10s), 0) << c.name << ": " << said;
  }
}

// The display's video helper, once started: its pid, polled every millisecond; 0 when none
// came in time.
pid_t waitForHelper(pid_t display, std::chrono::milliseconds timeout = 10s) {
  pid_t helper = 0;
  waitUntil(
      [&] {
        const std::vector<pid_t> helpers = videoHelpers(display);
        helper = helpers.empty() ? 0 : helpers.back();
        return helper != 0;
      },
      timeout, 1ms);
  return helper;
}

// The display's video helper that has the file open (it has been given that video); 0 when
// none had within the timeout. Polled every millisecond.
pid_t waitForHelperOpening(pid_t display, const std::string& file, std::chrono::milliseconds timeout = 10s) {
  char real[PATH_MAX];
  if (!realpath(file.c_str(), real)) return 0;
  pid_t found = 0;
  waitUntil(
      [&] {
        for (pid_t helper : videoHelpers(display)) {
          const std::string fds = "/proc/" + std::to_string(helper) + "/fd";
          DIR* d = opendir(fds.c_str());
          while (dirent* e = d ? readdir(d) : nullptr) {
            char target[PATH_MAX] = {};
            if (readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1) > 0 &&
                std::string(target) == real)
              found = helper;
          }
          if (d) closedir(d);
          if (found != 0) return true;
        }
        return false;
      },
      timeout, 1ms);
  return found;
}

// A helper that is killed while it plays, or that gives no answer after it started (here
// stopped with SIGSTOP, as one stuck in a read that never returns): the display goes on
// answering at once, hides the player, and the next video plays.
TEST_F(VitrinePlayerTest, AHelperKilledOrHungLeavesTheDisplayAnsweringAndThePlayerHidden) {
  const std::string playing = testVideo("pacing.mp4");   // 2 s
  const std::string opening = testVideo("h264_8k.mp4");  // a slow open
  const std::string next = testVideo("redblue_small.mp4");
  for (const std::string& v : {playing, opening, next}) ASSERT_FALSE(v.empty());
  Process& p = startOnDisplayPage({"-debug", "1024", "768"});
  ASSERT_NE(player_, 0u);
  struct Case {
    const char* name;
    const std::string& video;
    int signal;
    bool afterPicture;                  // sent once the player shows a picture, else at once
    std::chrono::milliseconds hiddenIn;  // the player is hidden within
  } cases[] = {
      {"killed while it plays", playing, SIGKILL, true, 3000ms},
      {"hung before it answers", opening, SIGSTOP, false, 20000ms},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(command("Window.ShowVideo:" + c.video)) << c.name;
    // Stopped at once: once it has been given the video (the spare answers a check first),
    // while it opens the file.
    const pid_t helper = c.afterPicture ? waitForHelper(p.pid()) : waitForHelperOpening(p.pid(), c.video);
    ASSERT_NE(helper, 0) << c.name << p.stderrText();
    if (!c.afterPicture) {
      ASSERT_EQ(kill(helper, c.signal), 0);
    }
    ASSERT_TRUE(viewable(true)) << c.name;
    if (c.afterPicture) {
      ASSERT_TRUE(waitForColour(512, 354, 'r', 10s)) << c.name;  // its first pictures
      ASSERT_EQ(kill(helper, c.signal), 0);
    }
    run("timed('Window.Answer', '" + std::string(c.name) + "')");
    const std::string timed = server_.waitForReport(std::string("timed|") + c.name + "|", 10s);
    ASSERT_FALSE(timed.empty()) << c.name;
    EXPECT_LT(std::atol(timed.c_str() + timed.rfind('|') + 1), 200) << c.name << ": ms to answer";
    EXPECT_TRUE(waitUntil([&] { return !x_.viewable(player_); }, c.hiddenIn)) << c.name << ": the player stays";
    // The helper is gone (killed and reaped), the display runs.
    EXPECT_TRUE(waitUntil([&] { return processName(helper) != "vitrine_video"; }, 5s)) << c.name;
    ASSERT_TRUE(p.running()) << c.name << p.stderrText();
    ASSERT_TRUE(command("Window.ShowVideo:" + next)) << c.name;
    EXPECT_TRUE(viewable(true)) << c.name;
    EXPECT_TRUE(waitForColour(512, 354, 'b')) << c.name;
    ASSERT_TRUE(command("Window.CloseVideo")) << c.name;
    EXPECT_TRUE(viewable(false)) << c.name;
  }
  const std::string said = p.stderrText();
  EXPECT_NE(said.find("video helper ended by signal 9"), std::string::npos) << said;
  EXPECT_NE(said.find("video helper: no answer"), std::string::npos) << said;
  ASSERT_TRUE(command("Window.Quit"));
  EXPECT_EQ(p.wait(10s), 0) << p.stderrText();
}

// A spare stopped while it waits (SIGSTOP) is not given the next video: a new helper plays
// it at once, and the stopped one is ended.
TEST_F(VitrinePlayerTest, AStoppedSpareIsReplacedAndTheVideoPlays) {
  const std::string clip = testVideo("redblue_small.mp4");
  ASSERT_FALSE(clip.empty());
  Process& p = startOnDisplayPage({"-debug", "1024", "768"});
  ASSERT_NE(player_, 0u);
  const pid_t spare = waitForHelper(p.pid());
  ASSERT_NE(spare, 0) << p.stderrText();
  std::this_thread::sleep_for(1s);  // it has loaded the video stack and waits
  ASSERT_EQ(kill(spare, SIGSTOP), 0);
  ASSERT_TRUE(command("Window.ShowVideo:" + clip));
  EXPECT_TRUE(viewable(true));
  EXPECT_TRUE(waitForColour(512, 354, 'b')) << "the video given while the spare was stopped does not play";
  EXPECT_TRUE(waitUntil([&] { return processName(spare) != "vitrine_video"; }, 5s)) << "the stopped spare stays";
  ASSERT_TRUE(command("Window.Quit"));
  EXPECT_EQ(p.wait(10s), 0) << p.stderrText();
}

// Photos as a shop shows them, in every picture format under each of its names, any case,
// baseline and progressive JPEG, and a camera's 12 megapixels: each fills the width at its
// own proportions (16:9: 1024 x 576 at y 66, black above and below; 4:3: 1024 x 768, cut at
// the top and bottom), its left half red and its right half blue.
TEST_F(VitrinePlayerTest, PhotosShowAtTheirSizeInEveryFormatAndName) {
  struct Photo {
    const char* source;  // test picture
    const char* name;    // as the shop names it
  } photos[] = {
      {"photo_1280x720.jpg", "春季 促销.jpg"},        {"photo_1280x720.jpg", "春季 促销.jpeg"},
      {"photo_1280x720.jpg", "春季 促销.jpe"},        {"photo_1280x720.jpg", "春季 促销.JPG"},
      {"photo_1280x720.jpg", "春季 促销.JPEG"},       {"photo_1280x720_progressive.jpg", "渐进.jpg"},
      {"photo_1280x720_progressive.jpg", "渐进.JPE"}, {"photo_1280x720.png", "春季 促销.png"},
      {"photo_1280x720.png", "春季 促销.PNG"},        {"photo_1280x720.bmp", "春季 促销.bmp"},
      {"photo_1280x720.gif", "春季 促销.GIF"},        {"photo_1280x720.apng", "春季 促销.apng"},
      {"photo_1920x1080.jpg", "新品.jpg"},           {"photo_1920x1080_progressive.jpg", "新品 渐进.jpeg"},
      {"photo_1920x1080.png", "新品.png"},           {"photo_1920x1080.bmp", "新品.BMP"},
      {"photo_1920x1080.gif", "新品.gif"},           {"photo_1920x1080.apng", "新品.APNG"},
      {"photo_4000x3000_progressive.jpg", "IMG_0001.JPG"},  // 4:3, cut at the top and bottom
  };
  TempDir shop("门店 图片");
  for (const Photo& photo : photos) {
    const std::string made = testVideo(photo.source);
    ASSERT_FALSE(made.empty()) << photo.source;
    ASSERT_TRUE(writeFile(shop / photo.name, readFile(made)));
  }
  Process& p = startOnDisplayPage({"-debug", "1024", "768"});
  ASSERT_NE(player_, 0u);
  std::string failed;
  const std::initializer_list<int> rows = {0, 65, 66, 354, 641, 642, 707};
  for (const Photo& photo : photos) {
    ASSERT_TRUE(command("Window.ShowVideo:" + (shop / photo.name)));
    const bool wide = std::string(photo.source).find("4000x3000") == std::string::npos;
    const std::string left = wide ? "kkrrrkk" : "rrrrrrr", right = wide ? "kkbbbkk" : "bbbbbbb";
    const bool shown =
        waitUntil([&] { return column(256, rows) == left && column(768, rows) == right; }, 5s, 10ms);
    if (!shown)
      failed += std::string(" ") + photo.source + " as " + photo.name + " (" + column(256, rows) + "/" +
                column(768, rows) + ")";
    ASSERT_TRUE(command("Window.CloseVideo"));
    ASSERT_TRUE(viewable(false));
  }
  EXPECT_EQ(failed, "") << "not shown:" << failed << "\n" << p.stderrText();
  ASSERT_TRUE(command("Window.Quit"));
  EXPECT_EQ(p.wait(10s), 0) << p.stderrText();
}

// A cgroup of the test's own that freezes what is moved into it: the kernel's freezer of
// cgroup v2 (cgroup.freeze), else of v1 (freezer.state; a task frozen there shows state D).
// Thawed and removed when it goes.
class Freezer {
 public:
  enum Kind { kV2, kV1 };
  explicit Freezer(Kind kind) : kind_(kind) {
    const std::vector<std::string> roots = kind == kV2 ? std::vector<std::string>{"/sys/fs/cgroup/unified", "/sys/fs/cgroup"}
                                                       : std::vector<std::string>{"/sys/fs/cgroup/freezer"};
    for (const std::string& root : roots) {
      const std::string dir = root + "/lm_frozen_spare_" + std::to_string(getpid());
      const std::string control = dir + (kind == kV2 ? "/cgroup.freeze" : "/freezer.state");
      if (mkdir(dir.c_str(), 0755) != 0) continue;
      if (access(control.c_str(), W_OK) == 0) {
        dir_ = dir;
        control_ = control;
        return;
      }
      rmdir(dir.c_str());
    }
  }
  ~Freezer() {
    if (dir_.empty()) return;
    set(false);
    // The tasks left end (the display killed them) or go back to the root.
    waitUntil([&] { return readFile(dir_ + "/cgroup.procs").empty() && readFile(dir_ + "/tasks").empty(); }, 5s);
    rmdir(dir_.c_str());
  }
  Freezer(const Freezer&) = delete;
  Freezer& operator=(const Freezer&) = delete;

  bool usable() const { return !dir_.empty(); }
  const char* name() const { return kind_ == kV2 ? "cgroup v2 freezer" : "cgroup v1 freezer"; }
  // Moves the process in and freezes it: true once the kernel says it is frozen.
  bool freeze(pid_t pid) {
    if (!writeFile(dir_ + (kind_ == kV2 ? "/cgroup.procs" : "/tasks"), std::to_string(pid)) || !set(true)) return false;
    return waitUntil(
        [&] {
          return kind_ == kV2 ? readFile(dir_ + "/cgroup.events").find("frozen 1") != std::string::npos
                              : readFile(control_).rfind("FROZEN", 0) == 0;
        },
        5s);
  }

 private:
  bool set(bool frozen) {
    return writeFile(control_, kind_ == kV2 ? (frozen ? "1" : "0") : (frozen ? "FROZEN" : "THAWED"));
  }

  Kind kind_;
  std::string dir_, control_;
};

// A spare frozen while it waits (by the kernel's freezer: to the display it looks alive,
// sleeping or in state D) does not answer the check before its use: a new helper takes the
// video, which plays at once.
TEST_F(VitrinePlayerTest, AFrozenSpareIsReplacedAndTheVideoPlays) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a cgroup";
  const std::string clip = testVideo("redblue_small.mp4");
  ASSERT_FALSE(clip.empty());
  int tried = 0;
  for (Freezer::Kind kind : {Freezer::kV2, Freezer::kV1}) {
    Freezer freezer(kind);
    if (!freezer.usable()) continue;
    ++tried;
    Process& p = startOnDisplayPage({"-debug", "1024", "768"});
    ASSERT_NE(player_, 0u);
    const pid_t spare = waitForHelper(p.pid());
    ASSERT_NE(spare, 0) << p.stderrText();
    std::this_thread::sleep_for(1s);  // it has loaded the video stack and waits
    ASSERT_TRUE(freezer.freeze(spare)) << freezer.name();
    ASSERT_TRUE(command("Window.ShowVideo:" + clip));
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(viewable(true));
    const bool shown = waitUntil([&] { return at(512, 354) == 'r' || at(512, 354) == 'b'; }, 5s, 10ms);
    const auto firstMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count();
    EXPECT_TRUE(shown) << freezer.name() << ": the video given while the spare was frozen shows nothing within 5 s";
    EXPECT_TRUE(waitForColour(512, 354, 'b')) << freezer.name() << ": the video does not play to its end";
    const std::string said = p.stderrText();
    EXPECT_NE(said.find("the spare has not answered"), std::string::npos) << said;
    EXPECT_EQ(said.find("no answer and no progress"), std::string::npos) << said;
    std::printf("%s: the video's first picture %lld ms after ShowVideo\n", freezer.name(),
                static_cast<long long>(firstMs));
    ASSERT_TRUE(command("Window.Quit"));
    EXPECT_EQ(p.wait(10s), 0) << p.stderrText();
  }
  if (tried == 0) GTEST_SKIP() << "no cgroup freezer can be used here";
}

// A helper that a busy machine slows (here stopped and let run in turns, 1 % of the time)
// but that works is not taken for hung: its video plays once the machine lets it, if it
// opens within the bound of an open (30 s); slowed for longer, the video fails then. One
// stopped outright is taken for hung (above).
TEST_F(VitrinePlayerTest, AHelperSlowedButWorkingIsWaitedForWithinTheBoundOfAnOpen) {
  constexpr auto kOpenBound = 30s;
  const std::string video = testVideo("h264_8k.mp4");  // a slow open
  ASSERT_FALSE(video.empty());
  Process& p = startOnDisplayPage({"-debug", "1024", "768"});
  ASSERT_NE(player_, 0u);
  // Slows every helper until `until`, or until the player is hidden.
  auto slow = [&](std::chrono::steady_clock::time_point until) {
    while (std::chrono::steady_clock::now() < until && x_.viewable(player_)) {
      const std::vector<pid_t> helpers = videoHelpers(p.pid());
      for (pid_t h : helpers) kill(h, SIGCONT);
      std::this_thread::sleep_for(5ms);
      for (pid_t h : helpers) kill(h, SIGSTOP);
      std::this_thread::sleep_for(495ms);
    }
    for (pid_t h : videoHelpers(p.pid())) kill(h, SIGCONT);
  };

  ASSERT_TRUE(command("Window.ShowVideo:" + video));
  ASSERT_TRUE(viewable(true));
  slow(std::chrono::steady_clock::now() + 13s);
  const bool shownWhileSlowed = at(512, 354) == 'r';
  ASSERT_FALSE(shownWhileSlowed) << "opened while slowed: the test slows the helper too little";
  EXPECT_TRUE(waitForColour(512, 354, 'r', 30s)) << "the slowed video never played";
  EXPECT_TRUE(x_.viewable(player_));
  for (const char* given : {"video helper: no answer", "video helper: the video has not opened"})
    EXPECT_EQ(p.stderrText().find(given), std::string::npos) << p.stderrText();

  // Slowed past the bound: the video fails as a file that cannot be opened does.
  ASSERT_TRUE(command("Window.CloseVideo"));
  ASSERT_TRUE(viewable(false));
  ASSERT_TRUE(command("Window.ShowVideo:" + video));
  ASSERT_TRUE(viewable(true));
  const auto asked = std::chrono::steady_clock::now();
  slow(asked + kOpenBound + 10s);
  const auto hiddenAfter = std::chrono::steady_clock::now() - asked;
  EXPECT_FALSE(x_.viewable(player_)) << "the player stays " << (kOpenBound + 10s).count() << " s after the video";
  EXPECT_GE(hiddenAfter, kOpenBound - 1s) << "the slowed video was given up before the bound";
  const std::string said = p.stderrText();
  EXPECT_NE(said.find("video helper: the video has not opened within 30 s"), std::string::npos) << said;
  EXPECT_EQ(said.find("video helper: no answer"), std::string::npos) << said;
  ASSERT_TRUE(command("Window.Quit"));
  EXPECT_EQ(p.wait(10s), 0) << p.stderrText();
}

// Window.Quit ends the display at once, whatever its helpers do: one stuck (stopped) and one
// stopped just before.
TEST_F(VitrinePlayerTest, QuitEndsTheDisplayWithinASecondWhileAHelperIsStuck) {
  const std::string video = testVideo("pacing.mp4");
  ASSERT_FALSE(video.empty());
  Process& p = startOnDisplayPage({"-debug", "1024", "768"});
  ASSERT_NE(player_, 0u);
  ASSERT_TRUE(command("Window.ShowVideo:" + video));
  const pid_t first = waitForHelper(p.pid());
  ASSERT_NE(first, 0);
  ASSERT_EQ(kill(first, SIGSTOP), 0);
  ASSERT_TRUE(command("Window.CloseVideo"));  // the first is retired, a second starts
  ASSERT_TRUE(command("Window.ShowVideo:" + video));
  pid_t second = 0;
  ASSERT_TRUE(waitUntil(
      [&] {
        for (pid_t h : videoHelpers(p.pid()))
          if (h != first) second = h;
        return second != 0;
      },
      10s, 1ms));
  ASSERT_EQ(kill(second, SIGSTOP), 0);
  run("query('Window.Quit', 'quit')");
  const auto sent = std::chrono::steady_clock::now();
  const int code = p.wait(5s);
  const auto took = std::chrono::steady_clock::now() - sent;
  EXPECT_EQ(code, 0) << p.stderrText();
  EXPECT_LT(took, 1000ms) << "ms from the command to the end";
  // Its helpers go with it.
  EXPECT_TRUE(waitUntil([&] { return processName(first).empty() && processName(second).empty(); }, 5s));
}

// On the X server with two monitors (and a window manager), without arguments.
TEST_F(VitrineTest, CoversTheCustomerMonitorOfTwo) {
  if (!TwoMonitorServer::available()) GTEST_SKIP() << "needs root and the X server with the dummy video driver";
  TwoMonitorServer xserver;
  ASSERT_TRUE(xserver.ok());
  ASSERT_TRUE(xserver.twoMonitors(0, 1920));
  Process wm({"/usr/bin/openbox"}, {{"DISPLAY", xserver.display()}});
  const std::string saved = getenv("DISPLAY") ? getenv("DISPLAY") : "";
  setenv("DISPLAY", xserver.display().c_str(), 1);
  X11Probe x;
  setenv("DISPLAY", saved.c_str(), 1);
  ASSERT_TRUE(x.ok());
  std::this_thread::sleep_for(300ms);  // the window manager takes the screen

  for (bool noPrimary : {false, true}) {
    ASSERT_TRUE(xserver.twoMonitors(0, 1920, noPrimary));
    server_.setPage("/plain.html", testPage("", "report('plain')"));
    Process& p = startVitrine({"--url=" + server_.url("/plain.html")}, xserver.display());
    Window frame = waitForTitle(p, "ad", true, &x);
    ASSERT_NE(frame, 0u) << p.stderrText();
    EXPECT_TRUE(geometryIs(frame, 1920, 0, 1366, 768, &x)) << noPrimary;
    EXPECT_TRUE(hasState(x, frame, "_NET_WM_STATE_SKIP_TASKBAR"));
    EXPECT_NE(x.activeWindow(), frame);
    Window player = waitForTitle(p, "player", false, &x);
    ASSERT_NE(player, 0u);
    EXPECT_FALSE(x.viewable(player));
    EXPECT_TRUE(geometryIs(player, 1920, 0, 1024, 768, &x));  // 1366 wide: the left 1024 pixels
    p.kill(SIGTERM);
    p.wait(5s);
  }
  ASSERT_TRUE(xserver.primaryOnly());
  Process& alone = startVitrine({}, xserver.display());
  EXPECT_EQ(alone.wait(5s), 0);
}

}  // namespace
}  // namespace lm::test
