/*
 * Copies values between JavaScriptCore's GObject interface and ScriptValue. fromJsc tests for one
 * kind after another and copies primitives whole; an object goes to readElements, which keeps just
 * its indexed elements, as numbers. toJsc is the way back for primitives: an object is not rebuilt
 * and comes out as undefined.
 */
#include "shell/webext/js_convert.h"

#include <cmath>

namespace lm::shell {
namespace {

struct GFreeString {
  char* s;
  ~GFreeString() { g_free(s); }
};

// The index counts elements, not bytes, and is not checked here: readElements keeps it below the
// array's length. A double holds every 8-, 16- and 32-bit integer exactly. The type decides the
// sign: the byte 0xFF is -1 in an Int8 array and 255 in a Uint8 array.
double typedElement(const void* data, JSCTypedArrayType type, size_t i) {
  switch (type) {
    case JSC_TYPED_ARRAY_INT8: return static_cast<const int8_t*>(data)[i];
    case JSC_TYPED_ARRAY_UINT8:
    case JSC_TYPED_ARRAY_UINT8_CLAMPED: return static_cast<const uint8_t*>(data)[i];
    case JSC_TYPED_ARRAY_INT16: return static_cast<const int16_t*>(data)[i];
    case JSC_TYPED_ARRAY_UINT16: return static_cast<const uint16_t*>(data)[i];
    case JSC_TYPED_ARRAY_INT32: return static_cast<const int32_t*>(data)[i];
    case JSC_TYPED_ARRAY_UINT32: return static_cast<const uint32_t*>(data)[i];
    case JSC_TYPED_ARRAY_FLOAT32: return static_cast<const float*>(data)[i];
    case JSC_TYPED_ARRAY_FLOAT64: return static_cast<const double*>(data)[i];
    default: return NAN;  // 64-bit integer arrays hold BigInts: not whole numbers here
  }
}

void readElements(JSCValue* value, ScriptValue& out) {
  // Typed arrays come first because their memory can be read directly, without a property lookup
  // and a new JSCValue per element.
  if (jsc_value_is_typed_array(value)) {
    gsize length = 0;
    const void* data = jsc_value_typed_array_get_data(value, &length);
    JSCTypedArrayType type = jsc_value_typed_array_get_type(value);
    length = std::min<gsize>(length, kMaxElements);
    out.elements.reserve(length);
    for (gsize i = 0; i < length; ++i) out.elements.push_back(ScriptValue::ofNumber(typedElement(data, type, i)));
    return;
  }
  JSCValue* len = jsc_value_object_get_property(value, "length");
  double n = jsc_value_is_number(len) ? jsc_value_to_double(len) : 0;
  g_object_unref(len);
  // Written as a negation so that NaN leaves here too, along with zero and negative lengths.
  if (!(n > 0)) return;
  // The limit is compared as a double before the cast, since casting a double too large for size_t
  // is undefined. A length of 2.7 gives 2 elements, 1e300 gives kMaxElements.
  size_t count = n > static_cast<double>(kMaxElements) ? kMaxElements : static_cast<size_t>(n);
  out.elements.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    JSCValue* el = jsc_value_object_get_property_at_index(value, static_cast<guint>(i));
    ScriptValue v;
    if (jsc_value_is_number(el)) v = ScriptValue::ofNumber(jsc_value_to_double(el));
    out.elements.push_back(std::move(v));  // elements other than numbers read as 0
    g_object_unref(el);
  }
}

}  // namespace

ScriptValue fromJsc(JSCValue* value) {
  if (!value || jsc_value_is_undefined(value)) return ScriptValue::undefined();
  if (jsc_value_is_null(value)) return ScriptValue::null();
  if (jsc_value_is_boolean(value)) return ScriptValue::ofBool(jsc_value_to_boolean(value));
  if (jsc_value_is_number(value)) return ScriptValue::ofNumber(jsc_value_to_double(value));
  if (jsc_value_is_string(value)) {
    GFreeString s{jsc_value_to_string(value)};
    return ScriptValue::ofString(s.s ? s.s : "");
  }
  if (jsc_value_is_object(value)) {
    ScriptValue v;
    v.kind = ScriptValue::Kind::Object;
    readElements(value, v);
    return v;
  }
  return ScriptValue::undefined();
}

JSCValue* toJsc(JSCContext* context, const ScriptValue& value) {
  switch (value.kind) {
    case ScriptValue::Kind::Null: return jsc_value_new_null(context);
    case ScriptValue::Kind::Boolean: return jsc_value_new_boolean(context, value.boolean);
    case ScriptValue::Kind::Number: return jsc_value_new_number(context, value.number);
    case ScriptValue::Kind::String: return jsc_value_new_string(context, value.text.c_str());
    default: return jsc_value_new_undefined(context);
  }
}

}  // namespace lm::shell
