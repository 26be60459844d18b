// Fixture: a cashier started from its own copy of the program folder, with pages served
// by a local page server that also collects the pages' reports.
#pragma once
#include "browser_fixture.h"

namespace lm::test {

inline const std::string kTillTitle = " 岚木零售收银端 ";

class TillTest : public BrowserProgramTest {
 protected:
  TillTest() : BrowserProgramTest("lmtill", kTillTitle) {}
};

}  // namespace lm::test
