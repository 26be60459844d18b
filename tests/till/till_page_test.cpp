/*
 * Runs the real cashier against small pages and checks what its script object, its queries and its
 * navigation rules do as a page sees them. Most tests follow one path: startOnPage serves a page
 * and launches the program, the page's script joins its findings into one report with a known
 * prefix, and waitForReport hands that text back for comparison. What a page cannot see is read
 * from the program's stderr or from files on disk. Anything the program reads at launch, such as
 * env_ or a removed library, has to be arranged before the start. The last test drives the page by
 * evaluating expressions in it instead.
 */
#include <signal.h>

#include <filesystem>

#include "page_write_check.h"
#include "till_fixture.h"

namespace lm::test {
namespace {

using namespace std::chrono_literals;

// Calls every function before initDll and reports name=value (or name!message when it threw).
const char* kProbeScript = R"JS(
  function probe(name, args) {
    try { var v = __cc__[name].apply(null, args || []); return name + '=' + (typeof v) + ':' + v; }
    catch (e) { return name + '!' + e.message; }
  }
  var out = [];
  ['getUsbPort','createFile','writeFile','closeHandle','encodeData','decodeData','getMemorySize','getDiskSize',
   'setConfig','getConfig','customerScreen','scaleDahuaGetWeight','scaleDjGetWeight','scaleClear','enumPrinterNames',
   'printerPrint','rawPrint','posLog','externalExcute','terminProgram','downloadResource','deleteResource',
   'checkDoubleMonitor','initPluSetting','savePluInfo','sendPluToScale'].forEach(function(n){ out.push(probe(n)); });
  out.push('capsType=' + typeof __cc__.isCapsLock());
  out.push('cpuType=' + typeof __cc__.getCpuID());
  out.push('macType=' + typeof __cc__.getMacAddr());
  out.push('cefQuery=' + typeof window.cefQuery + ',' + typeof window.cefQueryCancel);
  report('probe|' + out.join('|'));
)JS";

// Entries are joined with '|', and the report's own prefix ends with one, so searching for
// "|name=" matches a whole name, even for the first entry. An answer reads like
// "|getUsbPort=string:no call initDll": the refusal comes back as an ordinary string, not as an
// exception.
TEST_F(TillTest, ScriptObjectBeforeInitDll) {
  Process& p = startOnPage("/probe.html", testPage("", kProbeScript));
  std::string r = server_.waitForReport("probe|", 20s);
  ASSERT_FALSE(r.empty()) << p.stderrText();
  for (const char* name : {"getUsbPort", "createFile", "writeFile", "closeHandle", "encodeData", "decodeData",
                           "getMemorySize", "getDiskSize", "setConfig", "getConfig", "customerScreen",
                           "scaleDahuaGetWeight", "scaleDjGetWeight", "scaleClear", "enumPrinterNames",
                           "printerPrint", "rawPrint", "posLog", "externalExcute", "terminProgram",
                           "downloadResource", "deleteResource", "checkDoubleMonitor"})
    EXPECT_NE(r.find(std::string("|") + name + "=string:no call initDll"), std::string::npos) << name << "\n" << r;
  // These three throw instead of returning a text, which the probe marks with '!' in place of '='.
  for (const char* name : {"initPluSetting", "savePluInfo", "sendPluToScale"})
    EXPECT_NE(r.find(std::string("|") + name + "!Invalid method arguments"), std::string::npos) << name;
  // These functions work without initDll. Only the types are compared, because the values depend
  // on the machine.
  EXPECT_NE(r.find("capsType=boolean"), std::string::npos);
  EXPECT_NE(r.find("cpuType=string"), std::string::npos);
  EXPECT_NE(r.find("macType=string"), std::string::npos);
  EXPECT_NE(r.find("cefQuery=function,function"), std::string::npos);
}

// After initDll, each function's argument tests answer the texts the page expects.
TEST_F(TillTest, ArgumentErrorsAfterInitDll) {
  // Every call runs through t(), which records either label=type:value or label!message, so one
  // throwing call does not stop the rest. initDll runs first, and twice, because a repeated call
  // must answer true as well. Labels must stay unique, since the checks below find an answer by
  // its label alone.
  Process& p = startOnPage("/args.html", testPage("", R"JS(
    var c = __cc__, out = [];
    function t(label, f) {
      try { var v = f(); out.push(label + '=' + (typeof v) + ':' + v); } catch (e) { out.push(label + '!' + e.message); }
    }
    t('init1', function() { return c.initDll(); });
    t('init2', function() { return c.initDll(); });
    t('createFile', function() { return c.createFile(); });
    t('createFileNum', function() { return c.createFile(5); });
    t('writeFileShort', function() { return c.writeFile(1, '1'); });
    t('writeFileStrHandle', function() { return c.writeFile('1', '1', 1); });
    t('writeFileBadHandle', function() { return c.writeFile(-1, '1', 1); });
    t('writeFileFloatLen', function() { return c.writeFile(3, '1', 1.5); });
    t('closeHandle', function() { return c.closeHandle('x'); });
    t('closeHandleNum', function() { return c.closeHandle(12345); });
    t('encode1', function() { return c.encodeData('x'); });
    t('decodeNum', function() { return c.decodeData('x', 1); });
    t('setConfig', function() { return c.setConfig('k', 'v'); });
    t('getConfig', function() { return c.getConfig('k'); });
    t('customerScreen', function() { return c.customerScreen('COM1', '9600', 2, 'x'); });
    t('dahua', function() { return c.scaleDahuaGetWeight('COM1'); });
    t('dj', function() { return c.scaleDjGetWeight(1, 9600); });
    t('printerPrintString', function() { return c.printerPrint('p', 'abc', 3, 0); });
    t('printerPrintNeg', function() { return c.printerPrint('p', [1], -1, 0); });
    t('printerPrintTyped', function() { return c.printerPrint('no such printer', new Uint8Array([1, 2]), 2, 0); });
    t('rawPrint', function() { return c.rawPrint('p'); });
    t('rawPrintExtra', function() { return c.rawPrint('no such printer', 'x', 'ignored'); });
    t('posLog', function() { return c.posLog(5); });
    t('externalExcute', function() { return c.externalExcute('a', 'b', 'c', '1'); });
    t('terminProgram', function() { return c.terminProgram(); });
    t('download', function() { return c.downloadResource('u', 'k'); });
    t('delete', function() { return c.deleteResource('k'); });
    t('sendPluToScale', function() { return c.sendPluToScale(); });
    t('memoryType', function() { return typeof c.getMemorySize(); });
    t('configRoundTrip', function() { c.setConfig('shopName', 'Shop 12', 'setting.ini'); return c.getConfig('shopName', 'setting.ini'); });
    t('codec', function() { return c.decodeData(c.encodeData('收银 12.50', 'k1'), 'k1'); });
    report('args|' + out.join('|'));
  )JS"));
  std::string r = server_.waitForReport("args|", 20s);
  ASSERT_FALSE(r.empty()) << p.stderrText();
  // Some entries show where the argument tests end. A typed array and a surplus argument are both
  // accepted, so printerPrintTyped and rawPrintExtra get as far as the unknown printer and answer
  // false. The two resource functions answer "no call initDll" even though initDll has succeeded.
  // memoryType reads string:number because the script returns the result of typeof, which is
  // itself a string.
  const char* expected[] = {
      "init1=boolean:true", "init2=boolean:true",
      "createFile=string:first param should string", "createFileNum=string:first param should string",
      "writeFileShort=string:params is wrong!", "writeFileStrHandle=string:params is wrong!",
      "writeFileBadHandle=string:handle is wrong!", "writeFileFloatLen=string:params is wrong!",
      "closeHandle=string:first param should int", "closeHandleNum=undefined:undefined",
      "encode1=string: param should 2 string", "decodeNum=string: param should 2 string",
      "setConfig=string: param is wrong!", "getConfig=string: param is wrong!",
      "customerScreen=string:check params ...", "dahua=string:check params ...", "dj=string:check params ...",
      "printerPrintString=string: param is wrong!", "printerPrintNeg=string: param is wrong!",
      "printerPrintTyped=boolean:false",
      "rawPrint=string: param is wrong!", "rawPrintExtra=boolean:false", "posLog=string: param is wrong!",
      "externalExcute=string: param is wrong!", "terminProgram=string: param is wrong!",
      "download=string:no call initDll", "delete=string:no call initDll",
      "sendPluToScale!Invalid method arguments", "memoryType=string:number",
      "configRoundTrip=string:Shop 12", "codec=string:收银 12.50",
  };
  // Searches for a label and the start of its answer, so extra text after an expected answer would
  // go unnoticed.
  for (const char* e : expected) EXPECT_NE(r.find(std::string("|") + e), std::string::npos) << e << "\n" << r;
  // Refused calls still log their arguments. The fourth one was passed as the string '1' and
  // appears in the log as 0.
  EXPECT_NE(p.stderrText().find("externalExcute arguments size: 4, a, b, c, 0"), std::string::npos);
  EXPECT_NE(p.stderrText().find("terminProgram arguments size: 1, "), std::string::npos);
  // configRoundTrip proves only that the value can be read back; this pins the file itself: its
  // section name, its CRLF line ends and its place in the program folder.
  EXPECT_NE(readFile(folder_.file("setting.ini")).find("[LocalInfo]\r\nshopName=Shop 12\r\n"), std::string::npos);
}

TEST_F(TillTest, InitDllWithoutLibraryThrowsEveryTime) {
  // Must happen before the start, so that the program never sees the library. Only the test's own
  // copy of the folder is touched.
  std::remove(folder_.file("libnative.so").c_str());
  Process& p = startOnPage("/nolib.html", testPage("", R"JS(
    var out = [];
    for (var i = 0; i < 2; ++i) {
      try { out.push('init=' + __cc__.initDll()); } catch (e) { out.push('init!' + e.message); }
    }
    out.push('usb=' + __cc__.getUsbPort());
    out.push('caps=' + typeof __cc__.isCapsLock());
    report('nolib|' + out.join('|'));
  )JS"));
  std::string r = server_.waitForReport("nolib|", 20s);
  ASSERT_FALSE(r.empty()) << p.stderrText();
  // Compared as a whole. The second init shows that a failed load is not remembered as done,
  // getUsbPort still answers as if initDll had not been called, and isCapsLock works without the
  // library.
  EXPECT_EQ(r, "nolib|init!Invalid method arguments|init!Invalid method arguments|usb=no call initDll|caps=boolean");
}

// The steps are 150 ms apart so that each focus change is handled on its own, and the last report
// waits another 300 ms so that the final log line can reach stderr before the test reads it.
TEST_F(TillTest, FocusChangesAreReportedOnlyWhenEditabilityChanges) {
  // input -> input (no change), -> button (false), -> input (true), -> textarea (no change)
  Process& p = startOnPage("/focus.html",
                           testPage("<input id=a><input id=b><button id=c>c</button><textarea id=d></textarea>", R"JS(
    var steps = ['a', 'b', 'c', 'a', 'd'];
    var i = 0;
    function next() {
      if (i === steps.length) { setTimeout(function(){ report('focus-done'); }, 300); return; }
      document.getElementById(steps[i++]).focus();
      setTimeout(next, 150);
    }
    // Start once a click has given the page the keyboard focus.
    document.addEventListener('mouseup', function() { setTimeout(next, 100); }, {once: true});
    report('focus-ready');
  )JS"));
  // The window has to be on screen before the click, or the click would miss it. The focus-ready
  // report then shows that the mouseup listener is installed; an earlier click would be lost and
  // focus-done would never come.
  ASSERT_NE(waitForWindow(p), 0u);
  ASSERT_FALSE(server_.waitForReport("focus-ready", 20s).empty());
  // A real pointer click at screen position 900,700, since focus set by script alone does not give
  // the page the keyboard focus.
  Process click({"/usr/bin/xdotool", "mousemove", "900", "700", "click", "1"});
  EXPECT_EQ(click.wait(5s), 0);
  ASSERT_FALSE(server_.waitForReport("focus-done", 20s).empty()) << p.stderrText();
  std::string err = p.stderrText();
  std::vector<std::string> lines;
  // 23 is the length of "focused node editable: ", so each entry is the rest of its line. ++pos
  // moves past the current match; without it the search would find the same line forever.
  for (size_t pos = 0; (pos = err.find("focused node editable: ", pos)) != std::string::npos; ++pos)
    lines.push_back(err.substr(pos + 23, err.find('\n', pos) - pos - 23));
  // Five focus steps give three lines: a logs true, b nothing, c false, a true again, d nothing.
  EXPECT_EQ(lines, (std::vector<std::string>{"true", "false", "true"})) << err;
}

TEST_F(TillTest, GeolocationIsNeverRefused) {
  Process& p = startOnPage("/geo.html", testPage("", R"JS(
    navigator.geolocation.getCurrentPosition(function() { report('geo|position'); },
                                             function(e) { report('geo|error ' + e.code); }, {timeout: 3000});
  )JS"));
  std::string r = server_.waitForReport("geo|", 20s);
  ASSERT_FALSE(r.empty()) << p.stderrText();
  // Code 1 is the standard's PERMISSION_DENIED. A position, or another error such as a timeout,
  // passes, because the test machine may have no location source.
  EXPECT_NE(r, "geo|error 1") << "permission denied";
}

// "spotify:" addresses go to the desktop's handler for that scheme; the page stays.
TEST_F(TillTest, SpotifyAddressesGoToTheDesktopsHandler) {
  // Builds a private desktop setup: a script that writes its argument to opened.txt, a desktop
  // entry that runs the script for the scheme, and a mimeapps.list that makes this entry the
  // default.
  TempDir home("till-xdg");
  std::filesystem::create_directories(home / "data/applications");
  std::filesystem::create_directories(home / "config");
  const std::string opened = home / "opened.txt";
  writeFile(home / "handler.sh", "#!/bin/sh\necho \"$1\" > '" + opened + "'\n");
  // The handler is launched directly through the Exec line, so it needs the execute bit.
  std::filesystem::permissions(home / "handler.sh", std::filesystem::perms::owner_all);
  writeFile(home / "data/applications/lmtest-spotify.desktop",
            "[Desktop Entry]\nType=Application\nName=Player\nExec=" + (home / "handler.sh") +
                " %u\nMimeType=x-scheme-handler/spotify;\n");
  writeFile(home / "config/mimeapps.list", "[Default Applications]\nx-scheme-handler/spotify=lmtest-spotify.desktop\n");
  // Set before startOnPage, because the environment is fixed at launch. Both XDG homes point into
  // the temporary folder, so the user's own handlers are neither used nor changed.
  env_ = {{"XDG_DATA_HOME", home / "data"}, {"XDG_CONFIG_HOME", home / "config"}, {"XDG_DATA_DIRS", "/usr/share"}};
  Process& p = startOnPage("/spotify.html", testPage("", R"JS(
    location.href = 'spotify:track:42';
    setTimeout(function() { report('stayed|' + location.pathname); }, 1000);
  )JS"));
  // The page reports one second after it tried to leave. If the navigation had replaced it, the
  // timer would be gone and no report would arrive.
  EXPECT_EQ(server_.waitForReport("stayed|", 20s), "stayed|/spotify.html") << p.stderrText();
  // Waits for the full text rather than for the file to exist: the shell creates opened.txt empty
  // before echo fills it. The newline comes from echo.
  ASSERT_TRUE(waitUntil([&] { return readFile(opened) == "spotify:track:42\n"; }, 5s)) << readFile(opened);
}

// A download is dropped: nothing is saved and the page stays.
TEST_F(TillTest, DownloadsAreDropped) {
  // HOME and the download folder both point into a temporary folder, so a file saved in either
  // place would be found by the scan below.
  TempDir home("till-home");
  std::filesystem::create_directories(home / "Downloads");
  env_ = {{"HOME", home.path()}, {"XDG_DOWNLOAD_DIR", home / "Downloads"}};
  // The attachment header and the binary type make the engine treat the address as a download
  // instead of a page to show.
  server_.setPage("/receipt.bin", "binary receipt", "application/octet-stream",
                  "Content-Disposition: attachment; filename=\"receipt.bin\"\r\n");
  Process& p = startOnPage("/dl.html", testPage("", R"JS(
    location.href = '/receipt.bin';
    setTimeout(function() { report('stayed|' + location.pathname); }, 1500);
  )JS"));
  // This wait also gives the download 1.5 seconds to leave a file behind; scanning earlier could
  // pass too soon.
  EXPECT_EQ(server_.waitForReport("stayed|", 20s), "stayed|/dl.html") << p.stderrText();
  std::error_code ec;
  int files = 0;
  // Matches "receipt" anywhere in the path, so a partial file with an added suffix counts as well.
  for (const auto& e : std::filesystem::recursive_directory_iterator(home.path(), ec))
    if (e.is_regular_file() && e.path().string().find("receipt") != std::string::npos) ++files;
  EXPECT_EQ(files, 0);
}

TEST_F(TillTest, QueriesAnswerSuccessWithEmptyText) {
  Process& p = startOnPage("/q.html", testPage("", R"JS(
    var id = cefQuery({request: 'Window.Unknown', onSuccess: function(r) { report('q|ok|' + r + '|' + id); },
                       onFailure: function(c, m) { report('q|fail|' + c + m); }});
  )JS"));
  std::string r = server_.waitForReport("q|", 20s);
  ASSERT_FALSE(r.empty()) << p.stderrText();
  // The report is q|ok|, the answer, '|' and the query's id. With an empty answer the first six
  // characters are "q|ok||"; an answer of "x" would give "q|ok|x". The id is left out of the
  // comparison because its value does not matter here.
  EXPECT_EQ(r.substr(0, 6), "q|ok||");
}

// The error page names the address the page used: a server's, and a local one (served
// through the archive's private scheme).
TEST_F(TillTest, FailedLoadShowsErrorPageInPopup) {
  // A page reads the error pages that popups show for an address whose server hangs up
  // and for a local address the archive does not hold.
  Process& p = startOnPage("/opener.html", testPage("", R"JS(
    function watch(name, target) {
      var w = window.open(target, name, 'width=400,height=300');
      var tries = 0;
      (function poll() {
        var html = '';
        try { html = w.document.documentElement.outerHTML; } catch (e) { html = 'blocked ' + e.message; }
        if (html.indexOf('Failed to load') >= 0 || ++tries > 100) { report(name + '|' + html); return; }
        setTimeout(poll, 100);
      })();
    }
    watch('err', '/hangup');
    watch('local', 'http://local//missing.html');
  )JS"));
  // Each popup's name is also the prefix of its report, so the two results can arrive in either
  // order. The script polls every 100 ms and after about 10 seconds reports whatever the popup
  // holds, well within the 30 second wait, so a failure shows the actual page.
  for (const auto& [name, url] : {std::pair<std::string, std::string>{"err|", server_.url("/hangup")},
                                  {"local|", "http://local//missing.html"}}) {
    std::string r = server_.waitForReport(name, 30s);
    ASSERT_FALSE(r.empty()) << name << p.stderrText();
    // The text is checked in two pieces around the error's description and code, which may differ
    // between the two failures.
    EXPECT_NE(r.find("<h2>Failed to load URL " + url + " with error "), std::string::npos) << r;
    EXPECT_NE(r.find(").</h2>"), std::string::npos) << r;
    EXPECT_EQ(r.find("lmlocal:"), std::string::npos) << r;
  }
}

// The cashier's page has no saveFile; its setConfig writes no file the suite reads
// itself (each stays byte for byte), and a manifest-shaped value never becomes a
// manifest: the updater run afterwards installs nothing and starts the old cashier. A
// setting.ini with an execute bit is written.
class TillPageWriteTest : public PageWriteTest<TillTest> {};

// The order matters: plant the files, record their states, let the page try to write each one,
// compare, and only then do the one write that is meant to succeed.
TEST_F(TillPageWriteTest, SetConfigLeavesTheSuitesOwnFilesAlone) {
  plantSuiteFiles("tmp");
  ::chmod(folder_.file("setting.ini").c_str(), 0755);
  Process& till = startRemote();
  // Until initDll has run, setConfig answers "no call initDll" and does nothing, so the checks
  // below would pass without testing anything.
  ASSERT_EQ(eval("__cc__.initDll()"), "true");
  EXPECT_EQ(eval("typeof __cc__.saveFile"), "undefined");
  const std::vector<std::string> names = guardedNames("tmp");
  // Recorded after planting and after the program has started, so only changes made from here on
  // count.
  const auto before = states(names);
  // The manifest is kept in a page variable so that each call below can pass it by name. The
  // assertion matters: if this evaluation went unanswered, the loop could pass an undefined value
  // and prove nothing.
  ASSERT_NE(eval("window.manifest = '" + hostileManifest() + "'"), "(no answer)");
  for (const std::string& name : names) {
    // setting.ini is the one file the page may write, so it is left out here and tried after the
    // comparison.
    if (name != "setting.ini") {
      // setConfig answers undefined for a written file as well, as the setting.ini call below
      // shows, so this result alone does not prove a refusal; expectUnchanged does.
      EXPECT_EQ(eval("__cc__.setConfig('k', manifest, '" + name + "')"), "undefined") << name;
    }
  }
  expectUnchanged(before);
  // Has to follow expectUnchanged, as it changes a file whose state may be among those recorded.
  // Reading the value back shows that the execute bit set above did not block the write.
  EXPECT_EQ(eval("__cc__.setConfig('shop', 'Shop 12', 'setting.ini')"), "undefined");
  EXPECT_EQ(eval("__cc__.getConfig('shop', 'setting.ini')"), "Shop 12");

  // The cashier is ended before the updater runs, so that the one found running afterwards is the
  // one the updater started.
  till.kill(SIGTERM);
  EXPECT_NE(till.wait(10s), -1);
  expectUpdaterStartsTheOldCashier();
}

}  // namespace
}  // namespace lm::test
