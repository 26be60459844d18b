/*
 * Feeds manifest texts to parseManifestText and compares the UpdateInfo that comes back, then
 * repeats the round trip through writeTextFile and getLocalInfo. Those two take a bare file name
 * and resolve it against the program folder, so the file tests carry the process id in the name to
 * keep parallel runs apart, and unlink the file at the end. Several tests preset version to
 * "stale", which shows that a call clears old values even when it fails.
 */
#include "update/manifest.h"

#include <chrono>
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/program_folder.h"
#include "update_test_support.h"

using namespace lm::update;

TEST(Manifest, ReadsEveryNode) {
  UpdateInfo info;
  ASSERT_TRUE(parseManifestText(info, R"(<?xml version="1.0" encoding="UTF-8"?>
<anything type="2" version="1.0.1.0">
  <!-- comment -->
  <updatelist>
    <skipped path="x" name="y" md5="z" size="1"/>
    <item path="sub\" name="a.dll" md5="ABC" size="12abc"/>
    <other path="" name="b.txt" md5="def" size="-1"/>
  </updatelist>
  <solveProblems><![CDATA[fixed <things>\r\n]]></solveProblems>
  <updateFunctions><!-- only a comment --></updateFunctions>
  <updateReassons>原因一\r\n原因二</updateReassons>
  <updateexe path="u/" name="update"/>
  <mainexe path="bin/" name="lmtill" md5="ignored" size="9"/>
  <url>https://h/files/</url>
</anything>)"));
  EXPECT_EQ(info.type, 2);
  EXPECT_EQ(info.version, "1.0.1.0");
  EXPECT_EQ(info.url, "https://h/files/");
  EXPECT_EQ(info.mainexe.path, "bin/");
  EXPECT_EQ(info.mainexe.name, "lmtill");
  // The text does give mainexe an md5 and a size; both are left unread.
  EXPECT_EQ(info.mainexe.md5, "");
  EXPECT_EQ(info.mainexe.size, 0);
  EXPECT_EQ(info.updateexe.name, "update");
  // Inside the raw literal \r\n is four plain characters, and the parser passes them on undecoded.
  EXPECT_EQ(info.updateReassons, "原因一\\r\\n原因二");
  EXPECT_EQ(info.updateFunctions, "");
  EXPECT_EQ(info.solveProblems, "fixed <things>\\r\\n");
  // The list begins at the first item element: "skipped" stands before it and is dropped, while
  // "other" follows it and counts despite its name.
  ASSERT_EQ(info.items.size(), 2u);
  EXPECT_EQ(info.items[0].path, "sub\\");
  EXPECT_EQ(info.items[0].size, 12);
  EXPECT_EQ(info.items[1].name, "b.txt");
  EXPECT_EQ(info.items[1].size, -1);
  // A size of -1 enters the total as an unsigned 32-bit value, 4294967295, although the item
  // itself keeps -1.
  EXPECT_DOUBLE_EQ(info.totalSize, 12.0 + 4294967295.0);
}

TEST(Manifest, SizesAndTotals) {
  // Digits are read up to the first other character, after an optional blank and sign; no digits
  // give 0. 3000000000 does not fit int32_t and stops at 2147483647 instead of wrapping.
  struct Case {
    const char* size;
    int32_t expected;
  } cases[] = {{"12abc", 12}, {"abc", 0}, {"-1", -1}, {"3000000000", 2147483647}, {" +7", 7}};
  for (const Case& c : cases) {
    UpdateInfo info;
    ASSERT_TRUE(parseManifestText(info, std::string("<r><updatelist><item size=\"") + c.size + "\"/></updatelist></r>"));
    ASSERT_EQ(info.items.size(), 1u);
    EXPECT_EQ(info.items[0].size, c.expected) << c.size;
  }
  UpdateInfo info;
  // Each size fits int32_t, but the sum of three does not, so a 32-bit total would overflow here.
  std::string big = "<item size=\"2000000000\"/>";
  ASSERT_TRUE(parseManifestText(info, "<r><updatelist>" + big + big + big + "</updatelist></r>"));
  EXPECT_DOUBLE_EQ(info.totalSize, 6000000000.0);
}

TEST(Manifest, MissingNodesReadEmpty) {
  for (const char* text : {"<r/>", "<r type=\"x\"><url/><mainexe/><updatelist/></r>", "<r><updatelist><x/></updatelist></r>"}) {
    UpdateInfo info;
    info.version = "stale";
    ASSERT_TRUE(parseManifestText(info, text)) << text;
    EXPECT_EQ(info.version, "");
    EXPECT_EQ(info.type, 0);
    EXPECT_EQ(info.url, "");
    EXPECT_TRUE(info.items.empty());
    EXPECT_EQ(info.totalSize, 0);
  }
  UpdateInfo info;
  info.version = "stale";
  EXPECT_FALSE(parseManifestText(info, "<r><unclosed></r>"));
  EXPECT_EQ(info.version, "");
  EXPECT_FALSE(parseManifestText(info, ""));
}

TEST(Manifest, FilesInTheProgramFolder) {
  std::string name = "manifest_test_" + std::to_string(::getpid()) + ".xml";
  std::string path = lm::programFolder() + name;
  UpdateInfo info;
  info.version = "stale";
  EXPECT_FALSE(getLocalInfo(info, name));
  EXPECT_EQ(info.version, "");
  ASSERT_TRUE(writeTextFile("<r version=\"3\">\r\n</r>", name));
  // The carriage return must survive, so the text is written byte for byte.
  EXPECT_EQ(updtest::readFile(path), "<r version=\"3\">\r\n</r>");
  EXPECT_TRUE(getLocalInfo(info, name));
  EXPECT_EQ(info.version, "3");
  updtest::writeFile(path, "<r version=\"4\"");
  EXPECT_FALSE(getLocalInfo(info, name));
  EXPECT_EQ(info.version, "");
  ::unlink(path.c_str());
  // Writing into a folder that does not exist fails.
  EXPECT_FALSE(writeTextFile("x", "no-such-folder/" + name));
}

// Texts that once crashed, over-read or stalled the reader: each fails or reads at once.
TEST(Manifest, HostileTexts) {
  std::string deep;
  for (int i = 0; i < 50000; ++i) deep += "<a>";
  for (int i = 0; i < 50000; ++i) deep += "</a>";
  // With 90000 distinct names, a duplicate check that compares every pair needs about 4 billion
  // comparisons. The version comes last, so it is found only if all the others were read.
  std::string attributes = "<r";
  for (int i = 0; i < 90000; ++i) attributes += " a" + std::to_string(i) + "=\"1\"";
  attributes += " version=\"7\"/>";
  // The blanks alone fill kMaxManifestBytes, so the tags push the text over the limit.
  std::string oversized = "<r version=\"7\">" + std::string(kMaxManifestBytes, ' ') + "</r>";
  // "seven bytes" is a three-byte UTF-8 mark, "<r>" and 0xC9, which opens a two-byte character
  // whose second byte never comes.
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    std::string version;
  } cases[] = {
      {"deep", deep, true, ""},
      {"seven bytes", "\xEF\xBB\xBF<r>\xC9", false, ""},
      {"attributes", attributes, true, "7"},
      {"oversized", oversized, false, ""},
      {"no element", "<?xml version=\"1.0\"?><!-- x -->", false, ""},
  };
  for (const Case& c : cases) {
    auto t0 = std::chrono::steady_clock::now();
    UpdateInfo info;
    EXPECT_EQ(parseManifestText(info, c.text), c.ok) << c.name;
    EXPECT_EQ(info.version, c.version) << c.name;
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 1.0) << c.name;
  }
}

TEST(Manifest, ElementTextIsTheFirstChildOnly) {
  UpdateInfo info;
  ASSERT_TRUE(parseManifestText(info, "<r><url><!-- c -->x</url><updateReassons><?pi?>y</updateReassons>"
                                      "<solveProblems>z<b/>w</solveProblems><?url h?></r>"));
  // The comment is the first child of url, so the x after it is not read; the processing
  // instruction named url at the end supplies nothing either.
  EXPECT_EQ(info.url, "");
  EXPECT_EQ(info.updateReassons, "");
  EXPECT_EQ(info.solveProblems, "z");
}

TEST(Manifest, StoredFilesAreBoundedAndReplacedWhole) {
  std::string name = "manifest_bound_" + std::to_string(::getpid()) + ".xml";
  std::string path = lm::programFolder() + name;
  updtest::writeFile(path, "<r version=\"5\">" + std::string(kMaxManifestBytes, ' ') + "</r>");
  UpdateInfo info;
  EXPECT_FALSE(getLocalInfo(info, name));
  // The new text is much shorter than the file it replaces. If the old tail stayed behind, the
  // file would still be over the limit and the next read would fail.
  ASSERT_TRUE(writeTextFile("<r version=\"6\"/>", name));
  EXPECT_TRUE(getLocalInfo(info, name));
  EXPECT_EQ(info.version, "6");
  ::unlink(path.c_str());
}
