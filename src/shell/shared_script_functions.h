// Script functions the browser programs share: their declarations, which a program's
// table names, and their handlers (device functions backed by libnative.so, the codec,
// and machine functions served in the web process).
#pragma once
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/native_binding.h"
#include "shell/script_object.h"

namespace lm::shell {

// One entry of a program's declared functions: a name alone takes the shared
// declaration of that name (none: no parameters); an own function comes with its
// parameters.
struct Declare {
  Declare(const char* name) : name(name), shared(true) {}
  Declare(const char* name, std::vector<std::string> params) : name(name), params(std::move(params)) {}
  std::string name;
  std::vector<std::string> params;
  bool shared = false;
};

// The declared functions of a table, in the order given.
std::vector<DeclaredFunction> declaredFunctions(std::initializer_list<Declare> entries);

// Handlers the customer display serves too: initDll loads libnative.so; encodeData and
// decodeData call its codec.
bool jsInitDll(const std::vector<ScriptValue>& args, ScriptValue& ret);
bool jsEncodeData(const std::vector<ScriptValue>& args, ScriptValue& ret);
bool jsDecodeData(const std::vector<ScriptValue>& args, ScriptValue& ret);

// The handlers every browser program with the device library serves alike: initDll,
// getUsbPort, createFile, writeFile, closeHandle, isCapsLock, encodeData, decodeData,
// getDiskSize, getMemorySize, setConfig, getConfig, customerScreen, getCpuID.
void registerSharedFunctions(HandlerTable& table);

// The bytes of a byte list ("27,64"): one per piece between "," separators, read with
// byteFromDecimal; "" has no piece, ",1" two, "1,2," two. nullopt when the text has
// another number of pieces than count (counted no further than count + 1).
std::optional<std::vector<unsigned char>> byteList(std::string_view text, size_t count);

// A byte-list piece read as a decimal integer (blanks, optional sign, digits up to the
// first other character; none gives 0; out-of-range values clamp), low 8 bits kept.
unsigned char byteFromDecimal(std::string_view piece);

// Error texts returned to the page as values.
namespace texts {
inline constexpr const char* kNoCallInitDll = "no call initDll";
inline constexpr const char* kParamIsWrong = " param is wrong!";
inline constexpr const char* kParamShould2String = " param should 2 string";
inline constexpr const char* kFirstParamString = "first param should string";
inline constexpr const char* kFirstParamInt = "first param should int";
inline constexpr const char* kParamsIsWrong = "params is wrong!";
inline constexpr const char* kHandleIsWrong = "handle is wrong!";
inline constexpr const char* kParamsLenIsWrong = "params len is wrong!";
inline constexpr const char* kCheckParams = "check params ...";
}  // namespace texts

// Pieces for handlers of library exports.
const NativeExports& nativeExports();
// Copies a string the library allocated into a value and hands it back to freeStr.
ScriptValue takeLibraryString(char* s);

// An export without arguments whose number or boolean is the answer ("no call initDll"
// while it is unbound).
template <int (*NativeExports::*Fn)()>
bool intCall(const std::vector<ScriptValue>&, ScriptValue& ret) {
  auto fn = nativeExports().*Fn;
  ret = fn ? ScriptValue::ofNumber(fn()) : ScriptValue::ofString(texts::kNoCallInitDll);
  return true;
}
template <bool (*NativeExports::*Fn)()>
bool boolCall(const std::vector<ScriptValue>&, ScriptValue& ret) {
  auto fn = nativeExports().*Fn;
  ret = fn ? ScriptValue::ofBool(fn()) : ScriptValue::ofString(texts::kNoCallInitDll);
  return true;
}

}  // namespace lm::shell
