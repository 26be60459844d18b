// The back office's __cc__ in a real page: its 23 functions, initDll with and without the
// library, the file writer, settings in Chinese, the MAC rule on a fake sysfs tree and a
// PLU round trip through the stand-in scale libraries.
#include <net/if.h>
#include <sys/stat.h>

#include <filesystem>

#include "desk_fixture.h"
#include "page_write_check.h"

namespace lm::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class DeskScriptTest : public DeskTest {
 protected:
  // Runs the expression in the page; its value as text ("throw|<message>" when it threw).
  std::string eval(const std::string& expression) {
    const std::string tag = "eval" + std::to_string(++counter_) + "|";
    script("var __r; try { __r = String(" + expression + "); } catch (e) { __r = 'throw|' + e.message; } report('" +
           tag + "' + __r);");
    std::string r = server_.waitForReport(tag, 10s);
    EXPECT_FALSE(r.empty()) << expression;
    return r.empty() ? "(no answer)" : r.substr(tag.size());
  }
};

TEST_F(DeskScriptTest, TwentyThreeFunctionsAndTheirAnswersBeforeInitDll) {
  startRemote();
  EXPECT_EQ(eval("Object.keys(__cc__).sort().join(',')"),
            "closeHandle,createFile,customerScreen,decodeData,djAclasInit,djClose,djSendPluToScale,encodeData,"
            "getConfig,getCpuID,getDiskSize,getMacAddr,getMemorySize,getUsbPort,initDll,initPluSetting,isCapsLock,"
            "saveFile,savePluInfo,sendPluToScale,setConfig,tldSendPluToScale,writeFile");
  const std::pair<const char*, const char*> cases[] = {
      {"__cc__.djSendPluToScale()", "-1"},
      {"__cc__.djClose()", "true"},
      {"__cc__.sendPluToScale()", "false"},
      {"__cc__.initPluSetting('192.168.1.20')", "false"},
      {"__cc__.saveFile('x', 'a.txt', true)", "false"},
      {"__cc__.getUsbPort()", "no call initDll"},
      {"__cc__.getConfig('k', 'setting.ini')", "no call initDll"},
      {"typeof __cc__.posLog", "undefined"},
      {"__cc__.getCpuID().length", "35"},
  };
  for (const auto& [expression, answer] : cases) EXPECT_EQ(eval(expression), answer) << expression;
}

TEST_F(DeskScriptTest, InitDllThrowsItsNameUntilTheLibraryIsThere) {
  const std::string library = folder_.file("libnative.so");
  fs::rename(library, library + ".away");
  startRemote();
  EXPECT_EQ(eval("__cc__.initDll()"), "throw|initDll");
  EXPECT_EQ(eval("__cc__.initDll()"), "throw|initDll");
  EXPECT_EQ(eval("__cc__.getUsbPort()"), "no call initDll");
  fs::rename(library + ".away", library);
  EXPECT_EQ(eval("__cc__.initDll()"), "true");
  EXPECT_EQ(eval("__cc__.initDll()"), "true");
  EXPECT_EQ(eval("__cc__.djSendPluToScale()"), "-1");  // bound now: no Aclas set-up yet
}

TEST_F(DeskScriptTest, FilesAndSettings) {
  startRemote();
  ASSERT_EQ(eval("__cc__.initDll()"), "true");
  // The append flag is the boolean true only: 1 overwrites.
  EXPECT_EQ(eval("__cc__.saveFile('abc', 'out.txt', true)"), "true");
  EXPECT_EQ(eval("__cc__.saveFile('def', 'out.txt', 1)"), "true");
  EXPECT_EQ(readFile(folder_.file("out.txt")), "def");
  EXPECT_EQ(eval("__cc__.saveFile('ghi', 'out.txt', true)"), "true");
  EXPECT_EQ(readFile(folder_.file("out.txt")), "defghi");
  EXPECT_EQ(eval("__cc__.saveFile('x', 5, false)"), "false");  // no file name
  EXPECT_EQ(eval("__cc__.saveFile(5, 'out.txt', false)"), "false");
  EXPECT_EQ(readFile(folder_.file("out.txt")), "defghi");
  // A Chinese value written by setConfig reads back unchanged.
  EXPECT_EQ(eval("__cc__.setConfig('shopName', '岚木超市（一店）', 'setting.ini')"), "undefined");
  EXPECT_EQ(eval("__cc__.getConfig('shopName', 'setting.ini')"), "岚木超市（一店）");
}

// saveFile never turns page text into a program: the programs and libraries of the
// installation stay as they were (the web process keeps its loaded library), and a file
// it writes has no execute bit.
TEST_F(DeskScriptTest, SaveFileLeavesProgramsAndLibrariesAlone) {
  startRemote();
  ASSERT_EQ(eval("__cc__.initDll()"), "true");
  struct stat st {};
  for (const char* name : {"lmtill", "libnative.so", "webext/liblmshellext.so", "update"}) {
    const std::string path = folder_.file(name);
    const std::string before = readFile(path);
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << name;
    const mode_t mode = st.st_mode;
    for (const char* append : {"false", "true"})
      EXPECT_EQ(eval("__cc__.saveFile('id > /tmp/x', '" + std::string(name) + "', " + append + ")"), "false") << name;
    EXPECT_TRUE(readFile(path) == before) << name;
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode, mode) << name;
  }
  EXPECT_EQ(eval("__cc__.encodeData('abc', 'key') !== ''"), "true");  // the library still answers
  EXPECT_EQ(eval("__cc__.saveFile('id > /tmp/x', 'page.sh', false)"), "true");
  EXPECT_EQ(eval("__cc__.saveFile('more', 'page2.sh', true)"), "true");
  for (const char* name : {"page.sh", "page2.sh"}) {
    ASSERT_EQ(::stat(folder_.file(name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0111, 0u) << name;
  }
}

// A page never writes what the suite reads itself: every name, replaced and appended
// through saveFile and set through setConfig, stays byte for byte, and the updater run
// afterwards installs nothing and starts the old cashier. A text file with an execute
// bit is data: saveFile writes it (clearing the bits) and setConfig writes a 0755
// setting.ini.
class DeskPageWriteTest : public PageWriteTest<DeskTest> {};

TEST_F(DeskPageWriteTest, PageWritesLeaveTheSuitesOwnFilesAlone) {
  plantSuiteFiles("pctmp");
  writeFile(folder_.file("fat.txt"), "copied from a stick");
  ::chmod(folder_.file("fat.txt").c_str(), 0755);
  ::chmod(folder_.file("setting.ini").c_str(), 0755);
  Process& desk = startRemote();
  ASSERT_EQ(eval("__cc__.initDll()"), "true");
  const std::vector<std::string> names = guardedNames("pctmp");
  const auto before = states(names);
  ASSERT_NE(eval("window.manifest = '" + hostileManifest() + "'"), "(no answer)");
  for (const std::string& name : names) {
    const std::string content = name == "update_new.xml" || name == "latest.xml" ? "manifest" : "'page text'";
    if (name != "setting.ini") {
      EXPECT_EQ(eval("__cc__.setConfig('k', manifest, '" + name + "')"), "undefined") << name;
    }
    EXPECT_EQ(eval("__cc__.saveFile(" + content + ", '" + name + "', true)"), "false") << name;
    EXPECT_EQ(eval("__cc__.saveFile(" + content + ", '" + name + "', false)"), "false") << name;
  }
  expectUnchanged(before);

  // Data with an execute bit is written.
  EXPECT_EQ(eval("__cc__.saveFile('new text', 'fat.txt', false)"), "true");
  EXPECT_EQ(readFile(folder_.file("fat.txt")), "new text");
  struct stat st {};
  ASSERT_EQ(::stat(folder_.file("fat.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(eval("__cc__.setConfig('shop', '一店', 'setting.ini')"), "undefined");
  EXPECT_EQ(eval("__cc__.getConfig('shop', 'setting.ini')"), "一店");

  desk.kill(SIGTERM);
  EXPECT_NE(desk.wait(10s), -1);
  expectUpdaterStartsTheOldCashier();
}

TEST_F(DeskScriptTest, PluRoundTripThroughTheStandInLibraries) {
  startRemote();
  ASSERT_EQ(eval("__cc__.initDll()"), "true");
  EXPECT_EQ(eval("__cc__.initPluSetting('192.168.1.20', 7)"), "false");  // the type must be a string
  EXPECT_FALSE(fileExists(folder_.file("dhip.ini")));
  EXPECT_EQ(eval("__cc__.initPluSetting('192.168.1.20', '7')"), "true");
  EXPECT_EQ(readFile(folder_.file("dhip.ini")), "192.168.1.20\t7");
  EXPECT_EQ(eval("__cc__.savePluInfo('苹果\\n香蕉 12.50\\n')"), "true");
  EXPECT_EQ(readFile(folder_.file("weightGoods.PLU")), "\xc6\xbb\xb9\xfb\r\n\xcf\xe3\xbd\xb6 12.50\r\n");
  // The stand-ins reach no scale.
  EXPECT_EQ(eval("__cc__.sendPluToScale()"), "false");
  EXPECT_NE(readFile(folder_.file("Return.txt")).find("192.168.1.20"), std::string::npos);
  EXPECT_EQ(eval("__cc__.djAclasInit('192.168.1.20')"), "false");
  EXPECT_EQ(eval("__cc__.djSendPluToScale()"), "6");
  EXPECT_EQ(eval("__cc__.djClose()"), "true");
  EXPECT_EQ(eval("__cc__.djSendPluToScale()"), "-1");
  EXPECT_EQ(eval("__cc__.tldSendPluToScale('T1', 'missing.xml')"), "false");
  EXPECT_NE(readFile(folder_.file("TaskResult.xml")).find("task file missing"), std::string::npos);
  EXPECT_EQ(eval("__cc__.tldSendPluToScale(1, 'missing.xml')"), "false");
}

// The machine's non-loopback interfaces in index order with their addresses as the page
// writes them.
std::vector<std::pair<std::string, std::string>> interfaces() {
  std::vector<std::pair<std::string, std::string>> out;
  struct if_nameindex* list = ::if_nameindex();
  for (struct if_nameindex* i = list; i && i->if_index; ++i) {
    std::string type = readFile("/sys/class/net/" + std::string(i->if_name) + "/type");
    std::string address = readFile("/sys/class/net/" + std::string(i->if_name) + "/address");
    if (type.rfind("772", 0) == 0) continue;  // loopback
    address = address.substr(0, address.find('\n'));
    for (char& ch : address)
      if (ch == ':') ch = '-';
    out.emplace_back(i->if_name, address);
  }
  if_freenameindex(list);
  return out;
}

// Every interface wireless on a fake sysfs tree: all addresses run together; then the
// last one a PCI Ethernet adapter: its address alone.
TEST_F(DeskScriptTest, MacAddressByTheBackOfficeRule) {
  auto real = interfaces();
  if (real.empty()) GTEST_SKIP() << "no network interface besides loopback";
  TempDir sysfs("desk-sysfs");
  std::string joined;
  for (const auto& [name, address] : real) {
    fs::create_directories(sysfs / ("class/net/" + name + "/wireless"));
    joined += address;
  }
  env_["LM_SYSFS_ROOT"] = sysfs.path();
  startRemote();
  EXPECT_EQ(eval("__cc__.getMacAddr()"), joined);

  const std::string last = real.back().first;
  fs::remove_all(sysfs / ("class/net/" + last + "/wireless"));
  fs::create_directories(sysfs / "bus/pci/drivers/e1000e");
  fs::create_directories(sysfs / "devices/nic");
  fs::create_directory_symlink(sysfs / "bus/pci", sysfs / "devices/nic/subsystem");
  fs::create_directory_symlink(sysfs / "bus/pci/drivers/e1000e", sysfs / "devices/nic/driver");
  fs::create_directory_symlink(sysfs / "devices/nic", sysfs / ("class/net/" + last + "/device"));
  if (readFile("/sys/class/net/" + last + "/type").rfind("1\n", 0) == 0) {
    EXPECT_EQ(eval("__cc__.getMacAddr()"), real.back().second);
  }
}

}  // namespace
}  // namespace lm::test
