// The back office's script object with any page arguments, the device library not loaded
// (as before initDll): no call throws except initDll, which throws its own name; the PLU
// and file functions answer a boolean or a number, never a text.
// Input: a byte choosing the function, then per declared parameter a kind byte (undefined,
// null, boolean, number, string, array) and its value.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "backoffice/desk_script_functions.h"

namespace {

using lm::shell::ScriptValue;

ScriptValue readValue(lm::fuzz::Input& in, int depth) {
  switch (in.byte() % 6) {
    case 0: return ScriptValue::undefined();
    case 1: return ScriptValue::null();
    case 2: return ScriptValue::ofBool(in.byte() & 1);
    case 3: {
      double n = 0;
      std::string_view p = in.piece();
      std::memcpy(&n, p.data(), std::min(p.size(), sizeof n));
      return ScriptValue::ofNumber(n);
    }
    case 4: return ScriptValue::ofString(std::string(in.piece()));
    default: {
      std::vector<ScriptValue> items;
      for (int i = in.byte() % 4; i > 0 && depth < 2; --i) items.push_back(readValue(in, depth + 1));
      return ScriptValue::ofArray(std::move(items));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static lm::shell::HandlerTable table = [] {
    lm::shell::HandlerTable t;
    lm::desk::registerDeskFunctions(t);
    return t;
  }();
  const auto& declared = lm::desk::deskDeclaredFunctions();
  lm::fuzz::Input in(data, size);
  const auto& f = declared[in.byte() % declared.size()];
  if (f.name == "initDll") return 0;  // would load the library
  std::vector<ScriptValue> args;
  for (std::size_t i = 0; i < f.params.size(); ++i) args.push_back(readValue(in, 0));
  const auto out = lm::shell::dispatchCall(table, f.name, args, f.name);
  LM_FUZZ_CHECK(!out.threw);
  static const char* const kOwn[] = {"initPluSetting", "savePluInfo", "sendPluToScale", "djAclasInit",
                                     "djSendPluToScale", "djClose", "tldSendPluToScale", "saveFile"};
  for (const char* own : kOwn)
    if (f.name == own) LM_FUZZ_CHECK(out.value.isBool() || out.value.isNumber());
  return 0;
}
