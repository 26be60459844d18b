/*
 * Serves page calls by checking the arguments, calling an export of the device library and turning
 * its result into a script value. Wrong arguments and unbound exports are answered with an error
 * text in ret, and the handler still returns true. The exports come from the one NativeBinding,
 * which jsInitDll loads, so a page calls initDll before the functions that need the library.
 * Parameter names and handlers live in separate tables, both keyed by function name:
 * declaredFunctions builds the first, registerSharedFunctions fills the second.
 */
#include "shell/shared_script_functions.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "common/code_page.h"
#include "shell/machine_handlers.h"
#include "shell/native_binding.h"

namespace lm::shell {
namespace {

using Args = std::vector<ScriptValue>;
const NativeExports& ex() { return nativeExports(); }

ScriptValue str(const char* s) { return ScriptValue::ofString(s); }

// A null result becomes undefined here; takeLibraryString alone would turn it into an empty
// string.
bool jsGetUsbPort(const Args&, ScriptValue& ret) {
  if (!ex().getUsbPort) return ret = str(texts::kNoCallInitDll), true;
  char* ports = ex().getUsbPort();
  ret = ports ? takeLibraryString(ports) : ScriptValue::undefined();
  return true;
}

bool jsCreateFile(const Args& a, ScriptValue& ret) {
  if (!ex().createFile) return ret = str(texts::kNoCallInitDll), true;
  if (a.empty() || !a[0].isString()) return ret = str(texts::kFirstParamString), true;
  ret = ScriptValue::ofNumber(ex().createFile(a[0].text().c_str()));
  return true;
}

// Writes either the text itself or the bytes it lists. With a true fourth argument the converted
// text is sent whole; otherwise the text is a decimal list whose piece count must equal len. A
// nonzero result of the export gives true.
bool jsWriteFile(const Args& a, ScriptValue& ret) {
  if (!ex().writeFile) return ret = str(texts::kNoCallInitDll), true;
  if (a.size() < 3 || !a[0].isInt() || !a[1].isString() || !a[2].isInt())
    return ret = str(texts::kParamsIsWrong), true;
  int handle = a[0].intValue();
  if (handle == -1) return ret = str(texts::kHandleIsWrong), true;
  // Exactly four arguments select this branch; with a fifth the text is read as a byte list. The
  // size is taken after the conversion, which can change the byte count. len must be an integer
  // here too, but its value is not used.
  if (a.size() == 4 && a[3].boolValue()) {
    std::string ansi = lm::utf8ToAnsi(a[1].text());
    int r = ex().writeFile(handle, reinterpret_cast<const unsigned char*>(ansi.data()), static_cast<int>(ansi.size()));
    ret = ScriptValue::ofBool(r != 0);
    return true;
  }
  // The piece count is tested before the text is converted: a text of n UTF-16 code
  // units has at most n pieces, and at least one when it is not empty; with c
  // separators it has c or c + 1.
  const int len = a[2].intValue();
  const double units = a[1].length();
  // A negative len has to be refused before the casts to size_t below, where it would become a
  // huge count. Length 0 goes only with an empty text, so "27" with len 0 is refused.
  if (len < 0 || len > units || (len == 0 && units > 0)) return ret = str(texts::kParamsLenIsWrong), true;
  const size_t separators = a[1].countOf(',', static_cast<size_t>(len) + 1);
  // "27,64" has one separator, so len 1 and len 2 both pass this test; byteList then finds two
  // pieces and refuses 1.
  if (separators > static_cast<size_t>(len) || separators + 1 < static_cast<size_t>(len))
    return ret = str(texts::kParamsLenIsWrong), true;
  const std::optional<std::vector<unsigned char>> bytes = byteList(a[1].text(), static_cast<size_t>(len));
  if (!bytes) return ret = str(texts::kParamsLenIsWrong), true;
  int r = ex().writeFile(handle, bytes->data(), len);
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

// The member pointer is read from the export table on each call, so a handler registered before
// initDll still finds an export bound later.
template <char* (*NativeExports::*Fn)(const char*, const char*)>
bool codecCall(const Args& a, ScriptValue& ret) {
  auto fn = ex().*Fn;
  if (!fn) return ret = str(texts::kNoCallInitDll), true;
  if (a.size() < 2 || !a[0].isString() || !a[1].isString()) return ret = str(texts::kParamShould2String), true;
  ret = takeLibraryString(fn(a[0].text().c_str(), a[1].text().c_str()));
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

// The answer must not go through takeLibraryString, which would free a buffer the library still
// owns. A null answer becomes an empty string.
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
  // Whether the text reached the display's port: a page can tell that nothing was shown.
  ret = ScriptValue::ofBool(
      ex().customerScreen(a[0].text().c_str(), a[1].intValue(), a[2].intValue(), a[3].text().c_str()));
  return true;
}

// Only parameter names are kept here, for declaredFunctions to look up. An entry brings no handler
// with it: getMacAddr, for example, is listed but not set by registerSharedFunctions.
const std::vector<DeclaredFunction>& sharedDeclarations() {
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
      {"getCpuID", {}},
      {"initPluSetting", {"ip", "type"}},
      {"savePluInfo", {"plu"}},
      {"sendPluToScale", {}},
  };
  return functions;
}

}  // namespace

const NativeExports& nativeExports() { return NativeBinding::instance().exports(); }

ScriptValue takeLibraryString(char* s) {
  // The copy has to be made before freeStr releases the buffer. Null gives an empty string and
  // nothing is freed.
  ScriptValue v = ScriptValue::ofString(s ? s : "");
  if (s && nativeExports().freeStr) nativeExports().freeStr(s);
  return v;
}

std::vector<DeclaredFunction> declaredFunctions(std::initializer_list<Declare> entries) {
  std::vector<DeclaredFunction> functions;
  for (const Declare& e : entries) {
    DeclaredFunction f{e.name, e.params};
    // Only an entry made from a name alone is looked up. One that came with its own list keeps it,
    // even when that list is empty.
    if (e.shared)
      for (const DeclaredFunction& s : sharedDeclarations())
        if (s.name == e.name) f.params = s.params;
    functions.push_back(std::move(f));
  }
  return functions;
}

// The one handler defined here that can return false: a failed load is reported both in ret and in
// the return value.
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

std::optional<std::vector<unsigned char>> byteList(std::string_view text, size_t count) {
  // Pieces are counted first, no further than one past count.
  size_t pieces = 0;
  // The min turns npos into the text size before 1 is added, so npos + 1 cannot wrap to 0 and a
  // last piece without a separator ends the loop. For "27,64" start goes 0, 3, 6.
  for (size_t start = 0; start < text.size() && pieces <= count; ++pieces)
    start = std::min(text.find(',', start), text.size()) + 1;
  if (pieces != count) return std::nullopt;
  std::vector<unsigned char> bytes(count);
  size_t start = 0;
  for (unsigned char& byte : bytes) {
    // The count test above ensures a piece for each byte, so start stays inside the text and
    // substr cannot throw.
    const size_t end = std::min(text.find(',', start), text.size());
    byte = byteFromDecimal(text.substr(start, end - start));
    start = end + 1;
  }
  return bytes;
}

unsigned char byteFromDecimal(std::string_view piece) {
  size_t i = 0;
  while (i < piece.size() && std::isspace(static_cast<unsigned char>(piece[i]))) ++i;
  bool negative = false;
  if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) negative = piece[i++] == '-';
  long long v = 0;
  for (; i < piece.size() && std::isdigit(static_cast<unsigned char>(piece[i])); ++i) {
    v = v * 10 + (piece[i] - '0');
    // Capping in the loop keeps v from overflowing however many digits follow. The cap is one
    // above INT_MAX because -2147483648 is still a valid int.
    if (v > 2147483648LL) v = 2147483648LL;
  }
  if (negative) v = -v;
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  // "300" gives 44 and "-1" gives 255. After the clamps "99999999999" is INT_MAX and gives 255,
  // while "-99999999999" is INT_MIN and gives 0.
  return static_cast<unsigned char>(static_cast<int>(v) & 0xFF);
}

}  // namespace lm::shell
