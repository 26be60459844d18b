// The cashier's script object: its 31 declared functions and the 28 handlers that serve
// them (device functions backed by libnative.so, and machine functions served in the
// web process).
#pragma once
#include <string>
#include <vector>

#include "shell/script_object.h"

namespace lm::shell {

const std::vector<DeclaredFunction>& tillDeclaredFunctions();

// Fills the table with the cashier's handlers (same-named entries are replaced).
void registerTillFunctions(HandlerTable& table);

// Handlers the customer display serves too: initDll loads libnative.so; encodeData and
// decodeData call its codec.
bool jsInitDll(const std::vector<ScriptValue>& args, ScriptValue& ret);
bool jsEncodeData(const std::vector<ScriptValue>& args, ScriptValue& ret);
bool jsDecodeData(const std::vector<ScriptValue>& args, ScriptValue& ret);

// The handlers every browser program with the device library serves alike: initDll,
// getUsbPort, createFile, writeFile, closeHandle, isCapsLock, encodeData, decodeData,
// getDiskSize, getMemorySize, setConfig, getConfig, customerScreen, getCpuID.
void registerSharedFunctions(HandlerTable& table);

// Pieces of text between "," separators: "" gives none; ",1" gives 2; "1,2," gives 2.
std::vector<std::string> splitString(const std::string& text, char separator = ',');

// A byte-list piece read as a decimal integer (blanks, optional sign, digits up to the
// first other character; none gives 0; out-of-range values clamp), low 8 bits kept.
unsigned char byteFromDecimal(const std::string& piece);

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

}  // namespace lm::shell
