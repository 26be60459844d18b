// Values crossing the script object's boundary, as plain C++ so the handlers and their
// argument tests run without a JavaScript engine.
//
// Arguments are read lazily: the kind, booleans and numbers are known at once, but a
// string's text and an object's elements are fetched from the engine only when a handler
// asks for them, so a handler tests the type first and reads only what it uses. The web
// process glue makes arguments with ofSource(); tests make them with ofString()/ofArray().
// An argument's source is valid only during the call: keep copies of what you read, not
// the argument.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lm::shell {

class ScriptValue {
 public:
  enum class Kind { Undefined, Null, Boolean, Number, String, Object };

  // Engine side of a string or object argument.
  class Source {
   public:
    virtual ~Source() = default;
    // Strings: the text as UTF-8 (lone surrogates become U+FFFD; see lm::wideToUtf8).
    virtual std::string text() const { return {}; }
    // Objects: the "length" property (element count of a typed array, byte length of
    // an ArrayBuffer); 0 when it is not a number. Strings: the length in UTF-16 code
    // units, read without converting the text.
    virtual double length() const { return 0; }
    // Strings: how often an ASCII character occurs, counted no further than limit,
    // without converting the text to UTF-8.
    virtual std::size_t countOf(char ascii, std::size_t limit) const;
    // Objects: elements 0 .. count-1 as bytes into out (count bytes, zeroed by the
    // caller): the low 8 bits of each element read as unsigned; missing elements and
    // elements that are not whole numbers stay 0.
    virtual void readBytes(std::size_t count, unsigned char* out) const {}
  };

  ScriptValue() = default;
  static ScriptValue undefined() { return {}; }
  static ScriptValue null();
  static ScriptValue ofBool(bool b);
  static ScriptValue ofNumber(double n);
  static ScriptValue ofString(std::string utf8);
  // An array of the given elements (plain C++; tests and handlers).
  static ScriptValue ofArray(std::vector<ScriptValue> items);
  // A string or object whose content the source reads on demand.
  static ScriptValue ofSource(Kind kind, std::shared_ptr<const Source> source);

  Kind kind() const { return kind_; }
  // The engine-independent forms of the tests the handlers apply:
  // string; integer = a number that is a whole 32-bit signed value (not -0);
  // unsigned = a whole number in 0..2^32-1 (not -0); object = any object (arrays too).
  bool isUndefined() const { return kind_ == Kind::Undefined; }
  bool isString() const { return kind_ == Kind::String; }
  bool isBool() const { return kind_ == Kind::Boolean; }
  bool isNumber() const { return kind_ == Kind::Number; }
  bool isInt() const;
  bool isUInt() const;
  bool isObject() const { return kind_ == Kind::Object; }
  // True only for the boolean true.
  bool boolValue() const { return kind_ == Kind::Boolean && boolean_; }
  double number() const { return kind_ == Kind::Number ? number_ : 0; }
  // Integer and unsigned reads: the value for whole numbers in range (an int read of an
  // unsigned value keeps its 32 bits), 0 for anything else.
  int32_t intValue() const;
  uint32_t uintValue() const;
  // A string's text as UTF-8 (read once, then kept); "" for other kinds.
  const std::string& text() const;
  // An object's length (see Source::length); a string's length in UTF-16 code units,
  // known without converting its text (so a handler can refuse a text by its size
  // first); 0 for other kinds.
  double length() const;
  // How often an ASCII character occurs in a string, counted no further than limit
  // (without converting the text when it has not been read); 0 for other kinds.
  std::size_t countOf(char ascii, std::size_t limit) const;
  // An object's first count elements as bytes (see Source::readBytes); only
  // min(count, length) elements are read, the rest are 0. Empty for other kinds.
  std::vector<unsigned char> bytes(std::size_t count) const;

  bool operator==(const ScriptValue& o) const;
  bool operator!=(const ScriptValue& o) const { return !(*this == o); }

 private:
  struct Content;
  Kind kind_ = Kind::Undefined;
  bool boolean_ = false;
  double number_ = 0;
  std::shared_ptr<Content> content_;  // strings and objects
};

}  // namespace lm::shell
