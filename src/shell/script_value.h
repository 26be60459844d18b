// Values crossing the script object's boundary, as plain C++ so the handlers and their
// argument tests run without a JavaScript engine. The web process glue converts between
// these and JavaScriptCore values.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace lm::shell {

struct ScriptValue {
  enum class Kind { Undefined, Null, Boolean, Number, String, Object };

  Kind kind = Kind::Undefined;
  bool boolean = false;
  double number = 0;
  std::string text;                  // strings, as UTF-8
  std::vector<ScriptValue> elements; // objects: indexed elements (arrays, typed arrays)

  static ScriptValue undefined() { return {}; }
  static ScriptValue null();
  static ScriptValue ofBool(bool b);
  static ScriptValue ofNumber(double n);
  static ScriptValue ofString(std::string s);
  static ScriptValue ofArray(std::vector<ScriptValue> items);

  // The engine-independent forms of the tests the handlers apply:
  // string; integer = a number that is a whole 32-bit signed value (not -0);
  // unsigned = a whole number in 0..2^32-1 (not -0); object = any object (arrays too).
  bool isUndefined() const { return kind == Kind::Undefined; }
  bool isString() const { return kind == Kind::String; }
  bool isBool() const { return kind == Kind::Boolean; }
  bool isNumber() const { return kind == Kind::Number; }
  bool isInt() const;
  bool isUInt() const;
  bool isObject() const { return kind == Kind::Object; }
  // True only for the boolean true.
  bool boolValue() const { return kind == Kind::Boolean && boolean; }
  // Integer and unsigned reads: the value for whole numbers in range (an int read of an
  // unsigned value keeps its 32 bits), 0 for anything else.
  int32_t intValue() const;
  uint32_t uintValue() const;

  bool operator==(const ScriptValue& o) const;
};

}  // namespace lm::shell
