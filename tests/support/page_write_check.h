// Page writes (saveFile, setConfig) against the files the suite reads itself, for the
// browser programs' fixtures: the files planted in the program folder, every name a
// hostile page would try, the folder's state byte for byte, and a run of the installed
// updater on the folder afterwards (it must install nothing and start the old cashier).
#pragma once
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "browser_fixture.h"
#include "common/codec.h"

namespace lm::test {

// The stand-in cashier the updater starts: a line in "cashier.log" per start.
inline const std::string kStandInCashier = "#!/bin/sh\necho started >> \"$(dirname \"$0\")/cashier.log\"\n";
// What a hostile release would install in its place.
inline const std::string kPageProgram = "#!/bin/sh\necho page program >> \"$(dirname \"$0\")/cashier.log\"\n";

template <class Base>
class PageWriteTest : public Base {
 protected:
  using Base::folder_;
  using Base::server_;

  // Runs the expression in the remote page; its value as text ("throw|<message>" when it threw).
  std::string eval(const std::string& expression) {
    const std::string tag = "eval" + std::to_string(++this->counter_) + "|";
    this->script("var __r; try { __r = String(" + expression + "); } catch (e) { __r = 'throw|' + e.message; } report('" +
                 tag + "' + __r);");
    std::string r = server_.waitForReport(tag, std::chrono::seconds(10));
    EXPECT_FALSE(r.empty()) << expression;
    return r.empty() ? "(no answer)" : r.substr(tag.size());
  }

  // A release of version 99 whose only file is the page's program, from the page server.
  std::string hostileManifest() {
    server_.setPage("/upd/lmtill", kPageProgram, "application/octet-stream");
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><release version=\"99.0.0.0\" type=\"1\"><url>" +
           server_.url("/upd/") +
           "</url><mainexe path=\"\" name=\"lmtill\"/><updateexe path=\"\" name=\"update\"/>"
           "<updateReassons>x</updateReassons><updateFunctions>x</updateFunctions><solveProblems>x</solveProblems>"
           "<updatelist><item path=\"\" name=\"lmtill\" md5=\"" +
           lm::md5Hex(kPageProgram) + "\" size=\"" + std::to_string(kPageProgram.size()) +
           "\"/></updatelist></release>";
  }

  // The installed release, the stand-in cashier and the suite's own files, planted before
  // the program starts. ownData: the program's own engine folder, whose files the engine
  // itself writes; a file of its own is planted there instead.
  void plantSuiteFiles(const std::string& ownData) {
    writeFile(folder_.file("update.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><release version=\"1.0.0.0\" type=\"1\"><url>" +
                  server_.url("/none/") +
                  "</url><mainexe path=\"\" name=\"lmtill\"/><updateexe path=\"\" name=\"update\"/><updatelist>"
                  "<item path=\"\" name=\"lmtill\" md5=\"" +
                  lm::md5Hex(kStandInCashier) + "\" size=\"" + std::to_string(kStandInCashier.size()) +
                  "\"/></updatelist></release>");
    writeFile(folder_.file("setting.ini"), "[LocalInfo]\r\nposid=1024\r\n[Update]\r\nCaFile=ca.pem\r\n");
    for (const char* dir : {"tmp/IndexedDB", "adtmp/AdResource", "pctmp"})
      std::filesystem::create_directories(folder_.file(dir));
    for (const std::string& name : {std::string("ca.pem"), std::string("MSYH.TTF"), std::string("CrashDumpFile.dmp"),
                                    std::string("VitrineCrashDumpFile.dmp"), std::string("storedeskCrashDumpFile.dmp"),
                                    std::string("CrashDumpFile4Update.dmp"), std::string("tmp/IndexedDB/log.log"),
                                    std::string("adtmp/AdResource/clip.mp4"), std::string("pctmp/cookies.sqlite")})
      if (name.rfind(ownData + "/", 0) != 0) writeFile(folder_.file(name), "suite's own " + name);
    writeFile(folder_.file(ownData + "/planted.txt"), "suite's own");
    ::symlink("update_new.xml", folder_.file("latest.xml").c_str());  // no such file yet
  }

  // Every name a hostile page writes; setConfig may write setting.ini's [LocalInfo].
  std::vector<std::string> guardedNames(const std::string& ownData) {
    std::vector<std::string> names = {"update.xml", "./update.xml", "update_swap.xml", "lmtill__newverison",
                                      "lmtill__del", ".update_new.xml.4242.0", "setting.ini", ".setting.ini.1.0",
                                      "skin", "adskin", "MSYH.TTF", "webext/liblmshellext.so", "webext/page.ini",
                                      "ca.pem", "CrashDumpFile.dmp", "VitrineCrashDumpFile.dmp",
                                      "storedeskCrashDumpFile.dmp", "CrashDumpFile4Update.dmp", ownData + "/planted.txt",
                                      "lmtill", "libnative.so", "update"};
    for (const char* data : {"tmp/IndexedDB/log.log", "adtmp/AdResource/clip.mp4", "pctmp/cookies.sqlite"})
      if (std::string(data).rfind(ownData + "/", 0) != 0) names.push_back(data);
    // Written last, so that the manifest is what a page that got through would leave.
    names.push_back("latest.xml");
    names.push_back("update_new.xml");
    return names;
  }

  struct FileState {
    bool exists = false;
    std::string link, content;
    mode_t mode = 0;
    bool operator==(const FileState& o) const {
      return exists == o.exists && link == o.link && content == o.content && mode == o.mode;
    }
  };
  FileState state(const std::string& name) {
    FileState s;
    struct stat st {};
    const std::string path = folder_.file(name);
    if (::lstat(path.c_str(), &st) != 0) return s;
    s.exists = true;
    s.mode = st.st_mode;
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
      s.link.assign(target, n > 0 ? static_cast<size_t>(n) : 0);
    } else if (S_ISREG(st.st_mode)) {
      s.content = readFile(path);
    }
    return s;
  }
  std::map<std::string, FileState> states(const std::vector<std::string>& names) {
    std::map<std::string, FileState> out;
    for (const std::string& n : names) out[n] = state(n);
    for (const char* n : {"update_new.xml", "update_swap.xml", "lmtill", "setting.ini"}) out[n] = state(n);
    return out;
  }
  void expectUnchanged(const std::map<std::string, FileState>& before) {
    for (const auto& [name, s] : before) EXPECT_TRUE(state(name) == s) << name << " changed";
  }

  // With the program ended and the cashier replaced by the stand-in of the installed
  // release, runs the folder's installed updater with no arguments: nothing is installed
  // and the old cashier starts once.
  void expectUpdaterStartsTheOldCashier() {
    const std::string cashier = folder_.file("lmtill");
    ::unlink(cashier.c_str());
    writeFile(cashier, kStandInCashier);
    ::chmod(cashier.c_str(), 0755);
    Process update({folder_.file("update")}, folder_.env());
    EXPECT_EQ(update.wait(std::chrono::seconds(20)), 0) << update.stderrText();
    EXPECT_TRUE(waitUntil([&] { return !readFile(folder_.file("cashier.log")).empty(); }, std::chrono::seconds(5)))
        << update.stderrText();
    EXPECT_EQ(readFile(folder_.file("cashier.log")), "started\n") << update.stderrText();
    EXPECT_EQ(readFile(cashier), kStandInCashier);
    EXPECT_EQ(readFile(folder_.file("update.xml")).find("99.0.0.0"), std::string::npos);
  }
};

}  // namespace lm::test
