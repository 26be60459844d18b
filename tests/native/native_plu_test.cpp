// PLU downloads through the exports: the files written into the program folder, and the
// stand-in scale libraries' results as the exports report them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "device_test_support.h"
#include "native_harness.h"

using harness::folder;
using devices::OutputCapture;
using harness::readFile;

namespace {

using InitFn = bool (*)(const char*, const char*);
using TextFn = bool (*)(const char*);
using BoolFn = bool (*)();
using IntFn = int (*)();
using VoidFn = void (*)();
using TaskFn = bool (*)(const char*, const char*);
using SaveFileFn = bool (*)(const char*, const char*, bool);

// The wrappers below look their export up by name on each call. reinterpret_cast checks nothing,
// so the function type used here has to match the export's real signature.
bool initPluSetting(const char* ip, const char* type) { return harness::fn<InitFn>("initPluSetting")(ip, type); }
bool savePluInfo(const char* text) { return harness::fn<TextFn>("savePluInfo")(text); }
bool saveFile(const char* text, const char* name, bool append) {
  return harness::fn<SaveFileFn>("saveFile")(text, name, append);
}
bool aclasInit(const char* ip) { return harness::fn<TextFn>("djAclasInit")(ip); }
int aclasSend() { return harness::fn<IntFn>("djSendPluToScale")(); }
void aclasClose() { harness::fn<VoidFn>("djClose")(); }
bool mtSend(const char* id, const char* file) { return harness::fn<TaskFn>("tldSendPluToScale")(id, file); }

// The kernel lists the path of each file mapped into this process in /proc/self/maps, so finding
// the path there means the library is loaded now. The entry goes away once the last dlopen
// reference is closed, which is how the tests see an unload.
bool isMapped(const std::string& path) { return readFile("/proc/self/maps").find(path) != std::string::npos; }

// A name that does not exist is fine: the result of unlink is ignored, so tests can call this to
// get a known empty start.
void removeFiles(std::initializer_list<const char*> names) {
  for (const char* n : names) unlink((folder() + n).c_str());
}

// Moves a stand-in library out of the program folder for the life of this object.
class LibraryAway {
 public:
  // With the file renamed to "<name>.away", loading the library by its usual path finds nothing
  // until the object is destroyed.
  explicit LibraryAway(const char* name) : path_(folder() + name) { rename(path_.c_str(), (path_ + ".away").c_str()); }
  ~LibraryAway() { rename((path_ + ".away").c_str(), path_.c_str()); }

 private:
  std::string path_;
};

}  // namespace

TEST(PluFiles, InitPluSettingWritesThreeOneLineFiles) {
  EXPECT_TRUE(initPluSetting("192.168.1.20", "7"));
  // Address and type are joined by one tab, and no line end follows.
  EXPECT_EQ(readFile(folder() + "dhip.ini"), "192.168.1.20\t7");
  EXPECT_EQ(readFile(folder() + "dhpluversion.ini"), "PLU_VERSION\t7");
  EXPECT_EQ(readFile(folder() + "dhplupathname.ini"), "_PLU_PATH_\t" + folder() + "weightGoods.PLU");
  // Written again: replaced, not appended.
  EXPECT_TRUE(initPluSetting("10.0.0.5", "12"));
  // The second address is shorter than the first, so leftover text of the old line would show here
  // as well as an append would.
  EXPECT_EQ(readFile(folder() + "dhip.ini"), "10.0.0.5\t12");
}

TEST(PluFiles, SavePluInfoStoresGbkWithCrLf) {
  EXPECT_TRUE(savePluInfo("苹果\n香蕉 12.50\n"));
  // The UTF-8 input comes out as GBK, two bytes for each Chinese character (苹果 is C6 BB B9 FB),
  // and each "\n" becomes "\r\n".
  EXPECT_EQ(readFile(folder() + "weightGoods.PLU"), "\xc6\xbb\xb9\xfb\r\n\xcf\xe3\xbd\xb6 12.50\r\n");
  // Text without a final line end gets none added, and the longer earlier text is gone completely.
  EXPECT_TRUE(savePluInfo("1"));
  EXPECT_EQ(readFile(folder() + "weightGoods.PLU"), "1");
  EXPECT_FALSE(savePluInfo(nullptr));
}

TEST(PluFiles, SaveFileReplacesAppendsAndStaysInProgramFolder) {
  // The two "sub" rows need this folder, because saveFile creates no folders itself: the
  // "missing/x.txt" row is refused. The assertion also requires that "sub" is not there yet.
  ASSERT_EQ(mkdir((folder() + "sub").c_str(), 0755), 0);
  const struct {
    const char* text;
    std::string name;
    bool append;
    bool ok;
    const char* content;  // of the file afterwards (null: must not exist)
  } cases[] = {
      {"abc\n", "task.txt", false, true, "abc\r\n"},
      {"de", "task.txt", true, true, "abc\r\nde"},
      {"x", "task.txt", false, true, "x"},
      {"n\n", "fresh.txt", true, true, "n\r\n"},
      {"s", "sub/t.txt", false, true, "s"},
      {"s", "sub\\u.txt", false, true, "s"},
      {"", "empty.txt", false, true, ""},
      {"no", "missing/x.txt", false, false, nullptr},
      {"no", "../escape.txt", false, false, nullptr},
      {"no", "sub/../../escape2.txt", true, false, nullptr},
      {"no", "C:\\drive.txt", false, false, nullptr},
      {"no", "\\root.txt", false, false, nullptr},
      {"no", std::string(300, 'n'), false, false, nullptr},
  };
  // The rows run in order and build on each other: task.txt is first "abc\r\n", then "abc\r\nde"
  // after the append, then just "x" after the replacement. Reordering them changes the expected
  // contents.
  for (const auto& c : cases) {
    EXPECT_EQ(saveFile(c.text, c.name.c_str(), c.append), c.ok) << c.name;
    std::string path = folder() + c.name;
    for (char& ch : path)
      if (ch == '\\') ch = '/';
    if (c.content) {
      EXPECT_EQ(readFile(path), c.content) << c.name;
    } else {
      EXPECT_FALSE(harness::exists(path)) << c.name;
    }
  }
  // These two spell out where the climbing names would land: "sub/../../escape2.txt" goes down one
  // level and up two, which is the parent of the program folder.
  EXPECT_FALSE(harness::exists(folder() + "../escape.txt"));
  EXPECT_FALSE(harness::exists(folder() + "../escape2.txt"));
  const std::string absolute = devices::scratchFolder("native_abs") + "abs.txt";
  EXPECT_FALSE(saveFile("no", absolute.c_str(), false));
  EXPECT_FALSE(harness::exists(absolute));
  EXPECT_FALSE(saveFile(nullptr, "null.txt", false));
  EXPECT_FALSE(saveFile("x", nullptr, false));
}

// Code of the installation is never replaced or extended (the loaded library, an
// executable script, an ELF file without execute bits, library names); a saved file is
// never executable; a whole-file save is a rename, so an open reader keeps the old text.
TEST(PluFiles, SaveFileLeavesProgramsAloneAndWritesNoProgram) {
  // A script counts as a program here through its "#!" start and its execute bits; compare
  // stick.txt in the next test, which has the bits but plain text and may be written.
  harness::writeFile(folder() + "lmtill", "#!/bin/sh\necho started\n");
  ASSERT_EQ(chmod((folder() + "lmtill").c_str(), 0755), 0);
  // The literal is split after \x7f because the E of "ELF" is a hex digit and would otherwise be
  // read as part of the escape. Mode 0644 leaves only the content to show that this is a program.
  harness::writeFile(folder() + "noexec.bin", std::string("\x7f" "ELF\x02\x01\x01", 7));
  ASSERT_EQ(chmod((folder() + "noexec.bin").c_str(), 0644), 0);
  ASSERT_EQ(mkdir((folder() + "afolder").c_str(), 0755), 0);
  const std::string library = readFile(folder() + "libnative.so");
  // Guards the comparison at the end: if the library could not be read, an empty text would equal
  // another empty text and prove nothing.
  ASSERT_GT(library.size(), 1000u);
  for (bool append : {false, true}) {
    for (const char* name : {"libnative.so", "lmtill", "noexec.bin", "afolder", "libMTScaleAPI.so", "libx.so.1"}) {
      const std::string path = folder() + name;
      const bool existed = harness::exists(path);
      // A folder has no text to read, so its expected content is the empty string; for a name that
      // does not exist only the existence check below matters.
      const std::string before = existed && name != std::string("afolder") ? readFile(path) : "";
      EXPECT_FALSE(saveFile("id > /tmp/x", name, append)) << name << " append " << append;
      // Covers both kinds of name: existing ones must stay, and a library name that is not there,
      // such as libx.so.1, must not be created.
      EXPECT_EQ(harness::exists(path), existed) << name;
      if (existed) {
        EXPECT_EQ(readFile(path), before) << name;
      }
    }
  }
  EXPECT_EQ(readFile(folder() + "libnative.so"), library);
  struct stat st {};
  ASSERT_EQ(stat((folder() + "lmtill").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  // Data files: mode kept less execute and set-id bits; new files without execute bits.
  harness::writeFile(folder() + "data.txt", "old text");
  // 04664 is set-user-id plus rw-rw-r--. After the save 0664 is expected: the set-id bit is
  // dropped while the group's write permission stays.
  ASSERT_EQ(chmod((folder() + "data.txt").c_str(), 04664), 0);
  // Opened before the save, so this descriptor stays on the old file. Writing in place would make
  // the pread below return the new text; a rename only points the name at another file, and all 8
  // old bytes remain readable.
  const int reader = open((folder() + "data.txt").c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  EXPECT_TRUE(saveFile("new", "data.txt", false));
  char seen[16] = {};
  EXPECT_EQ(pread(reader, seen, sizeof seen, 0), 8);
  EXPECT_EQ(std::string(seen), "old text");
  close(reader);
  EXPECT_EQ(readFile(folder() + "data.txt"), "new");
  ASSERT_EQ(stat((folder() + "data.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0664u);
  EXPECT_TRUE(saveFile("a", "made.txt", true));
  EXPECT_TRUE(saveFile("b", "made2.txt", false));
  // One file was made by an append and one by a whole-file save, since both ways of creating a
  // file must leave the execute bits off.
  for (const char* name : {"made.txt", "made2.txt"}) {
    ASSERT_EQ(stat((folder() + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0u) << name;
  }
}

// Files the suite reads itself are never written for a page, whatever name leads to
// them; a data file with an execute bit (copied from FAT media) is written, the bits cleared.
TEST(PluFiles, SaveFileLeavesTheSuitesOwnFilesAloneAndWritesDataWithAnExecuteBit) {
  harness::writeFile(folder() + "update.xml", "<release version=\"1\"/>");
  // The name next.xml is not itself one of the suite's names; it is refused because of where the
  // link leads. No target is created here, so the refusal cannot depend on update_new.xml
  // existing.
  ASSERT_EQ(symlink("update_new.xml", (folder() + "next.xml").c_str()), 0);
  for (bool append : {false, true}) {
    for (const char* name : {"update.xml", "./update.xml", "update_new.xml", "next.xml", "update_swap.xml",
                             "setting.ini", "skin", "adskin", "webext/x", "tmp/IndexedDB/log.log",
                             "pctmp/cookies.sqlite", "lmtill__newverison", ".update_new.xml.1.0", "CrashDumpFile.dmp"}) {
      const std::string path = folder() + name;
      const bool existed = harness::exists(path);
      const std::string before = existed ? readFile(path) : "";
      EXPECT_FALSE(saveFile("<release version=\"99\"/>", name, append)) << name << " append " << append;
      EXPECT_EQ(harness::exists(path), existed) << name;
      // For a name that was absent, both sides are empty and the existence check above does the
      // work; for update.xml this shows that the old release text is still there.
      EXPECT_EQ(existed ? readFile(path) : "", before) << name;
    }
  }
  unlink((folder() + "update.xml").c_str());
  unlink((folder() + "next.xml").c_str());

  harness::writeFile(folder() + "stick.txt", "from a stick");
  ASSERT_EQ(chmod((folder() + "stick.txt").c_str(), 0755), 0);
  EXPECT_TRUE(saveFile("more", "stick.txt", true));
  EXPECT_EQ(readFile(folder() + "stick.txt"), "from a stickmore");
  struct stat st {};
  ASSERT_EQ(stat((folder() + "stick.txt").c_str(), &st), 0);
  // 0755 without the three execute bits (0111) is 0644.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // The append has just cleared the bits, so they are set again to test the whole-file save on its
  // own.
  ASSERT_EQ(chmod((folder() + "stick.txt").c_str(), 0755), 0);
  EXPECT_TRUE(saveFile("new", "stick.txt", false));
  EXPECT_EQ(readFile(folder() + "stick.txt"), "new");
  ASSERT_EQ(stat((folder() + "stick.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(DaHua, ResultMessagesThroughSendPluToScale) {
  const struct {
    const char* what;
    // Lambdas without captures convert to plain function pointers, which lets each row carry its
    // own set-up. The rows go one check further each time: address, version file, path file, PLU
    // file present, PLU text not empty, and finally the transfer.
    void (*prepare)();
    const char* message;
  } cases[] = {
      {"no settings", [] {}, "dhip.ini为空或者设置错误"},
      {"bad address", [] { initPluSetting("192.168.1.300", "7"); }, "dhip.ini为空或者设置错误"},
      {"no version file",
       [] {
         initPluSetting("192.168.1.20", "7");
         removeFiles({"dhpluversion.ini"});
       },
       "dhpluversion.ini为空或者设置错误"},
      {"no path file",
       [] {
         initPluSetting("192.168.1.20", "7");
         removeFiles({"dhplupathname.ini"});
       },
       "dhplupathname.ini为空或者设置错误"},
      {"no PLU file", [] { initPluSetting("192.168.1.20", "7"); }, "dhplupathname.ini中读取的路径不对, 所指向的Plu文件不存在"},
      {"empty PLU file",
       [] {
         initPluSetting("192.168.1.20", "7");
         savePluInfo("");
       },
       "Plu文本为空或设置错误(如:\tplu源文件内容与plu版本不一致)"},
      {"no scale to send to",
       [] {
         initPluSetting("192.168.1.20", "7");
         savePluInfo("1\t苹果\t12.50\n");
       },
       "通信中存在异常, 具体信息保存在Return.txt中"},
  };
  for (const auto& c : cases) {
    // Each row starts with none of the files, so a message cannot come from what the row before it
    // left behind.
    removeFiles({"dhip.ini", "dhpluversion.ini", "dhplupathname.ini", "weightGoods.PLU", "Return.txt"});
    c.prepare();
    // Started after prepare, so only the output of sendPluToScale is searched for the message.
    OutputCapture capture;
    const bool ok = harness::fn<BoolFn>("sendPluToScale")();
    const std::string err = capture.err();
    EXPECT_FALSE(ok) << c.what;
    // The added "\n" requires the message to end its line, so a longer message that merely begins
    // the same way does not match.
    EXPECT_NE(err.find(std::string(c.message) + "\n"), std::string::npos) << c.what << ": " << err;
  }
  // The last case left the stand-in's report.
  EXPECT_NE(readFile(folder() + "Return.txt").find("192.168.1.20"), std::string::npos);
}

TEST(Aclas, InitCloseInitLoadsTheLibraryAgain) {
  const std::string library = folder() + "libAclasSDK.so";
  EXPECT_EQ(aclasSend(), -1);  // before any set-up
  // An address of 260 characters is refused before the library is loaded, as the next check shows.
  EXPECT_FALSE(aclasInit(std::string(260, '1').c_str()));
  EXPECT_FALSE(isMapped(library));

  ASSERT_TRUE(savePluInfo("1\tapple\n"));
  // The second round shows that a close leaves nothing behind that stops the library from being
  // loaded and set up again.
  for (int round = 0; round < 2; ++round) {
    OutputCapture capture;
    const bool ok = aclasInit("192.168.1.100");
    // The success text is printed although the call returns false: the text reports the set-up of
    // the library, the result whether a scale was reached.
    EXPECT_EQ(capture.out(), "初始化成功\n");
    EXPECT_FALSE(ok) << "the stand-in reaches no scale";
    EXPECT_TRUE(isMapped(library)) << round;
    EXPECT_EQ(aclasSend(), 6) << "checks passed, no scale reached";
    aclasClose();
    EXPECT_FALSE(isMapped(library)) << round;
    EXPECT_EQ(aclasSend(), -1);
  }
  aclasClose();  // a second close does nothing

  {
    OutputCapture quiet;
    aclasInit("not-an-address");
  }
  // Result 3 rather than -1 shows that the set-up with a bad address still left a record for the
  // send to check.
  EXPECT_EQ(aclasSend(), 3);  // bad address
  {
    OutputCapture quiet;
    aclasInit("192.168.1.100");  // again without close: the record is replaced
  }
  removeFiles({"weightGoods.PLU"});
  // The address check comes before the file check, so getting 4 instead of 3 proves that the new
  // address replaced the bad one.
  EXPECT_EQ(aclasSend(), 4);  // PLU file missing
  aclasClose();
  // One close is enough after two set-ups. dlopen counts references, so an extra one kept by the
  // second set-up would leave the library mapped here.
  EXPECT_FALSE(isMapped(library));
}

TEST(Aclas, MissingLibraryFailsUntilItIsThere) {
  {
    LibraryAway away("libAclasSDK.so");
    EXPECT_FALSE(aclasInit("192.168.1.100"));
    // Asked twice, because a failed load must not be remembered as a finished set-up.
    EXPECT_FALSE(aclasInit("192.168.1.100"));
    EXPECT_EQ(aclasSend(), -1);
  }
  {
    // A library without the SDK's functions: nothing is called.
    LibraryAway away("libAclasSDK.so");
    harness::writeFile(folder() + "libAclasSDK.so", readFile(folder() + "libDhScalePluNet.so"));
    OutputCapture capture;
    EXPECT_FALSE(aclasInit("192.168.1.100"));
    EXPECT_EQ(capture.out(), "");
    EXPECT_EQ(aclasSend(), -1);
    aclasClose();
  }
  OutputCapture capture;
  // The same process succeeds now without any reset, so the earlier failures were not kept.
  aclasInit("192.168.1.100");
  EXPECT_EQ(capture.out(), "初始化成功\n");
  aclasClose();
}

TEST(MtTask, RunsTaskFileAndReportsThroughResultFile) {
  const std::string result = folder() + "TaskResult.xml";
  const std::string library = folder() + "libMTScaleAPI.so";
  // An old report would make the checks for a missing result file fail.
  removeFiles({"TaskResult.xml"});
  harness::writeFile(folder() + "task.xml", "<task>plu</task>");
  {
    LibraryAway away("libMTScaleAPI.so");
    EXPECT_FALSE(mtSend("T1", "task.xml"));
    EXPECT_FALSE(mtSend("T1", "task.xml"));
    EXPECT_FALSE(harness::exists(result));
  }
  // Refused names never reach the library.
  EXPECT_FALSE(mtSend("T1", "../task.xml"));
  EXPECT_FALSE(mtSend("T1", "/etc/hostname"));
  // Shows that the names were refused before any load. This holds only while nothing earlier in
  // the process has loaded the library.
  EXPECT_FALSE(isMapped(library));
  EXPECT_FALSE(harness::exists(result));

  // Now it is there: loaded on this call, and its report names the reason.
  EXPECT_FALSE(mtSend("T<1>", "missing.xml"));
  EXPECT_TRUE(isMapped(library));
  // The task id reaches the report with its angle brackets escaped, so an id cannot break the XML.
  EXPECT_NE(readFile(result).find("<TaskId>T&lt;1&gt;</TaskId>"), std::string::npos) << readFile(result);
  EXPECT_NE(readFile(result).find("task file missing"), std::string::npos);
  EXPECT_FALSE(mtSend("T2", "task.xml"));
  // With an existing task file the run gets past the "task file missing" check and stops only at
  // the scale.
  EXPECT_NE(readFile(result).find("no scale contacted"), std::string::npos) << readFile(result);
}
