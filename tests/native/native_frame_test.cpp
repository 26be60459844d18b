// Frame, settings and machine facts through the loaded library.
#include <dirent.h>
#include <stdio.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <set>

#include "native_harness.h"

using namespace harness;

namespace {

using SetConfig = int (*)(const char*, const char*, const char*);
using GetConfig = const char* (*)(const char*, const char*);

// The names the library may export. A name found outside this set fails the test, while a name
// listed here but absent from the library does not.
const std::set<std::string> kAllExports = {
    "checkDoubleMonitor", "closeHandle",   "createFile",     "customerScreen", "decodeData",
    "djAclasInit",        "djClose",       "djGetWeight",    "djSendPluToScale", "encodeData",
    "enumPrinterNames",   "externalExcute", "freeStr",       "getConfig",      "getCpuVID",
    "getDiskSize",        "getMemorySize", "getUsbPort",     "initPluSetting", "posLog",
    "printerPrint",       "rawPrint",      "saveFile",       "savePluInfo",    "scaleClear",
    "scaleDaHua",         "sendPluToScale", "setConfig",     "terminProgram",  "tldSendPluToScale",
    "writeFile"};
// The names that must be present, each looked up with dlsym. They are a subset of kAllExports.
const char* const kFrameExports[] = {"checkDoubleMonitor", "closeHandle", "createFile",  "decodeData",
                                     "encodeData",         "externalExcute", "freeStr",   "getConfig",
                                     "getCpuVID",          "getDiskSize", "getMemorySize", "getUsbPort",
                                     "posLog",             "setConfig",   "terminProgram", "writeFile"};

// The set makes two listings comparable whatever order readdir returns. It includes "." and "..",
// and a folder that cannot be opened gives an empty set.
std::set<std::string> listFolder(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

}  // namespace

TEST(NativeFrame, ExportsOnlyPlainFunctionsOfTheTable) {
  for (const char* name : kFrameExports) EXPECT_NE(dlsym(library(), name), nullptr) << name;
  // nm lists the dynamic symbols as they are stored, so a C++ function exported by accident shows
  // up under its mangled name and fails the lookup below.
  FILE* nm = popen(("nm -D --defined-only '" + folder() + "libnative.so'").c_str(), "r");
  ASSERT_NE(nm, nullptr);
  char line[512];
  int count = 0;
  while (fgets(line, sizeof line, nm)) {
    char type = 0;
    char name[400];
    unsigned long long addr = 0;
    if (sscanf(line, "%llx %c %399s", &addr, &type, name) != 3) continue;
    ++count;
    EXPECT_TRUE(kAllExports.count(name)) << "unexpected export " << name;
  }
  EXPECT_EQ(pclose(nm), 0);
  // 16 is the number of names in kFrameExports. Without this bound, output that did not parse
  // would pass with no name checked.
  EXPECT_GE(count, 16);
}

TEST(NativeFrame, SettingsRoundTrip) {
  auto setConfig = fn<SetConfig>("setConfig");
  auto getConfig = fn<GetConfig>("getConfig");
  const std::string ini = folder() + "setting.ini";
  EXPECT_STREQ(getConfig("token", "setting.ini"), "");  // no file
  EXPECT_FALSE(exists(ini));
  // setConfig reports success with a non-zero value and refusal with 0. The file did not exist, so
  // this call also creates it together with its section header.
  EXPECT_NE(setConfig("token", "abc", "setting.ini"), 0);
  EXPECT_EQ(readFile(ini), "[LocalInfo]\r\ntoken=abc\r\n");
  // Keys match without regard to case: this replaces the value of token, as the read below shows.
  EXPECT_NE(setConfig("TOKEN", "新值 1", "setting.ini"), 0);
  EXPECT_NE(setConfig("empty", "", "setting.ini"), 0);
  EXPECT_STREQ(getConfig("token", "setting.ini"), "新值 1");
  EXPECT_STREQ(getConfig("empty", "setting.ini"), "");
  EXPECT_STREQ(getConfig("missing", "setting.ini"), "");
  // Programs and libraries of the installation are no settings files.
  const std::string library = readFile(folder() + "libnative.so");
  EXPECT_EQ(setConfig("k", "v", "libnative.so"), 0);
  EXPECT_EQ(readFile(folder() + "libnative.so"), library);

  // The buffer belongs to the library and holds the latest result.
  const char* first = getConfig("token", "setting.ini");
  // The copy must be taken before the next getConfig call, which overwrites the buffer that first
  // points to.
  std::string copy = first;
  const char* second = getConfig("empty", "setting.ini");
  EXPECT_EQ(first, second);
  EXPECT_STREQ(first, "");
  EXPECT_EQ(copy, "新值 1");

  // Values are cut to 999 bytes, a UTF-8 character that the cut would split is left out
  // whole, and nothing else is given up.
  std::string chinese = "a";
  for (int i = 0; i < 400; ++i) chinese += "中";
  std::string gbk;  // "啊" in GBK: both bytes in 0x80-0xBF
  for (int i = 0; i < 600; ++i) gbk += "\xB0\xA1";
  // In chinese, one byte and then 3-byte characters, 332 characters end at 1 + 996 = 997 and the
  // next would end at 1000, past the limit, so 997 remain. With "ab" in front the same 332 end
  // exactly at 999. The lone 0x80 bytes and the GBK text form no UTF-8 character at the cut, so
  // they keep all 999 bytes.
  struct Cut {
    std::string value;
    std::size_t expected;
  } cuts[] = {
      {std::string(1200, 'v'), 999},
      {chinese, 997},
      {"ab" + chinese, 999},  // a character starts right at the cut
      {std::string(1200, '\x80'), 999},
      {gbk, 999},
      {std::string(997, 'x') + "\xF0\x9F\x98\x80", 997},  // 4-byte character across the cut
  };
  for (const auto& c : cuts) {
    EXPECT_NE(setConfig("long", c.value.c_str(), "setting.ini"), 0);
    std::string got = getConfig("long", "setting.ini");
    // The comparison is made outside the macro's own printing, so a failure reports the two
    // lengths instead of about a thousand raw bytes.
    EXPECT_TRUE(got == c.value.substr(0, c.expected)) << got.size() << " bytes, expected " << c.expected;
  }

  // Subfolders of the program folder are accepted.
  ASSERT_EQ(run("mkdir -p '" + folder() + "config'"), 0);
  // Written with a backslash and read back with a slash, the name must lead to the same file.
  EXPECT_NE(setConfig("shop", "1", "config\\shop.ini"), 0);
  EXPECT_STREQ(getConfig("shop", "config/shop.ini"), "1");
}

// setConfig writes any ini file, a setting.ini with an execute bit (copied from FAT
// media) included, but no file the suite reads itself: a value shaped like a manifest
// never becomes one.
TEST(NativeFrame, SettingsNeverBecomeTheSuitesOwnFiles) {
  auto setConfig = fn<SetConfig>("setConfig");
  writeFile(folder() + "setting.ini", "[LocalInfo]\r\nposid=7\r\n");
  ASSERT_EQ(run("chmod 0755 '" + folder() + "setting.ini'"), 0);
  EXPECT_NE(setConfig("shop", "1", "setting.ini"), 0);
  // The new key is added at the end of the section, and the existing posid line stays as it was.
  EXPECT_EQ(readFile(folder() + "setting.ini"), "[LocalInfo]\r\nposid=7\r\nshop=1\r\n");
  writeFile(folder() + "update.xml", "<release version=\"1\"/>");
  const char* manifest = "<release version=\"99.0.0.0\" type=\"1\"><url>http://127.0.0.1:1/</url></release>";
  // The list mixes files that exist at this point, such as update.xml and libnative.so, with names
  // that do not. The harness creates tmp/IndexedDB, so a missing folder cannot be the reason for
  // that refusal.
  for (const char* name : {"update.xml", "update_new.xml", "update_swap.xml", "skin", "webext/x.ini",
                           "tmp/IndexedDB/x.ini", "CrashDumpFile.dmp", "lmtill__newverison", "libnative.so"}) {
    const std::string path = folder() + name;
    const bool existed = exists(path);
    const std::string before = existed ? readFile(path) : "";
    EXPECT_EQ(setConfig("k", manifest, name), 0) << name;
    // A refused name must neither appear nor vanish, and a file that was there must keep its
    // bytes.
    EXPECT_EQ(exists(path), existed) << name;
    EXPECT_EQ(existed ? readFile(path) : "", before) << name;
  }
  ::remove((folder() + "update.xml").c_str());
}

TEST(NativeFrame, RefusedIniNamesTouchNothing) {
  auto setConfig = fn<SetConfig>("setConfig");
  auto getConfig = fn<GetConfig>("getConfig");
  // The file outside the folder really exists and holds the key k, so an empty answer for its path
  // means the name was refused, not that there was nothing to read.
  writeFile("/tmp/native_refused.ini", "[LocalInfo]\r\nk=outside\r\n");
  // Folder and name together make 260 bytes, which is one too many; the shortened name at the end
  // makes 259 and is accepted.
  const std::string longName(260 - folder().size(), 'n');
  const std::string names[] = {"..\\other.ini",           "../other.ini", "C:\\other.ini",
                               "c:other.ini",             "\\other.ini",  "/tmp/native_refused.ini",
                               "sub/../../other.ini",     longName,       ""};
  // Comparing the whole folder before and after also catches a file created under an unexpected
  // name, such as one with a backslash in it.
  auto before = listFolder(folder());
  for (const auto& name : names) {
    EXPECT_EQ(setConfig("k", "v", name.c_str()), 0) << name;
    EXPECT_STREQ(getConfig("k", name.c_str()), "") << name;
  }
  EXPECT_EQ(setConfig("k", "v", nullptr), 0);
  EXPECT_EQ(listFolder(folder()), before);
  EXPECT_EQ(readFile("/tmp/native_refused.ini"), "[LocalInfo]\r\nk=outside\r\n");
  remove("/tmp/native_refused.ini");
  // One byte shorter fits.
  EXPECT_NE(setConfig("k", "v", longName.substr(1).c_str()), 0);
  remove((folder() + longName.substr(1)).c_str());
}

TEST(NativeFrame, MachineFacts) {
  utsname u{};
  ASSERT_EQ(uname(&u), 0);
  const char* cpu = fn<const char* (*)()>("getCpuVID")();
  // On other machine types the text is not checked here.
  if (std::string(u.machine) == "x86_64") {
    EXPECT_STREQ(cpu, "AMD_X8664");
  }

  struct sysinfo si {};
  ASSERT_EQ(sysinfo(&si), 0);
  // totalram counts units of mem_unit bytes, so the product is formed in 64 bits before it is
  // divided down to whole MiB.
  EXPECT_EQ(fn<int (*)()>("getMemorySize")(),
            static_cast<int>(static_cast<unsigned long long>(si.totalram) * si.mem_unit / 1048576));

  int disk = fn<int (*)()>("getDiskSize")();
  EXPECT_GE(disk, 0);
  // When the root file system is on a block device it is part of the sum.
  std::string mounts = readFile("/proc/self/mounts");
  if (mounts.find("/dev/") != std::string::npos && mounts.find(" / ") != std::string::npos) {
    // The first " / " is taken as the mount point of the root file system. Its line begins after
    // the preceding line feed, or at 0 when it is the first line, and the source device is the
    // text at that start.
    size_t at = mounts.find(" / ");
    size_t lineStart = mounts.rfind('\n', at);
    lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
    if (mounts.compare(lineStart, 5, "/dev/") == 0) {
      struct statvfs fs {};
      ASSERT_EQ(statvfs("/", &fs), 0);
      // One GiB is allowed for rounding, and the sum may be larger because other disks count too.
      EXPECT_GE(disk, static_cast<int>(static_cast<double>(fs.f_blocks) * fs.f_frsize / 1073741824.0) - 1);
    }
  }
}

TEST(NativeFrame, OneMonitorIsNoSecondMonitor) {
  // Holds only where the tests run with at most one monitor. The repeated calls check that the
  // answer does not change from one call to the next.
  auto check = fn<bool (*)()>("checkDoubleMonitor");
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(check());
}

// Passes by not crashing. take() relies on this, since it hands a null result on to freeStr.
TEST(NativeFrame, FreeStrAcceptsNull) { fn<void (*)(char*)>("freeStr")(nullptr); }
