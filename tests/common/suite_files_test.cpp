// Which names a page write (saveFile, setConfig) leaves alone, on a program folder with
// the suite's own files, links to them and links planted under their names.
#include "common/suite_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/ini_profile.h"
#include "common/program_folder.h"
#include "test_process.h"

namespace {

using lm::suite::PageWriter;
using lm::suite::refusesPageWrite;

void put(const std::string& path, const std::string& content, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << content;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

class SuiteFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"tmp/IndexedDB", "adtmp/AdResource", "pctmp", "webext", "sub", "certs", "config", "data"})
      std::filesystem::create_directories(dir_ / d);
    put(dir_ / "update.xml", "<release version=\"1.0.0.0\"/>");
    put(dir_ / "data.txt", "data");
    put(dir_ / "run.txt", "a text that came from a FAT stick", 0755);
    put(dir_ / "script.txt", "#!/bin/sh\nid\n", 0644);
    put(dir_ / "elf.bin", std::string("\x7f" "ELF\x02\x01\x01", 7), 0644);
    put(dir_ / "certs/ca.pem", "-----BEGIN CERTIFICATE-----");
    lm::writeProfileString(dir_ / "setting.ini", "Update", "CaFile", "certs/ca.pem");
    lm::writeProfileString(dir_ / "setting.ini", "Display", "CaFile", dir_ / "data/display-ca.pem");
    ::chmod((dir_ / "setting.ini").c_str(), 0755);
    ASSERT_EQ(::symlink("update.xml", (dir_ / "manifest-link").c_str()), 0);
    ASSERT_EQ(::symlink("update_new.xml", (dir_ / "dangling").c_str()), 0);  // no such file yet
    ASSERT_EQ(::symlink("..", (dir_ / "sub/up").c_str()), 0);
    ASSERT_EQ(::symlink("tmp", (dir_ / "cache").c_str()), 0);
    ASSERT_EQ(::symlink("data.txt", (dir_ / "update_swap.xml").c_str()), 0);  // planted under a protected name
    ASSERT_EQ(::symlink("../setting.ini", (dir_ / "config/settings-link.ini").c_str()), 0);
    ASSERT_EQ(::link((dir_ / "update.xml").c_str(), (dir_ / "hard").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0644), 0);
  }
  lm::test::TempDir dir_{"suite-files"};
};

TEST_F(SuiteFiles, PageWritesRefuseWhatTheSuiteReadsAndCode) {
  const struct {
    const char* name;
    bool file;      // refused to saveFile
    bool settings;  // refused to setConfig
  } cases[] = {
      // Manifests, journal, staged, backup and temporary files of the updater.
      {"update.xml", true, true},
      {"./update.xml", true, true},
      {"update_new.xml", true, true},
      {"update_swap.xml", true, true},
      {"update.lock", true, true},
      {"data.txt", true, true},  // what the planted update_swap.xml leads to is read as the journal
      {"manifest-link", true, true},
      {"dangling", true, true},
      {"sub/up/update_new.xml", true, true},
      {"sub/./up/sub/up/update.xml", true, true},
      {"hard", true, true},
      {"lmtill__newverison", true, true},
      {"sub/a.bin__del", true, true},
      {".update_new.xml.4242.0", true, true},
      {".setting.ini.17.3", true, true},
      // Settings: setConfig keeps its [LocalInfo] keys, through any name of the file.
      {"setting.ini", true, false},
      {"sub/up/setting.ini", true, false},
      {"config/settings-link.ini", true, false},
      // Archives, the archive font, the web extension, the engines' data, dumps.
      {"skin", true, true},
      {"adskin", true, true},
      {"MSYH.TTF", true, true},
      {"webext", true, true},
      {"webext/liblmshellext.so", true, true},
      {"webext/x.ini", true, true},
      {"tmp/IndexedDB/log.log", true, true},
      {"cache/IndexedDB/x.ini", true, true},
      {"adtmp/AdResource/clip.mp4", true, true},
      {"pctmp/cookies.sqlite", true, true},
      {"CrashDumpFile.dmp", true, true},
      {"VitrineCrashDumpFile.dmp", true, true},
      {"storedeskCrashDumpFile.dmp", true, true},
      {"CrashDumpFile4Update.dmp", true, true},
      // Certificate files the settings name.
      {"certs/ca.pem", true, true},
      {"data/display-ca.pem", true, true},
      // Code: what loads or runs, and what is not a regular file.
      {"script.txt", true, true},
      {"elf.bin", true, true},
      {"libx.so", true, true},
      {"libx.so.1", true, true},
      {"fifo", true, true},
      {"sub", true, true},
      // Files pages write: the scale libraries' files, other ini files, data files; an
      // execute bit alone is no code; other letter cases are other files here.
      {"dhip.ini", false, false},
      {"weightGoods.PLU", false, false},
      {"task.xml", false, false},
      {"shop.ini", false, false},
      {"config/shop.ini", false, false},
      {"notes.txt", false, false},
      {"run.txt", false, false},
      {"tmpfile.txt", false, false},
      {"update.xml.txt", false, false},
      {"UPDATE.XML", false, false},
      {"certs/other.pem", false, false},
      {"sub/x__delta.txt", false, false},
  };
  const std::string folder = dir_.path() + "/";
  for (const auto& c : cases) {
    const std::string path = folder + c.name;
    EXPECT_EQ(refusesPageWrite(path, PageWriter::File, folder), c.file) << c.name;
    EXPECT_EQ(refusesPageWrite(path, PageWriter::Settings, folder), c.settings) << c.name;
  }
}

TEST_F(SuiteFiles, ResolvedPathFollowsEveryLinkAndKeepsMissingParts) {
  const std::string real = lm::suite::resolvedPath(dir_.path());
  EXPECT_EQ(lm::suite::resolvedPath(dir_ / "dangling"), real + "/update_new.xml");
  EXPECT_EQ(lm::suite::resolvedPath(dir_ / "sub/up/cache/new/../x"), real + "/tmp/x");
  EXPECT_EQ(lm::suite::resolvedPath(dir_ / "manifest-link"), real + "/update.xml");
  ASSERT_EQ(::symlink("loop", (dir_ / "loop").c_str()), 0);
  EXPECT_EQ(lm::suite::resolvedPath(dir_ / "loop"), "");
  EXPECT_EQ(lm::suite::resolvedPath("relative/x"), "");
  EXPECT_TRUE(refusesPageWrite(dir_ / "loop", PageWriter::File, dir_.path() + "/"));
}

// Code is what loads or runs; an execute bit alone is not.
TEST_F(SuiteFiles, CodeIsWhatLoadsOrRuns) {
  EXPECT_FALSE(lm::isProgramFile(dir_ / "run.txt"));
  EXPECT_FALSE(lm::isProgramFile(dir_ / "setting.ini"));  // mode 0755
  EXPECT_FALSE(lm::isProgramFile(dir_ / "missing.txt"));
  EXPECT_TRUE(lm::isProgramFile(dir_ / "script.txt"));
  EXPECT_TRUE(lm::isProgramFile(dir_ / "elf.bin"));
  EXPECT_TRUE(lm::isProgramFile(dir_ / "fifo"));
  EXPECT_TRUE(lm::isProgramFile(dir_ / "sub"));
  EXPECT_TRUE(lm::isProgramFile(dir_ / "missing.so.2"));
}

}  // namespace
