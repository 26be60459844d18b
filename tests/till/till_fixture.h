// Fixture: a cashier started from its own copy of the program folder, with pages served
// by a local page server that also collects the pages' reports.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "page_server.h"
#include "test_process.h"
#include "x11_probe.h"

namespace lm::test {

inline const std::string kTillTitle = " 岚木零售收银端 ";

class TillTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // Starts lmtill with the given arguments (program arguments and switches).
  Process& start(std::vector<std::string> args);
  // Starts lmtill on a page of the page server.
  Process& startOnPage(const std::string& path, const std::string& html, std::vector<std::string> extra = {});
  // The cashier's top-level client window, once it is mapped.
  Window waitForWindow(Process& p, int timeoutMs = 15000);
  // Process ids of the web processes started by the cashier.
  std::vector<pid_t> webProcesses(pid_t parent);

  ProgramFolder folder_;
  std::map<std::string, std::string> env_;  // added to the programs' environment
  PageServer server_;
  X11Probe x_;
  std::vector<std::unique_ptr<Process>> processes_;
};

// A page that defines report() and runs the given script when loaded.
std::string testPage(const std::string& body, const std::string& script);

}  // namespace lm::test
