// Fixture for the browser programs: a program started from its own copy of the program
// folder, with pages served by a local page server that also collects the pages' reports,
// and a "remote" page the test drives step by step (window commands and scripts).
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "page_server.h"
#include "test_process.h"
#include "x11_probe.h"

namespace lm::test {

class BrowserProgramTest : public ::testing::Test {
 protected:
  // program: file name in the program folder; title: its main window's title.
  BrowserProgramTest(std::string program, std::string title);
  void SetUp() override;
  // Starts the program with the given arguments (program arguments and switches).
  Process& start(std::vector<std::string> args);
  // Starts the program on a page of the page server.
  Process& startOnPage(const std::string& path, const std::string& html, std::vector<std::string> extra = {});
  // The program's top-level client window, once it is mapped.
  Window waitForWindow(Process& p, int timeoutMs = 15000);
  // Process ids of the web processes started by the program.
  std::vector<pid_t> webProcesses(pid_t parent);

  // Starts the program on the remote page (window_ is its window, "ready" reported).
  Process& startRemote(std::vector<std::string> extra = {});
  // Sends a window command; true once the page got its answer (success, empty text).
  bool command(const std::string& request);
  // Runs a script in the remote page.
  void script(const std::string& js);
  // Minimises, then hides the running window (window_) from its page, each time starts the
  // program again and checks that the second start ends with 0 after showing and
  // activating that window.
  void expectSecondStartRestoresAndActivates();
  // Starts the program on a page that keeps its web process busy (an endless loop), ends
  // the program with `end` and checks that the orphaned web process, which WebKit ends on
  // purpose seconds later, leaves the earlier dump file `dumpFile` as it was.
  void expectBusyPageEndKeepsTheDump(const std::string& dumpFile, const std::function<void(Process&)>& end);
  bool geometryIs(int x, int y, int w, int h);
  bool hasNetState(const std::string& atom);

  std::string program_, title_;
  ProgramFolder folder_;
  std::map<std::string, std::string> env_;  // added to the programs' environment
  PageServer server_;
  X11Probe x_;
  std::vector<std::unique_ptr<Process>> processes_;
  Window window_ = 0;
  int counter_ = 0;
};

// A page that defines report() and runs the given script when loaded.
std::string testPage(const std::string& body, const std::string& script);

// Script of the remote page: runs the commands the test hands it through the page server
// ("/next" holds "<id>#<request>", or "<id>#js:<script>") and reports "done|<id>|<answer>"
// after each window command.
extern const char* const kRemoteScript;

}  // namespace lm::test
