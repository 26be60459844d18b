#include "shell/script_value.h"

#include <cmath>

namespace lm::shell {
namespace {

bool isWhole(double n) { return std::isfinite(n) && std::trunc(n) == n && !(n == 0 && std::signbit(n)); }

}  // namespace

ScriptValue ScriptValue::null() {
  ScriptValue v;
  v.kind = Kind::Null;
  return v;
}
ScriptValue ScriptValue::ofBool(bool b) {
  ScriptValue v;
  v.kind = Kind::Boolean;
  v.boolean = b;
  return v;
}
ScriptValue ScriptValue::ofNumber(double n) {
  ScriptValue v;
  v.kind = Kind::Number;
  v.number = n;
  return v;
}
ScriptValue ScriptValue::ofString(std::string s) {
  ScriptValue v;
  v.kind = Kind::String;
  v.text = std::move(s);
  return v;
}
ScriptValue ScriptValue::ofArray(std::vector<ScriptValue> items) {
  ScriptValue v;
  v.kind = Kind::Object;
  v.elements = std::move(items);
  return v;
}

bool ScriptValue::isInt() const {
  return kind == Kind::Number && isWhole(number) && number >= -2147483648.0 && number <= 2147483647.0;
}

bool ScriptValue::isUInt() const {
  return kind == Kind::Number && isWhole(number) && number >= 0 && number <= 4294967295.0;
}

int32_t ScriptValue::intValue() const {
  if (isInt()) return static_cast<int32_t>(number);
  if (isUInt()) return static_cast<int32_t>(static_cast<uint32_t>(number));
  return 0;
}

uint32_t ScriptValue::uintValue() const {
  if (isUInt()) return static_cast<uint32_t>(number);
  if (isInt()) return static_cast<uint32_t>(static_cast<int32_t>(number));
  return 0;
}

bool ScriptValue::operator==(const ScriptValue& o) const {
  if (kind != o.kind) return false;
  switch (kind) {
    case Kind::Undefined:
    case Kind::Null:
      return true;
    case Kind::Boolean:
      return boolean == o.boolean;
    case Kind::Number:
      return number == o.number;
    case Kind::String:
      return text == o.text;
    case Kind::Object:
      return elements == o.elements;
  }
  return false;
}

}  // namespace lm::shell
