/*
 * Gives the cashier's pages their device functions: serial and USB ports, scales, printers,
 * configuration, logging and starting or ending programs. Each call arrives as a list of script
 * values, is checked for its export and then its arguments, and leaves its answer in ret, with
 * mistakes answered as error texts rather than a failed call. The exports belong to the one
 * NativeBinding that jsInitDll loads, so initDll comes first. tillDeclaredFunctions names what the
 * page sees, and registerTillFunctions adds the cashier's own handlers on top of the shared ones.
 */
#include "shell/till_script_functions.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <vector>

#include "common/code_page.h"
#include "shell/machine_handlers.h"
#include "shell/native_binding.h"

namespace lm::shell {
namespace {

using Args = std::vector<ScriptValue>;
// Fetched on each call and not kept, so a handler sees the exports as they are bound at that
// moment.
const NativeExports& ex() { return NativeBinding::instance().exports(); }

ScriptValue str(const char* s) { return ScriptValue::ofString(s); }

// Copies a string the library allocated into a value and hands it back to freeStr.
ScriptValue takeLibraryString(char* s) {
  // The value must hold its copy before freeStr releases the buffer. Null gives an empty string
  // and nothing is freed.
  ScriptValue v = ScriptValue::ofString(s ? s : "");
  if (s && ex().freeStr) ex().freeStr(s);
  return v;
}

// Null from the export is passed on as undefined, which the page can tell apart from an empty
// string.
bool jsGetUsbPort(const Args&, ScriptValue& ret) {
  if (!ex().getUsbPort) return ret = str(texts::kNoCallInitDll), true;
  char* ports = ex().getUsbPort();
  ret = ports ? takeLibraryString(ports) : ScriptValue::undefined();
  return true;
}

// The handle goes to the page as a number, to be given back to writeFile and closeHandle. No error
// text is made for a failed open; writeFile later refuses the handle -1.
bool jsCreateFile(const Args& a, ScriptValue& ret) {
  if (!ex().createFile) return ret = str(texts::kNoCallInitDll), true;
  if (a.empty() || !a[0].isString()) return ret = str(texts::kFirstParamString), true;
  ret = ScriptValue::ofNumber(ex().createFile(a[0].text().c_str()));
  return true;
}

// Two forms of data are accepted. With a true fourth argument the text itself is converted and
// written; otherwise it is a list of decimal bytes such as "27,64", and len must be the number of
// pieces.
bool jsWriteFile(const Args& a, ScriptValue& ret) {
  if (!ex().writeFile) return ret = str(texts::kNoCallInitDll), true;
  if (a.size() < 3 || !a[0].isInt() || !a[1].isString() || !a[2].isInt())
    return ret = str(texts::kParamsIsWrong), true;
  int handle = a[0].intValue();
  if (handle == -1) return ret = str(texts::kHandleIsWrong), true;
  // The fourth argument counts only when there are exactly four. The byte count passed on is that
  // of the converted text, not len, which is checked for its type but otherwise unused in this
  // form.
  if (a.size() == 4 && a[3].boolValue()) {
    std::string ansi = lm::utf8ToAnsi(a[1].text());
    int r = ex().writeFile(handle, reinterpret_cast<const unsigned char*>(ansi.data()), static_cast<int>(ansi.size()));
    ret = ScriptValue::ofBool(r != 0);
    return true;
  }
  int len = a[2].intValue();
  std::vector<std::string> pieces = splitString(a[1].text());
  // The sign is tested first because a negative len cast to size_t would be a huge number. "27,64"
  // passes with len 2 and is refused with 1 or 3; an empty text passes only with len 0.
  if (len < 0 || pieces.size() != static_cast<size_t>(len)) return ret = str(texts::kParamsLenIsWrong), true;
  std::vector<unsigned char> bytes(pieces.size());
  // A piece without digits still takes its place in the output as 0, so "27,,64" with len 3 writes
  // 27, 0, 64.
  for (size_t i = 0; i < pieces.size(); ++i) bytes[i] = byteFromDecimal(pieces[i]);
  int r = ex().writeFile(handle, bytes.data(), len);
  ret = ScriptValue::ofBool(r != 0);
  return true;
}

bool jsCloseHandle(const Args& a, ScriptValue& ret) {
  if (!ex().closeHandle) return ret = str(texts::kNoCallInitDll), true;
  if (a.empty() || !a[0].isInt()) return ret = str(texts::kFirstParamInt), true;
  ex().closeHandle(a[0].intValue());
  ret = ScriptValue::undefined();
  return true;
}

// One body for both codec directions, chosen by the member pointer. The library allocates the
// result, so it goes through takeLibraryString, and a null result reaches the page as an empty
// string.
template <char* (*NativeExports::*Fn)(const char*, const char*)>
bool codecCall(const Args& a, ScriptValue& ret) {
  auto fn = ex().*Fn;
  if (!fn) return ret = str(texts::kNoCallInitDll), true;
  if (a.size() < 2 || !a[0].isString() || !a[1].isString()) return ret = str(texts::kParamShould2String), true;
  ret = takeLibraryString(fn(a[0].text().c_str(), a[1].text().c_str()));
  return true;
}

// Serves exports without arguments whose result is a number. Arguments given by the page are
// ignored.
template <int (*NativeExports::*Fn)()>
bool intCall(const Args&, ScriptValue& ret) {
  auto fn = ex().*Fn;
  if (!fn) return ret = str(texts::kNoCallInitDll), true;
  ret = ScriptValue::ofNumber(fn());
  return true;
}

// The boolean counterpart of intCall. An unbound export answers with a text, which is truthy in
// script, so a page that only tests for truth takes it for a yes.
template <bool (*NativeExports::*Fn)()>
bool boolCall(const Args&, ScriptValue& ret) {
  auto fn = ex().*Fn;
  if (!fn) return ret = str(texts::kNoCallInitDll), true;
  ret = ScriptValue::ofBool(fn());
  return true;
}

bool jsSetConfig(const Args& a, ScriptValue& ret) {
  if (!ex().setConfig) return ret = str(texts::kNoCallInitDll), true;
  if (a.size() < 3 || !a[0].isString() || !a[1].isString() || !a[2].isString())
    return ret = str(texts::kParamIsWrong), true;
  ex().setConfig(a[0].text().c_str(), a[1].text().c_str(), a[2].text().c_str());
  ret = ScriptValue::undefined();
  return true;
}

// The two strings are passed on in the order given. Unlike the codec results, this one must not be
// handed to freeStr.
bool jsGetConfig(const Args& a, ScriptValue& ret) {
  if (!ex().getConfig) return ret = str(texts::kNoCallInitDll), true;
  if (a.size() < 2 || !a[0].isString() || !a[1].isString()) return ret = str(texts::kParamIsWrong), true;
  const char* value = ex().getConfig(a[0].text().c_str(), a[1].text().c_str());
  ret = ScriptValue::ofString(value ? value : "");  // the library keeps the buffer
  return true;
}

bool jsCustomerScreen(const Args& a, ScriptValue& ret) {
  if (!ex().customerScreen) return ret = str(texts::kNoCallInitDll), true;
  if (a.size() < 4 || !a[0].isString() || !a[1].isInt() || !a[2].isInt() || !a[3].isString())
    return ret = str(texts::kCheckParams), true;
  ex().customerScreen(a[0].text().c_str(), a[1].intValue(), a[2].intValue(), a[3].text().c_str());
  ret = ScriptValue::undefined();
  return true;
}

// Text of a scale frame up to its first zero byte, never past the buffer.
ScriptValue frameText(const char* buf, size_t size) {
  return ScriptValue::ofString(std::string(buf, strnlen(buf, size)));
}

// A failed reading is answered with the text "false", not the boolean. A non-empty string is
// truthy in script, so the page has to compare the text.
bool jsScaleDahuaGetWeight(const Args& a, ScriptValue& ret) {
  if (!ex().scaleDaHua) return ret = str(texts::kNoCallInitDll), true;
  if (a.size() < 2 || !a[0].isString() || !a[1].isInt()) return ret = str(texts::kCheckParams), true;
  // Zeroed so that a reading shorter than the buffer ends at a zero byte; frameText also copes
  // with one that fills all 24 bytes.
  char buf[24] = {};
  bool ok = ex().scaleDaHua(a[0].text().c_str(), a[1].intValue(), buf, sizeof buf);
  ret = ok ? frameText(buf, sizeof buf) : str("false");
  return true;
}

// Works like jsScaleDahuaGetWeight, with the text "false" on failure, but has a 48 byte buffer and
// an export that reports success as a nonzero int.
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
  // Null becomes an empty string here, unlike in jsGetUsbPort, where it becomes undefined.
  ret = takeLibraryString(ex().enumPrinterNames());
  return true;
}

// Takes the data as an object of bytes, not as text, and wants exactly four arguments. Both
// numbers must be unsigned, so a negative length is refused with the error text.
bool jsPrinterPrint(const Args& a, ScriptValue& ret) {
  if (!ex().printerPrint) return ret = str(texts::kNoCallInitDll), true;
  if (a.size() != 4 || !a[0].isString() || !a[1].isObject() || !a[2].isUInt() || !a[3].isUInt())
    return ret = str(texts::kParamIsWrong), true;
  uint32_t len = a[2].uintValue();
  // The export takes an int, and a length of 2147483648 or more would not fit the cast below. It
  // is refused before the bytes are read, so no buffer of that size is allocated.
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
  // The printer gets the converted text, so the length must be measured on it: a character may
  // take a different number of bytes than in UTF-8.
  std::string ansi = lm::utf8ToAnsi(a[1].text());
  ret = ScriptValue::ofBool(ex().rawPrint(a[0].text().c_str(), ansi.c_str(), static_cast<int>(ansi.size())));
  return true;
}

bool jsPosLog(const Args& a, ScriptValue& ret) {
  if (!ex().posLog) return ret = str(texts::kNoCallInitDll), true;
  if (a.size() != 1 || !a[0].isString()) return ret = str(texts::kParamIsWrong), true;
  // The log file is UTF-8 text, like every other file the suite writes.
  ex().posLog(a[0].text().c_str(), static_cast<int>(a[0].text().size()));
  ret = ScriptValue::undefined();
  return true;
}

// Lets the trace lines run before the arguments are checked: an index past the end or a value that
// is not a string gives an empty text.
const char* textOrEmpty(const Args& a, size_t i) { return i < a.size() && a[i].isString() ? a[i].text().c_str() : ""; }

bool jsExternalExcute(const Args& a, ScriptValue& ret) {
  if (!ex().externalExcute) return ret = str(texts::kNoCallInitDll), true;
  // Traced before the check, so a call with wrong arguments leaves a trace too. A missing or
  // non-integer fourth argument shows as 0, the same as a real 0.
  debugTrace("externalExcute arguments size: %d, %s, %s, %s, %d", static_cast<int>(a.size()), textOrEmpty(a, 0),
             textOrEmpty(a, 1), textOrEmpty(a, 2), a.size() > 3 && a[3].isInt() ? a[3].intValue() : 0);
  if (a.size() != 4 || !a[0].isString() || !a[1].isString() || !a[2].isString() || !a[3].isInt())
    return ret = str(texts::kParamIsWrong), true;
  ret = ScriptValue::ofBool(
      ex().externalExcute(a[0].text().c_str(), a[1].text().c_str(), a[2].text().c_str(), a[3].intValue()));
  return true;
}

// Follows jsExternalExcute: trace first, then insist on exactly one string. The boolean is the
// export's own answer.
bool jsTerminProgram(const Args& a, ScriptValue& ret) {
  if (!ex().terminProgram) return ret = str(texts::kNoCallInitDll), true;
  debugTrace("terminProgram arguments size: %d, %s", static_cast<int>(a.size()), textOrEmpty(a, 0));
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

// Of the handlers defined here, only this one can return false, and it does so when the library
// does not load. The rest report trouble through ret and return true.
bool jsInitDll(const Args&, ScriptValue& ret) {
  if (!NativeBinding::instance().load()) {
    ret = ScriptValue::ofBool(false);
    return false;
  }
  ret = ScriptValue::ofBool(true);
  return true;
}

bool jsEncodeData(const Args& a, ScriptValue& ret) { return codecCall<&NativeExports::encodeData>(a, ret); }
bool jsDecodeData(const Args& a, ScriptValue& ret) { return codecCall<&NativeExports::decodeData>(a, ret); }

// Built once on first use, so the returned reference stays valid. The names must match those given
// to registerTillFunctions letter by letter, odd spellings such as externalExcute included, as the
// two lists are kept by hand.
const std::vector<DeclaredFunction>& tillDeclaredFunctions() {
  static const std::vector<DeclaredFunction> functions = {
      {"initDll", {}},
      {"getUsbPort", {}},
      {"createFile", {"port"}},
      {"writeFile", {"handle", "dataStr", "len", "flag"}},
      {"closeHandle", {"handle"}},
      {"isCapsLock", {}},
      {"sendOutMessage", {"strMsg"}},
      {"getMacAddr", {}},
      {"encodeData", {"data", "key"}},
      {"decodeData", {"data", "key"}},
      {"getMemorySize", {}},
      {"getDiskSize", {}},
      {"setConfig", {"key", "val", "fileName"}},
      {"getConfig", {"key", "val"}},
      {"customerScreen", {"port", "kbps", "type", "data"}},
      {"scaleDahuaGetWeight", {"port", "kbps"}},
      {"scaleDjGetWeight", {"comport", "kbps"}},
      {"scaleClear", {}},
      {"getCpuID", {}},
      {"enumPrinterNames", {}},
      {"printerPrint", {"name", "bufStr", "len", "deviceWidth"}},
      {"rawPrint", {"name", "bufStr"}},
      {"posLog", {"data"}},
      {"externalExcute", {"name", "param", "work_dir", "show_cmd"}},
      {"terminProgram", {"name"}},
      {"initPluSetting", {"ip", "type"}},
      {"savePluInfo", {"plu"}},
      {"sendPluToScale", {}},
      {"downloadResource", {"url", "key"}},
      {"deleteResource", {"key"}},
      {"checkDoubleMonitor", {}},
  };
  return functions;
}

// The library need not be loaded yet: the handlers defined above look up their export when they
// are called, not when they are registered.
void registerSharedFunctions(HandlerTable& t) {
  t.set("initDll", jsInitDll);
  t.set("getUsbPort", jsGetUsbPort);
  t.set("createFile", jsCreateFile);
  t.set("writeFile", jsWriteFile);
  t.set("closeHandle", jsCloseHandle);
  t.set("isCapsLock", jsIsCapsLock);
  t.set("encodeData", jsEncodeData);
  t.set("decodeData", jsDecodeData);
  t.set("getDiskSize", intCall<&NativeExports::getDiskSize>);
  t.set("getMemorySize", intCall<&NativeExports::getMemorySize>);
  t.set("setConfig", jsSetConfig);
  t.set("getConfig", jsGetConfig);
  t.set("customerScreen", jsCustomerScreen);
  t.set("getCpuID", jsGetCpuID);
}

void registerTillFunctions(HandlerTable& t) {
  // Comes first so that an entry set below would win over a shared one of the same name.
  registerSharedFunctions(t);
  t.set("getMacAddr", jsGetMacAddr);
  t.set("scaleDahuaGetWeight", jsScaleDahuaGetWeight);
  t.set("scaleDjGetWeight", jsScaleDjGetWeight);
  t.set("scaleClear", boolCall<&NativeExports::scaleClear>);
  t.set("enumPrinterNames", jsEnumPrinterNames);
  t.set("printerPrint", jsPrinterPrint);
  t.set("posLog", jsPosLog);
  t.set("externalExcute", jsExternalExcute);
  t.set("terminProgram", jsTerminProgram);
  t.set("rawPrint", jsRawPrint);
  t.set("sendOutMessage", jsSendOutMessage);
  t.set("downloadResource", jsDownloadResource);
  t.set("deleteResource", jsDeleteResource);
  t.set("checkDoubleMonitor", boolCall<&NativeExports::checkDoubleMonitor>);
}

// Each separator ends a piece, and a piece starts only while text is left. That is why a trailing
// separator adds nothing, while two in a row give an empty piece between them.
std::vector<std::string> splitString(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(separator, start);
    // Without this, the last piece would leave start at npos + 1, which wraps to 0, and the loop
    // would begin again from the front.
    if (end == std::string::npos) end = text.size();
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

// Stops at the first character that is not a digit, so "12x" gives 12 and "x12" gives 0. No input
// is reported as an error.
unsigned char byteFromDecimal(const std::string& piece) {
  size_t i = 0;
  while (i < piece.size() && std::isspace(static_cast<unsigned char>(piece[i]))) ++i;
  bool negative = false;
  if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) negative = piece[i++] == '-';
  long long v = 0;
  for (; i < piece.size() && std::isdigit(static_cast<unsigned char>(piece[i])); ++i) {
    v = v * 10 + (piece[i] - '0');
    // Stops the growth at one above INT_MAX, so long digit runs cannot overflow v, while
    // -2147483648 can still be formed by the negation below.
    if (v > 2147483648LL) v = 2147483648LL;
  }
  if (negative) v = -v;
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  // Only the low byte is kept: 256 gives 0, 300 gives 44 and -1 gives 255. Numbers above the int
  // range were clamped to INT_MAX and give 255, those below it to INT_MIN and give 0.
  return static_cast<unsigned char>(static_cast<int>(v) & 0xFF);
}

}  // namespace lm::shell
