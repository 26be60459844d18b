#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>

#include "shell/script_object.h"
#include "shell/till_script_functions.h"

using lm::shell::ScriptValue;

namespace {

TEST(ScriptValue, ArgumentTests) {
  struct Case {
    ScriptValue v;
    bool isInt, isUInt, isString, isObject;
  } cases[] = {
      {ScriptValue::ofNumber(5), true, true, false, false},
      {ScriptValue::ofNumber(-1), true, false, false, false},
      {ScriptValue::ofNumber(2147483647.0), true, true, false, false},
      {ScriptValue::ofNumber(2147483648.0), false, true, false, false},
      {ScriptValue::ofNumber(4294967296.0), false, false, false, false},
      {ScriptValue::ofNumber(-2147483648.0), true, false, false, false},
      {ScriptValue::ofNumber(1.5), false, false, false, false},
      {ScriptValue::ofNumber(-0.0), false, false, false, false},
      {ScriptValue::ofNumber(NAN), false, false, false, false},
      {ScriptValue::ofString("5"), false, false, true, false},
      {ScriptValue::ofBool(true), false, false, false, false},
      {ScriptValue::ofArray({}), false, false, false, true},
      {ScriptValue::undefined(), false, false, false, false},
      {ScriptValue::null(), false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v.number());
    EXPECT_EQ(c.v.isInt(), c.isInt);
    EXPECT_EQ(c.v.isUInt(), c.isUInt);
    EXPECT_EQ(c.v.isString(), c.isString);
    EXPECT_EQ(c.v.isObject(), c.isObject);
  }
  EXPECT_EQ(ScriptValue::ofNumber(-1).uintValue(), 0xFFFFFFFFu);
  EXPECT_EQ(ScriptValue::ofNumber(4294967295.0).intValue(), -1);
  EXPECT_EQ(ScriptValue::ofNumber(2.5).uintValue(), 0u);
  EXPECT_TRUE(ScriptValue::ofBool(true).boolValue());
  EXPECT_FALSE(ScriptValue::ofNumber(1).boolValue());
}

TEST(SplitString, Pieces) {
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  } cases[] = {
      {"", {}},
      {"1,2,3", {"1", "2", "3"}},
      {"1,,3", {"1", "", "3"}},
      {",1", {"", "1"}},
      {"1,2,", {"1", "2"}},
      {",", {""}},
      {"27", {"27"}},
  };
  for (const auto& c : cases) EXPECT_EQ(lm::shell::splitString(c.text), c.pieces) << c.text;
}

// A source that counts what the handler reads from it.
class CountingSource : public ScriptValue::Source {
 public:
  explicit CountingSource(double length) : length_(length) {}
  std::string text() const override { ++textReads; return "A\xEF\xBF\xBD" "B"; }
  double length() const override { return length_; }
  void readBytes(std::size_t count, unsigned char* out) const override {
    elementReads += count;
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<unsigned char>(i + 1);
  }
  mutable std::size_t textReads = 0, elementReads = 0;

 private:
  double length_;
};

TEST(ScriptValue, ArgumentsAreReadOnDemand) {
  auto huge = std::make_shared<CountingSource>(4294967295.0);
  ScriptValue object = ScriptValue::ofSource(ScriptValue::Kind::Object, huge);
  EXPECT_TRUE(object.isObject());
  EXPECT_EQ(huge->elementReads, 0u);
  EXPECT_EQ(object.bytes(3), (std::vector<unsigned char>{1, 2, 3}));
  EXPECT_EQ(huge->elementReads, 3u);
  // Only as many elements as the object has; the rest are 0.
  auto small = std::make_shared<CountingSource>(2);
  EXPECT_EQ(ScriptValue::ofSource(ScriptValue::Kind::Object, small).bytes(4), (std::vector<unsigned char>{1, 2, 0, 0}));
  EXPECT_EQ(small->elementReads, 2u);
  for (double bad : {-5.0, double(NAN), double(INFINITY)}) {
    auto odd = std::make_shared<CountingSource>(bad);
    EXPECT_EQ(ScriptValue::ofSource(ScriptValue::Kind::Object, odd).bytes(2), (std::vector<unsigned char>{0, 0}));
    EXPECT_EQ(odd->elementReads, 0u);
  }
  // A string is converted once, when first read.
  auto text = std::make_shared<CountingSource>(0);
  ScriptValue str = ScriptValue::ofSource(ScriptValue::Kind::String, text);
  EXPECT_TRUE(str.isString());
  EXPECT_EQ(text->textReads, 0u);
  ScriptValue copy = str;
  EXPECT_EQ(copy.text(), "A\xEF\xBF\xBD" "B");
  EXPECT_EQ(str.text(), "A\xEF\xBF\xBD" "B");
  EXPECT_EQ(text->textReads, 1u);
  // Arrays made in C++: elements read as unsigned, low 8 bits.
  ScriptValue array = ScriptValue::ofArray({ScriptValue::ofNumber(27), ScriptValue::ofNumber(-1), ScriptValue::ofNumber(256),
                                            ScriptValue::ofNumber(1.5), ScriptValue::ofString("9")});
  EXPECT_EQ(array.length(), 5);
  EXPECT_EQ(array.bytes(6), (std::vector<unsigned char>{27, 0xFF, 0, 0, 0, 0}));
  EXPECT_TRUE(ScriptValue::ofString("x").bytes(2).empty());
}

// Handlers test the types before reading anything.
TEST(ScriptObject, HandlersTestTypesBeforeReading) {
  lm::shell::HandlerTable table;
  lm::shell::registerTillFunctions(table);
  auto huge = std::make_shared<CountingSource>(67108864);
  ScriptValue object = ScriptValue::ofSource(ScriptValue::Kind::Object, huge);
  for (const char* name : {"posLog", "createFile", "sendOutMessage", "rawPrint", "setConfig"}) {
    lm::shell::dispatchCall(table, name, {object, object, object});
    EXPECT_EQ(huge->elementReads, 0u) << name;
    EXPECT_EQ(huge->textReads, 0u) << name;
  }
}

TEST(ByteList, DecimalPieces) {
  struct Case {
    std::string piece;
    unsigned char byte;
  } cases[] = {
      {"27", 0x1B}, {"64", 0x40}, {"256", 0x00}, {"-1", 0xFF}, {"0x1B", 0x00}, {"", 0x00},
      {"  12abc", 12}, {"+7", 7}, {"abc", 0}, {"99999999999", 0xFF}, {"-99999999999", 0x00}, {"255", 0xFF},
  };
  for (const auto& c : cases) EXPECT_EQ(lm::shell::byteFromDecimal(c.piece), c.byte) << c.piece;
}

TEST(ScriptObject, TablesOfTheCashier) {
  const auto& declared = lm::shell::tillDeclaredFunctions();
  ASSERT_EQ(declared.size(), 31u);
  lm::shell::HandlerTable table;
  lm::shell::registerTillFunctions(table);
  EXPECT_EQ(table.size(), 28u);
  lm::shell::registerTillFunctions(table);  // a second fill replaces, never adds
  EXPECT_EQ(table.size(), 28u);
  std::set<std::string> unserved;
  for (const auto& f : declared)
    if (!table.find(f.name)) unserved.insert(f.name);
  EXPECT_EQ(unserved, (std::set<std::string>{"initPluSetting", "savePluInfo", "sendPluToScale"}));

  std::string src = lm::shell::buildScriptSource(declared);
  EXPECT_NE(src.find("  var writeFile = natives[3];\n  __cc__.writeFile = function(handle, dataStr, len, flag) {\n"
                     "    return writeFile(handle, dataStr, len, flag);"),
            std::string::npos);
  EXPECT_NE(src.find("  var initDll = natives[0];\n  __cc__.initDll = function() {\n    return initDll();"),
            std::string::npos);
  EXPECT_EQ(src.rfind("var __cc__;\nif (!__cc__)", 0), 0u);
}

TEST(ScriptObject, DispatchAndUnboundExports) {
  lm::shell::HandlerTable table;
  lm::shell::registerTillFunctions(table);
  auto call = [&](const std::string& name, std::vector<ScriptValue> args = {}) {
    return lm::shell::dispatchCall(table, name, args);
  };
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
    auto out = call(name, {ScriptValue::ofString("x")});
    EXPECT_FALSE(out.threw) << name;
    EXPECT_EQ(out.value, ScriptValue::ofString("no call initDll")) << name;
  }
}

}  // namespace
