/*
 * Puts the script object into a page's context and carries its calls to C++ handlers and back.
 * installScriptObject evaluates the source to a function and hands it an array of callable
 * objects, each pointing to its NativeEntry. When script calls one, callNative wraps the arguments
 * with fromJs, runs the handler, and either returns the result through toJs or throws an Error.
 * String and object arguments are not copied up front: they become sources that read the engine's
 * value when asked, and so are tied to the running call.
 */
#include "shell/webext/script_object_glue.h"

#include <JavaScriptCore/JavaScript.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "common/code_page.h"
#include "common/debug_log.h"

namespace lm::shell {
namespace {

// Owns one reference and releases it once, which is why copying is deleted. The JSStringRef
// constructor takes over the caller's reference without retaining it, so it is meant for results
// of Create and Copy functions. The reference may be null when a conversion failed.
struct JsString {
  explicit JsString(const char* utf8) : ref(JSStringCreateWithUTF8CString(utf8)) {}
  explicit JsString(JSStringRef r) : ref(r) {}
  ~JsString() {
    if (ref) JSStringRelease(ref);
  }
  JsString(const JsString&) = delete;
  JsString& operator=(const JsString&) = delete;
  JSStringRef ref;
};

// The low 8 bits of a typed array's element read as unsigned (ScriptValue::uintValue):
// whole numbers in the 32-bit ranges keep their low byte, anything else gives 0.
unsigned char byteOf(double v) { return static_cast<unsigned char>(ScriptValue::ofNumber(v).uintValue()); }

// Writes one byte per element, whatever the element size; count is in elements. Passing through
// double loses nothing for integers of up to 32 bits. An Int32 element of 258 (0x102) becomes 2,
// and -1 becomes 255.
template <typename T>
void convertTyped(const void* data, std::size_t count, unsigned char* out) {
  const T* p = static_cast<const T*>(data);
  for (std::size_t i = 0; i < count; ++i) out[i] = byteOf(static_cast<double>(p[i]));
}

// A string argument read on demand. Each call of text() converts the whole string again, while
// length() and the usual path of countOf() work without a copy on this side.
class JsStringSource final : public ScriptValue::Source {
 public:
  JsStringSource(JSContextRef ctx, JSValueRef value) : ctx_(ctx), value_(value) {}
  std::string text() const override { return scriptText(ctx_, value_); }
  // The string's own "length", through its wrapper object: no copy, no conversion.
  double length() const override {
    // Made once and kept for the life of the process, so repeated calls do not create the name
    // again.
    static JSStringRef lengthName = JSStringCreateWithUTF8CString("length");
    JSObjectRef wrapper = JSValueToObject(ctx_, value_, nullptr);
    JSValueRef len = wrapper ? JSObjectGetProperty(ctx_, wrapper, lengthName, nullptr) : nullptr;
    return len && JSValueIsNumber(ctx_, len) ? JSValueToNumber(ctx_, len, nullptr) : 0;
  }
  // Counted in the engine's UTF-16 units, stopping at limit. The engine's own indexOf
  // reads the string in place; JSStringGetCharactersPtr would first copy it and widen a
  // Latin-1 string to UTF-16 (over a second for 128 Mi characters). A page that replaced
  // indexOf only miscounts its own call, which the byte-list parser checks again; the
  // count stays bounded by the string's length.
  std::size_t countOf(char ascii, std::size_t limit) const override {
    static JSStringRef params[] = {JSStringCreateWithUTF8CString("s"), JSStringCreateWithUTF8CString("c"),
                                   JSStringCreateWithUTF8CString("limit")};
    // With s "1,2,3", c "," and a limit of 10, j is 1, then 3, then -1, and the result is 2. A
    // position must lie beyond the last one and below len to count, so -1 ends the loop.
    static JSStringRef body = JSStringCreateWithUTF8CString(
        "var n = 0, i = -1, len = s.length;"
        "while (n < limit) { var j = s.indexOf(c, i + 1); if (!(j > i && j < len)) break; i = j; ++n; }"
        "return n;");
    JSValueRef exception = nullptr;
    JSObjectRef counter = JSObjectMakeFunction(ctx_, nullptr, 3, params, body, nullptr, 1, &exception);
    if (counter && !exception) {
      const char separator[2] = {ascii, 0};
      JsString c(separator);
      JSValueRef args[] = {value_, JSValueMakeString(ctx_, c.ref), JSValueMakeNumber(ctx_, static_cast<double>(limit))};
      JSValueRef n = JSObjectCallAsFunction(ctx_, counter, nullptr, 3, args, &exception);
      if (n && !exception && JSValueIsNumber(ctx_, n)) {
        const double count = JSValueToNumber(ctx_, n, nullptr);
        // The range is checked before the cast; NaN fails both comparisons and goes on to the
        // count in a copy.
        if (count >= 0 && count <= static_cast<double>(limit)) return static_cast<std::size_t>(count);
      }
    }
    // Reached when the function could not be made, threw, or returned something other than a
    // number from 0 to limit.
    return countInCopy(ascii, limit);
  }

 private:
  // Gives the same count from a UTF-16 copy, without running indexOf. A string that cannot be
  // copied counts as 0.
  std::size_t countInCopy(char ascii, std::size_t limit) const {
    JsString s(JSValueToStringCopy(ctx_, value_, nullptr));
    if (!s.ref) return 0;
    const JSChar* chars = JSStringGetCharactersPtr(s.ref);
    const std::size_t size = JSStringGetLength(s.ref);
    std::size_t n = 0;
    for (std::size_t i = 0; i < size && n < limit; ++i)
      if (chars[i] == static_cast<JSChar>(ascii)) ++n;
    return n;
  }

  JSContextRef ctx_;
  JSValueRef value_;  // an argument of the running call: alive for the call
};

// An object argument, read on demand: typed arrays and ArrayBuffers as one block of
// memory, other objects element by element (only the elements asked for).
class JsObjectSource final : public ScriptValue::Source {
 public:
  // The type is asked for once, and both length() and readBytes() choose their way of reading by
  // it. Plain objects and ordinary arrays give kJSTypedArrayTypeNone.
  JsObjectSource(JSContextRef ctx, JSObjectRef object)
      : ctx_(ctx), object_(object), type_(JSValueGetTypedArrayType(ctx, object, nullptr)) {}

  double length() const override {
    if (type_ == kJSTypedArrayTypeArrayBuffer)
      return static_cast<double>(JSObjectGetArrayBufferByteLength(ctx_, object_, nullptr));
    // This length is in elements, not bytes: an Int32Array over 8 bytes gives 2.
    if (type_ != kJSTypedArrayTypeNone) return static_cast<double>(JSObjectGetTypedArrayLength(ctx_, object_, nullptr));
    static JSStringRef lengthName = JSStringCreateWithUTF8CString("length");
    JSValueRef exception = nullptr;
    // Reading the property can run a getter of the page, which may throw; that counts as length 0.
    // A number is passed on as it is, even if negative, fractional or NaN.
    JSValueRef len = JSObjectGetProperty(ctx_, object_, lengthName, &exception);
    if (exception || !JSValueIsNumber(ctx_, len)) return 0;
    return JSValueToNumber(ctx_, len, nullptr);
  }

  // Writes at most count bytes, one per element. Slots without a readable number are left
  // untouched, so they read as 0 only if the caller passes a zeroed buffer.
  void readBytes(std::size_t count, unsigned char* out) const override {
    if (type_ == kJSTypedArrayTypeArrayBuffer) {
      const void* data = JSObjectGetArrayBufferBytesPtr(ctx_, object_, nullptr);
      // The length is asked for again and caps the copy, so a count larger than the buffer does
      // not read past its end.
      if (data) std::memcpy(out, data, std::min(count, JSObjectGetArrayBufferByteLength(ctx_, object_, nullptr)));
      return;
    }
    if (type_ != kJSTypedArrayTypeNone) {
      const auto* base = static_cast<const char*>(JSObjectGetTypedArrayBytesPtr(ctx_, object_, nullptr));
      if (!base) return;
      count = std::min(count, JSObjectGetTypedArrayLength(ctx_, object_, nullptr));
      // The bytes pointer is the start of the backing buffer, but a view may begin further in: a
      // Uint16Array made at byte offset 4 starts at base + 4. The offset is in bytes, hence the
      // char pointer.
      const void* data = base + JSObjectGetTypedArrayByteOffset(ctx_, object_, nullptr);
      switch (type_) {
        case kJSTypedArrayTypeInt8Array:
        case kJSTypedArrayTypeUint8Array:
        // One-byte elements need no conversion: an Int8 of -1 is already stored as 255, the byte
        // that byteOf would give.
        case kJSTypedArrayTypeUint8ClampedArray: std::memcpy(out, data, count); break;
        case kJSTypedArrayTypeInt16Array: convertTyped<int16_t>(data, count, out); break;
        case kJSTypedArrayTypeUint16Array: convertTyped<uint16_t>(data, count, out); break;
        case kJSTypedArrayTypeInt32Array: convertTyped<int32_t>(data, count, out); break;
        case kJSTypedArrayTypeUint32Array: convertTyped<uint32_t>(data, count, out); break;
        case kJSTypedArrayTypeFloat32Array: convertTyped<float>(data, count, out); break;
        case kJSTypedArrayTypeFloat64Array: convertTyped<double>(data, count, out); break;
        default: break;  // BigInt arrays: not whole numbers here
      }
      return;
    }
    for (std::size_t i = 0; i < count; ++i) {
      // A fresh exception for each element, so a getter that throws loses its own element and the
      // loop goes on.
      JSValueRef exception = nullptr;
      JSValueRef el = JSObjectGetPropertyAtIndex(ctx_, object_, static_cast<unsigned>(i), &exception);
      // Elements other than numbers read as 0.
      if (!exception && JSValueIsNumber(ctx_, el)) out[i] = byteOf(JSValueToNumber(ctx_, el, nullptr));
    }
  }

 private:
  JSContextRef ctx_;
  JSObjectRef object_;
  JSTypedArrayType type_;
};

// Primitives are copied; strings and objects are wrapped. The wrappers do not protect their value
// from garbage collection, so a handler that needs the data after the call must read it out during
// the call.
ScriptValue fromJs(JSContextRef ctx, JSValueRef value) {
  switch (JSValueGetType(ctx, value)) {
    case kJSTypeNull: return ScriptValue::null();
    case kJSTypeBoolean: return ScriptValue::ofBool(JSValueToBoolean(ctx, value));
    case kJSTypeNumber: return ScriptValue::ofNumber(JSValueToNumber(ctx, value, nullptr));
    case kJSTypeString:
      return ScriptValue::ofSource(ScriptValue::Kind::String, std::make_shared<JsStringSource>(ctx, value));
    case kJSTypeObject: {
      JSObjectRef object = JSValueToObject(ctx, value, nullptr);
      if (!object) return ScriptValue::undefined();
      return ScriptValue::ofSource(ScriptValue::Kind::Object, std::make_shared<JsObjectSource>(ctx, object));
    }
    // Undefined ends up here, and so do symbols and other types without a case.
    default: return ScriptValue::undefined();
  }
}

JSValueRef toJs(JSContextRef ctx, const ScriptValue& value) {
  switch (value.kind()) {
    case ScriptValue::Kind::Null: return JSValueMakeNull(ctx);
    case ScriptValue::Kind::Boolean: return JSValueMakeBoolean(ctx, value.boolValue());
    case ScriptValue::Kind::Number: return JSValueMakeNumber(ctx, value.number());
    case ScriptValue::Kind::String: return scriptString(ctx, value.text());
    // An object result is not converted: script receives undefined for it.
    default: return JSValueMakeUndefined(ctx);
  }
}

// A hidden native: its private data is its entry.
JSValueRef callNative(JSContextRef ctx, JSObjectRef function, JSObjectRef, size_t argc, const JSValueRef argv[],
                      JSValueRef* exception) {
  std::vector<ScriptValue> args;
  args.reserve(argc);
  for (size_t i = 0; i < argc; ++i) args.push_back(fromJs(ctx, argv[i]));
  const auto* entry = static_cast<const NativeEntry*>(JSObjectGetPrivate(function));
  // An object without an entry is treated like a declared function without a handler, with
  // callHandler's default exception text.
  CallOutcome out = entry ? callHandler(entry->handler, args, entry->exceptionText) : callHandler(nullptr, args);
  if (out.threw) {
    // Setting the exception is what makes the script's call throw; the engine then ignores the
    // undefined returned with it.
    JsString text(out.exception.c_str());
    JSValueRef message = JSValueMakeString(ctx, text.ref);
    *exception = JSObjectMakeError(ctx, 1, &message, nullptr);
    return JSValueMakeUndefined(ctx);
  }
  return toJs(ctx, out.value);
}

// One class serves all natives, made on first use and kept for the process. callAsFunction is what
// makes its objects callable. There is no finalizer because the private data is borrowed from the
// caller's entries.
JSClassRef nativeClass() {
  static JSClassRef cls = [] {
    JSClassDefinition def = kJSClassDefinitionEmpty;
    def.className = "native";
    def.callAsFunction = callNative;
    return JSClassCreate(&def);
  }();
  return cls;
}

// A null exception logs nothing, so callers can pass theirs on without testing it.
void logException(JSContextRef ctx, JSValueRef exception) {
  if (!exception) return;
  lm::debugPrint("script object: " + scriptText(ctx, exception));
}

}  // namespace

// The conversion can run the page's own toString. If it throws, as it does for a symbol, the copy
// is null and the text is empty.
std::string scriptText(JSContextRef ctx, JSValueRef value) {
  JsString s(JSValueToStringCopy(ctx, value, nullptr));
  if (!s.ref) return {};
  const JSChar* chars = JSStringGetCharactersPtr(s.ref);
  return lm::wideToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(chars), JSStringGetLength(s.ref)));
}

JSValueRef scriptString(JSContextRef ctx, std::string_view utf8) {
  const std::u16string wide = lm::utf8ToWide(utf8);
  // The length is passed along, so a NUL inside the text does not end it.
  JsString s(JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(wide.data()), wide.size()));
  return JSValueMakeString(ctx, s.ref);
}

void installScriptObject(WebKitFrame* frame, WebKitScriptWorld* world, const std::string& source,
                         const std::vector<NativeEntry>& entries) {
  // The deprecated getter is used because it returns the JSGlobalContextRef that the C interface
  // takes.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSGlobalContextRef ctx = webkit_frame_get_javascript_context_for_script_world(frame, world);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!ctx) return;
  JsString script(source.c_str());
  JSValueRef exception = nullptr;
  JSValueRef installer = JSEvaluateScript(ctx, script.ref, nullptr, nullptr, 1, &exception);
  // A source that yields something other than an object without throwing ends here with nothing
  // logged.
  if (exception || !installer || !JSValueIsObject(ctx, installer)) return logException(ctx, exception);
  JSObjectRef fn = JSValueToObject(ctx, installer, nullptr);
  if (!JSObjectIsFunction(ctx, fn)) return;
  std::vector<JSValueRef> natives;
  natives.reserve(entries.size());
  // The natives keep the order of the entries. Each stores the address of its element in the
  // caller's vector, so that vector must not grow or move afterwards. The const_cast only fits the
  // void pointer; callNative reads the entry as const.
  for (const NativeEntry& e : entries) natives.push_back(JSObjectMake(ctx, nativeClass(), const_cast<NativeEntry*>(&e)));
  JSObjectRef array = JSObjectMakeArray(ctx, natives.size(), natives.data(), &exception);
  if (exception) return logException(ctx, exception);
  JSValueRef arg = array;
  JSObjectCallAsFunction(ctx, fn, nullptr, 1, &arg, &exception);
  logException(ctx, exception);
}

}  // namespace lm::shell
