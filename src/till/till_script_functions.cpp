/*
 * Turns calls from the cashier's script into calls of function pointers exported by a native
 * library. A handler first tests that its export is bound; where it takes arguments, it then
 * checks their number and types, converts them to C types and puts the outcome into `ret`.
 * Refusals travel the same way, as a text in `ret`, and the handlers return true in either case.
 * Two tables join them to the script, the declared names with their parameters and the handlers
 * set by name, so a name has to be spelled alike in both.
 */
#include "till/till_script_functions.h"

#include <climits>
#include <cstring>
#include <string>

#include "common/code_page.h"
#include "shell/machine_handlers.h"
#include "shell/shared_script_functions.h"

namespace lm::till {
namespace {

using lm::shell::NativeExports;
using lm::shell::ScriptValue;
namespace texts = lm::shell::texts;
using Args = std::vector<ScriptValue>;
// Handlers ask for the export table on every call instead of keeping pointers, so they can be
// registered before the exports are bound. A null pointer means not bound.
const NativeExports& ex() { return lm::shell::nativeExports(); }

ScriptValue str(const char* s) { return ScriptValue::ofString(s); }

// Text of a scale frame up to its first zero byte, never past the buffer.
ScriptValue frameText(const char* buf, size_t size) {
  // A frame that fills the whole buffer has no zero byte, so the length is bounded explicitly; a
  // plain C-string conversion would read on behind the array.
  return ScriptValue::ofString(std::string(buf, strnlen(buf, size)));
}

bool jsScaleDahuaGetWeight(const Args& a, ScriptValue& ret) {
  // The assignment binds tighter than the comma: `ret` gets the text first, then the expression
  // yields true.
  if (!ex().scaleDaHua) return ret = str(texts::kNoCallInitDll), true;
  if (a.size() < 2 || !a[0].isString() || !a[1].isInt()) return ret = str(texts::kCheckParams), true;
  char buf[24] = {};
  bool ok = ex().scaleDaHua(a[0].text().c_str(), a[1].intValue(), buf, sizeof buf);
  // Failure is the text "false", not a boolean. A non-empty text counts as true in JavaScript, so
  // the script has to compare the answer.
  ret = ok ? frameText(buf, sizeof buf) : str("false");
  return true;
}

// Same steps as for the other scale, with a 48-byte frame and an int result, of which any non-zero
// value means success.
bool jsScaleDjGetWeight(const Args& a, ScriptValue& ret) {
  if (!ex().djGetWeight) return ret = str(texts::kNoCallInitDll), true;
  if (a.size() < 2 || !a[0].isString() || !a[1].isInt()) return ret = str(texts::kCheckParams), true;
  char buf[48] = {};
  int ok = ex().djGetWeight(a[0].text().c_str(), a[1].intValue(), buf, sizeof buf);
  ret = ok ? frameText(buf, sizeof buf) : str("false");
  return true;
}

bool jsEnumPrinterNames(const Args&, ScriptValue& ret) {
  if (!ex().enumPrinterNames) return ret = str(texts::kNoCallInitDll), true;
  ret = lm::shell::takeLibraryString(ex().enumPrinterNames());
  return true;
}

// Needs exactly four arguments, unlike the scale handlers, which ignore those beyond the second.
bool jsPrinterPrint(const Args& a, ScriptValue& ret) {
  if (!ex().printerPrint) return ret = str(texts::kNoCallInitDll), true;
  if (a.size() != 4 || !a[0].isString() || !a[1].isObject() || !a[2].isUInt() || !a[3].isUInt())
    return ret = str(texts::kParamIsWrong), true;
  uint32_t len = a[2].uintValue();
  // The export takes the length as an int: 2147483648 would arrive negative. Testing before the
  // bytes are fetched also avoids copying data that cannot be passed on.
  if (len > static_cast<uint32_t>(INT_MAX)) return ret = ScriptValue::ofBool(false), true;
  // Only the len elements the export takes are read (a typed array in one copy).
  std::vector<unsigned char> bytes = a[1].bytes(len);
  ret = ScriptValue::ofBool(
      ex().printerPrint(a[0].text().c_str(), bytes.data(), static_cast<int>(len), static_cast<int>(a[3].uintValue())));
  return true;
}

bool jsRawPrint(const Args& a, ScriptValue& ret) {
  if (!ex().rawPrint) return ret = str(texts::kNoCallInitDll), true;
  if (a.size() != 2 || !a[0].isString() || !a[1].isString()) return ret = str(texts::kParamIsWrong), true;
  // The length passed on is that of the converted text, since a character may take a different
  // number of bytes in the ANSI code page than in UTF-8.
  std::string ansi = lm::utf8ToAnsi(a[1].text());
  ret = ScriptValue::ofBool(ex().rawPrint(a[0].text().c_str(), ansi.c_str(), static_cast<int>(ansi.size())));
  return true;
}

// The export's outcome is not reported: the script sees undefined after the call, and a text only
// when the call was refused.
bool jsPosLog(const Args& a, ScriptValue& ret) {
  if (!ex().posLog) return ret = str(texts::kNoCallInitDll), true;
  if (a.size() != 1 || !a[0].isString()) return ret = str(texts::kParamIsWrong), true;
  // The log file is UTF-8 text, like every other file the suite writes.
  ex().posLog(a[0].text().c_str(), static_cast<int>(a[0].text().size()));
  ret = ScriptValue::undefined();
  return true;
}

// Lets the trace lines print arguments that are not checked yet: a missing or non-string one
// becomes "", so %s gets a valid pointer.
const char* textOrEmpty(const Args& a, size_t i) { return i < a.size() && a[i].isString() ? a[i].text().c_str() : ""; }

bool jsExternalExcute(const Args& a, ScriptValue& ret) {
  if (!ex().externalExcute) return ret = str(texts::kNoCallInitDll), true;
  // Traced before the check, so that refused calls show up too. A call with two strings logs size
  // 2, both texts, an empty third and 0.
  lm::shell::debugTrace("externalExcute arguments size: %d, %s, %s, %s, %d", static_cast<int>(a.size()),
                        textOrEmpty(a, 0), textOrEmpty(a, 1), textOrEmpty(a, 2),
                        a.size() > 3 && a[3].isInt() ? a[3].intValue() : 0);
  if (a.size() != 4 || !a[0].isString() || !a[1].isString() || !a[2].isString() || !a[3].isInt())
    return ret = str(texts::kParamIsWrong), true;
  ret = ScriptValue::ofBool(
      ex().externalExcute(a[0].text().c_str(), a[1].text().c_str(), a[2].text().c_str(), a[3].intValue()));
  return true;
}

bool jsTerminProgram(const Args& a, ScriptValue& ret) {
  if (!ex().terminProgram) return ret = str(texts::kNoCallInitDll), true;
  lm::shell::debugTrace("terminProgram arguments size: %d, %s", static_cast<int>(a.size()), textOrEmpty(a, 0));
  if (a.size() != 1 || !a[0].isString()) return ret = str(texts::kParamIsWrong), true;
  ret = ScriptValue::ofBool(ex().terminProgram(a[0].text().c_str()));
  return true;
}

// libnative.so has no media exports: these answer as unbound in the cashier.
bool jsDownloadResource(const Args&, ScriptValue& ret) {
  if (!ex().downloadResource) return ret = str(texts::kNoCallInitDll), true;
  ret = ScriptValue::undefined();
  return true;
}
bool jsDeleteResource(const Args&, ScriptValue& ret) { return jsDownloadResource({}, ret); }

}  // namespace

// Built once, on the first call; later calls return the same vector. Parameter names stand in the
// order in which the handler reads them: for printerPrint, "name" is a[0] and "deviceWidth" is
// a[3].
const std::vector<lm::shell::DeclaredFunction>& tillDeclaredFunctions() {
  static const std::vector<lm::shell::DeclaredFunction> functions = lm::shell::declaredFunctions({
      "initDll", "getUsbPort", "createFile", "writeFile", "closeHandle", "isCapsLock", "sendOutMessage", "getMacAddr",
      "encodeData", "decodeData", "getMemorySize", "getDiskSize", "setConfig", "getConfig", "customerScreen",
      {"scaleDahuaGetWeight", {"port", "kbps"}},
      {"scaleDjGetWeight", {"comport", "kbps"}},
      {"scaleClear", {}},
      "getCpuID",
      {"enumPrinterNames", {}},
      {"printerPrint", {"name", "bufStr", "len", "deviceWidth"}},
      {"rawPrint", {"name", "bufStr"}},
      {"posLog", {"data"}},
      {"externalExcute", {"name", "param", "work_dir", "show_cmd"}},
      {"terminProgram", {"name"}},
      "initPluSetting",
      "savePluInfo",
      "sendPluToScale",
      {"downloadResource", {"url", "key"}},
      {"deleteResource", {"key"}},
      {"checkDoubleMonitor", {}},
  });
  return functions;
}

// The shared handlers go in first, because a later entry replaces one of the same name; in the
// reverse order they could displace the cashier's own.
void registerTillFunctions(lm::shell::HandlerTable& t) {
  lm::shell::registerSharedFunctions(t);
  t.set("getMacAddr", lm::shell::jsGetMacAddr);
  t.set("scaleDahuaGetWeight", jsScaleDahuaGetWeight);
  t.set("scaleDjGetWeight", jsScaleDjGetWeight);
  t.set("scaleClear", lm::shell::boolCall<&NativeExports::scaleClear>);
  t.set("enumPrinterNames", jsEnumPrinterNames);
  t.set("printerPrint", jsPrinterPrint);
  t.set("posLog", jsPosLog);
  t.set("externalExcute", jsExternalExcute);
  t.set("terminProgram", jsTerminProgram);
  t.set("rawPrint", jsRawPrint);
  t.set("sendOutMessage", lm::shell::jsSendOutMessage);
  t.set("downloadResource", jsDownloadResource);
  t.set("deleteResource", jsDeleteResource);
  t.set("checkDoubleMonitor", lm::shell::boolCall<&NativeExports::checkDoubleMonitor>);
}

}  // namespace lm::till
