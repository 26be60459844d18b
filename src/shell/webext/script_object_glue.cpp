#include "shell/webext/script_object_glue.h"

#include <JavaScriptCore/JavaScript.h>

#include <cmath>
#include <memory>

#include "common/debug_log.h"

namespace lm::shell {
namespace {

// Arrays handed to a function keep at most this many elements.
constexpr size_t kMaxElements = 64 * 1024 * 1024;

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

std::string toUtf8(JSStringRef s) {
  size_t max = JSStringGetMaximumUTF8CStringSize(s);
  std::string out(max, '\0');
  size_t n = JSStringGetUTF8CString(s, out.data(), max);  // includes the terminator
  out.resize(n ? n - 1 : 0);
  return out;
}

double typedElement(const void* data, JSTypedArrayType type, size_t i) {
  switch (type) {
    case kJSTypedArrayTypeInt8Array: return static_cast<const int8_t*>(data)[i];
    case kJSTypedArrayTypeUint8Array:
    case kJSTypedArrayTypeUint8ClampedArray: return static_cast<const uint8_t*>(data)[i];
    case kJSTypedArrayTypeInt16Array: return static_cast<const int16_t*>(data)[i];
    case kJSTypedArrayTypeUint16Array: return static_cast<const uint16_t*>(data)[i];
    case kJSTypedArrayTypeInt32Array: return static_cast<const int32_t*>(data)[i];
    case kJSTypedArrayTypeUint32Array: return static_cast<const uint32_t*>(data)[i];
    case kJSTypedArrayTypeFloat32Array: return static_cast<const float*>(data)[i];
    case kJSTypedArrayTypeFloat64Array: return static_cast<const double*>(data)[i];
    default: return NAN;  // BigInt arrays: not whole numbers here
  }
}

void readElements(JSContextRef ctx, JSObjectRef object, ScriptValue& out) {
  JSTypedArrayType type = JSValueGetTypedArrayType(ctx, object, nullptr);
  if (type != kJSTypedArrayTypeNone && type != kJSTypedArrayTypeArrayBuffer) {
    size_t length = std::min(JSObjectGetTypedArrayLength(ctx, object, nullptr), kMaxElements);
    const auto* bytes = static_cast<const char*>(JSObjectGetTypedArrayBytesPtr(ctx, object, nullptr));
    if (!bytes) return;
    bytes += JSObjectGetTypedArrayByteOffset(ctx, object, nullptr);
    out.elements.reserve(length);
    for (size_t i = 0; i < length; ++i) out.elements.push_back(ScriptValue::ofNumber(typedElement(bytes, type, i)));
    return;
  }
  static JSStringRef lengthName = JSStringCreateWithUTF8CString("length");
  JSValueRef exception = nullptr;
  JSValueRef len = JSObjectGetProperty(ctx, object, lengthName, &exception);
  if (exception || !JSValueIsNumber(ctx, len)) return;
  double n = JSValueToNumber(ctx, len, nullptr);
  if (!(n > 0)) return;
  size_t count = n > static_cast<double>(kMaxElements) ? kMaxElements : static_cast<size_t>(n);
  out.elements.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    exception = nullptr;
    JSValueRef el = JSObjectGetPropertyAtIndex(ctx, object, static_cast<unsigned>(i), &exception);
    ScriptValue v;  // elements other than numbers read as 0
    if (!exception && JSValueIsNumber(ctx, el)) v = ScriptValue::ofNumber(JSValueToNumber(ctx, el, nullptr));
    out.elements.push_back(std::move(v));
  }
}

ScriptValue fromJs(JSContextRef ctx, JSValueRef value) {
  switch (JSValueGetType(ctx, value)) {
    case kJSTypeNull: return ScriptValue::null();
    case kJSTypeBoolean: return ScriptValue::ofBool(JSValueToBoolean(ctx, value));
    case kJSTypeNumber: return ScriptValue::ofNumber(JSValueToNumber(ctx, value, nullptr));
    case kJSTypeString: {
      JsString s(JSValueToStringCopy(ctx, value, nullptr));
      return ScriptValue::ofString(s.ref ? toUtf8(s.ref) : std::string());
    }
    case kJSTypeObject: {
      ScriptValue v;
      v.kind = ScriptValue::Kind::Object;
      readElements(ctx, JSValueToObject(ctx, value, nullptr), v);
      return v;
    }
    default: return ScriptValue::undefined();
  }
}

JSValueRef toJs(JSContextRef ctx, const ScriptValue& value) {
  switch (value.kind) {
    case ScriptValue::Kind::Null: return JSValueMakeNull(ctx);
    case ScriptValue::Kind::Boolean: return JSValueMakeBoolean(ctx, value.boolean);
    case ScriptValue::Kind::Number: return JSValueMakeNumber(ctx, value.number);
    case ScriptValue::Kind::String: {
      JsString s(value.text.c_str());
      return JSValueMakeString(ctx, s.ref);
    }
    default: return JSValueMakeUndefined(ctx);
  }
}

// A hidden native: its private data is its handler.
JSValueRef callNative(JSContextRef ctx, JSObjectRef function, JSObjectRef, size_t argc, const JSValueRef argv[],
                      JSValueRef* exception) {
  std::vector<ScriptValue> args;
  args.reserve(argc);
  for (size_t i = 0; i < argc; ++i) args.push_back(fromJs(ctx, argv[i]));
  CallOutcome out = callHandler(static_cast<const ScriptHandler*>(JSObjectGetPrivate(function)), args);
  if (out.threw) {
    JsString text(out.exception.c_str());
    JSValueRef message = JSValueMakeString(ctx, text.ref);
    *exception = JSObjectMakeError(ctx, 1, &message, nullptr);
    return JSValueMakeUndefined(ctx);
  }
  return toJs(ctx, out.value);
}

JSClassRef nativeClass() {
  static JSClassRef cls = [] {
    JSClassDefinition def = kJSClassDefinitionEmpty;
    def.className = "native";
    def.callAsFunction = callNative;
    return JSClassCreate(&def);
  }();
  return cls;
}

void logException(JSContextRef ctx, JSValueRef exception) {
  if (!exception) return;
  JsString s(JSValueToStringCopy(ctx, exception, nullptr));
  lm::debugPrint("script object: " + (s.ref ? toUtf8(s.ref) : std::string("?")));
}

}  // namespace

void installScriptObject(WebKitFrame* frame, WebKitScriptWorld* world, const std::string& source,
                         const std::vector<const ScriptHandler*>& handlers) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSGlobalContextRef ctx = webkit_frame_get_javascript_context_for_script_world(frame, world);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!ctx) return;
  JsString script(source.c_str());
  JSValueRef exception = nullptr;
  JSValueRef installer = JSEvaluateScript(ctx, script.ref, nullptr, nullptr, 1, &exception);
  if (exception || !installer || !JSValueIsObject(ctx, installer)) return logException(ctx, exception);
  JSObjectRef fn = JSValueToObject(ctx, installer, nullptr);
  if (!JSObjectIsFunction(ctx, fn)) return;
  std::vector<JSValueRef> natives;
  natives.reserve(handlers.size());
  for (const ScriptHandler* h : handlers) natives.push_back(JSObjectMake(ctx, nativeClass(), const_cast<ScriptHandler*>(h)));
  JSObjectRef array = JSObjectMakeArray(ctx, natives.size(), natives.data(), &exception);
  if (exception) return logException(ctx, exception);
  JSValueRef arg = array;
  JSObjectCallAsFunction(ctx, fn, nullptr, 1, &arg, &exception);
  logException(ctx, exception);
}

}  // namespace lm::shell
