// The back office's script object without a page: its table, its fallbacks while the
// device library is not loaded, and the MAC rule's walk.
#include "backoffice/desk_script_functions.h"

#include <gtest/gtest.h>

#include <set>

#include "shell/machine_functions.h"

namespace {

using lm::shell::ScriptValue;

TEST(DeskScriptObject, DeclaresAndServesTheTwentyThreeFunctions) {
  const auto& declared = lm::desk::deskDeclaredFunctions();
  // Stops the test here on a wrong count, since the later checks lean on it.
  ASSERT_EQ(declared.size(), 23u);
  lm::shell::HandlerTable table;
  lm::desk::registerDeskFunctions(table);
  EXPECT_EQ(table.size(), 23u);
  std::set<std::string> names;
  for (const auto& f : declared) {
    names.insert(f.name);
    EXPECT_NE(table.find(f.name), nullptr) << f.name;
  }
  // The set drops repeats, so 23 here means no name is declared twice. With 23 table entries and
  // each declared name found among them, the declaration and the table match one to one; a handler
  // without a declaration would break the counts.
  EXPECT_EQ(names.size(), 23u);
  for (const char* absent : {"posLog", "sendOutMessage", "printerPrint", "scaleClear", "checkDoubleMonitor"})
    EXPECT_EQ(names.count(absent), 0u) << absent;
  const std::string src = lm::shell::buildScriptSource(declared);
  // The search is for exact text, so a change to a parameter's name, order or spacing in the
  // generated source fails here.
  EXPECT_NE(src.find("__cc__.saveFile = function(content, fileName, is_append) {"), std::string::npos);
  EXPECT_NE(src.find("__cc__.tldSendPluToScale = function(taskid, taskFileName) {"), std::string::npos);
}

TEST(DeskScriptObject, AnswersBeforeInitDll) {
  lm::shell::HandlerTable table;
  lm::desk::registerDeskFunctions(table);
  // Calls go through the same table lookup for each row, and initDll is never called on this
  // table, so the answers are the ones given without the device library.
  auto call = [&](const std::string& name, std::vector<ScriptValue> args) {
    return lm::shell::dispatchCall(table, name, args, name);
  };
  const auto s = ScriptValue::ofString;
  const auto u = ScriptValue::undefined();
  // The expected value carries its type as well: djSendPluToScale answers the number -1 and
  // djClose answers true, while the other PLU functions answer false.
  struct Case {
    const char* name;
    std::vector<ScriptValue> args;
    ScriptValue value;
  } cases[] = {
      // The PLU and file functions answer their fallbacks, whatever the arguments.
      {"initPluSetting", {s("1.2.3.4"), s("0")}, ScriptValue::ofBool(false)},
      {"initPluSetting", {s("1.2.3.4"), u}, ScriptValue::ofBool(false)},
      {"savePluInfo", {s("x")}, ScriptValue::ofBool(false)},
      {"sendPluToScale", {}, ScriptValue::ofBool(false)},
      {"djAclasInit", {s("1.2.3.4")}, ScriptValue::ofBool(false)},
      {"djSendPluToScale", {}, ScriptValue::ofNumber(-1)},
      {"djClose", {}, ScriptValue::ofBool(true)},
      {"tldSendPluToScale", {s("1"), s("t.xml")}, ScriptValue::ofBool(false)},
      {"saveFile", {s("x"), s("f.txt"), ScriptValue::ofBool(true)}, ScriptValue::ofBool(false)},
      // The shared functions answer as in the cashier.
      {"getUsbPort", {}, s("no call initDll")},
      {"getConfig", {s("k"), s("setting.ini")}, s("no call initDll")},
      {"setConfig", {s("k"), s("v"), s("setting.ini")}, s("no call initDll")},
      {"writeFile", {ScriptValue::ofNumber(1), s("1"), ScriptValue::ofNumber(1), u}, s("no call initDll")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = call(c.name, c.args);
    // A library that is not loaded shows in the returned value, not as an exception; only the
    // unknown name below throws.
    EXPECT_FALSE(out.threw);
    EXPECT_EQ(out.value, c.value);
  }
  // An undeclared name throws its own name.
  auto out = call("posLog", {s("x")});
  EXPECT_TRUE(out.threw);
  EXPECT_EQ(out.exception, "posLog");
}

// The interface name is the same for each adapter, so the expected results rest on description,
// type, address and list order alone.
lm::NetworkAdapter adapter(std::string description, unsigned type, std::vector<std::uint8_t> address) {
  return lm::NetworkAdapter{"if", std::move(description), type, std::move(address)};
}

// A PCI Ethernet adapter wins alone, even when a wireless one comes before it in the list. Only
// without one are the wireless addresses joined, in list order.
TEST(DeskMacWalk, PciEthernetElseEveryWirelessAdapter) {
  // The leading 0x00 shows that each byte keeps two digits: it must come out as "00", not "0".
  const std::vector<std::uint8_t> a{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
  const std::vector<std::uint8_t> b{0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  const unsigned eth = lm::kAdapterTypeEthernet, wifi = lm::kAdapterTypeWireless;
  struct Case {
    const char* name;
    std::vector<lm::NetworkAdapter> adapters;
    std::string expected;
  } cases[] = {
      {"wireless first, then PCI ethernet", {adapter("PCI iwlwifi", wifi, b), adapter("PCI e1000e", eth, a)}, "00-1a-2b-3c-4d-5e"},
      {"two wireless run together", {adapter("PCI iwlwifi", wifi, a), adapter("USB rt2800usb", wifi, b)}, "00-1a-2b-3c-4d-5eaa-bb-cc-dd-ee-ff"},
      {"ethernet without PCI is skipped", {adapter("USB r8152", eth, a), adapter("Virtual bridge", eth, b)}, ""},
      {"first PCI ethernet wins", {adapter("PCI igb", eth, b), adapter("PCI e1000e", eth, a)}, "aa-bb-cc-dd-ee-ff"},
      {"no filter on virtual wireless", {adapter("Virtual wlan", wifi, a)}, "00-1a-2b-3c-4d-5e"},
      {"PCI is case-sensitive", {adapter("pci e1000e", eth, a)}, ""},
      {"other types skipped", {adapter("PCI ppp", lm::kAdapterTypePpp, a), adapter("PCI x", lm::kAdapterTypeOther, b)}, ""},
      {"no adapters", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Joined addresses have no separator: two of 17 characters give 34, with "5e" running straight
    // into "aa". When nothing qualifies the result is an empty string.
    EXPECT_EQ(lm::chooseDeskMacAddress(c.adapters), c.expected);
  }
}

}  // namespace
