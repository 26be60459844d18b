// The cashier's script object without a page: its table, the handlers' type tests and
// its answers while the device library is not loaded.
#include "till/till_script_functions.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "../shell/counting_source.h"

namespace {

using lm::shell::ScriptValue;
using lm::test::CountingSource;
using lm::till::registerTillFunctions;
using lm::till::tillDeclaredFunctions;

// Handlers test the types before reading anything.
TEST(TillScriptObject, HandlersTestTypesBeforeReading) {
  lm::shell::HandlerTable table;
  registerTillFunctions(table);
  // One source backs every argument of all five calls, and its counters are never reset, so a
  // single read by an earlier handler also fails the checks of the names after it. The test keeps
  // its own shared pointer to look at the counters after each dispatch.
  auto huge = std::make_shared<CountingSource>(67108864);
  ScriptValue object = ScriptValue::ofSource(ScriptValue::Kind::Object, huge);
  for (const char* name : {"posLog", "createFile", "sendOutMessage", "rawPrint", "setConfig"}) {
    // The answer is dropped here; only the read counters are judged.
    lm::shell::dispatchCall(table, name, {object, object, object});
    EXPECT_EQ(huge->elementReads, 0u) << name;
    EXPECT_EQ(huge->textReads, 0u) << name;
  }
  // A message longer than the message buffer is refused by its length, unread.
  auto text = std::make_shared<CountingSource>(536870912);
  // This answer comes without initDll, so sendOutMessage does not depend on the device library
  // being loaded.
  auto out = lm::shell::dispatchCall(table, "sendOutMessage", {ScriptValue::ofSource(ScriptValue::Kind::String, text)});
  EXPECT_EQ(out.value, ScriptValue::ofString("数据太多，处理不来!字符串长度不能大于512。"));
  EXPECT_EQ(text->textReads, 0u);
}

// Declared and served functions are kept apart: 31 names are declared to the page, 28 have a
// handler, and the 3 left over are pinned by name below. Adding a function means changing these
// counts.
TEST(TillScriptObject, TablesOfTheCashier) {
  const auto& declared = tillDeclaredFunctions();
  ASSERT_EQ(declared.size(), 31u);
  lm::shell::HandlerTable table;
  registerTillFunctions(table);
  EXPECT_EQ(table.size(), 28u);
  registerTillFunctions(table);  // a second fill replaces, never adds
  EXPECT_EQ(table.size(), 28u);
  std::set<std::string> unserved;
  for (const auto& f : declared)
    if (!table.find(f.name)) unserved.insert(f.name);
  EXPECT_EQ(unserved, (std::set<std::string>{"initPluSetting", "savePluInfo", "sendPluToScale"}));

  std::string src = lm::shell::buildScriptSource(declared);
  // The slot number is pinned together with the parameter names: initDll takes natives[0] and
  // writeFile natives[3], so the natives must be handed over in that same order.
  EXPECT_NE(src.find("  var writeFile = natives[3];\n  __cc__.writeFile = function(handle, dataStr, len, flag) {\n"
                     "    return writeFile(handle, dataStr, len, flag);"),
            std::string::npos);
  EXPECT_NE(src.find("  var initDll = natives[0];\n  __cc__.initDll = function() {\n    return initDll();"),
            std::string::npos);
  // rfind with position 0 can match only at the very start, which makes this a prefix test. In
  // JavaScript a repeated "var" without a value keeps the old one, so the guard sees an object
  // that already exists.
  EXPECT_EQ(src.rfind("var __cc__;\nif (!__cc__)", 0), 0u);
}

TEST(TillScriptObject, DispatchAndUnboundExports) {
  lm::shell::HandlerTable table;
  registerTillFunctions(table);
  auto call = [&](const std::string& name, std::vector<ScriptValue> args = {}) {
    return lm::shell::dispatchCall(table, name, args);
  };
  // A declared name without a handler fails just like a name nobody declared: both throw.
  for (const char* name : {"sendPluToScale", "initPluSetting", "savePluInfo", "noSuchThing"}) {
    auto out = call(name);
    EXPECT_TRUE(out.threw) << name;
    EXPECT_EQ(out.exception, "Invalid method arguments");
  }
  // Before initDll every function backed by the library answers the same text, whatever
  // its arguments.
  for (const char* name : {"getUsbPort", "createFile", "writeFile", "closeHandle", "encodeData", "decodeData",
                           "getMemorySize", "getDiskSize", "setConfig", "getConfig", "customerScreen",
                           "scaleDahuaGetWeight", "scaleDjGetWeight", "scaleClear", "enumPrinterNames",
                           "printerPrint", "rawPrint", "posLog", "externalExcute", "terminProgram",
                           "downloadResource", "deleteResource", "checkDoubleMonitor"}) {
    // For closeHandle a string is the wrong type, yet the answer is still the one about initDll:
    // the missing library is reported ahead of bad arguments, as a plain return value and not an
    // exception.
    auto out = call(name, {ScriptValue::ofString("x")});
    EXPECT_FALSE(out.threw) << name;
    EXPECT_EQ(out.value, ScriptValue::ofString("no call initDll")) << name;
  }
}

}  // namespace
