/*
 * Implements the value type that carries arguments and results between script and handlers.
 * Booleans and numbers sit in the value itself, while strings and objects point to a shared
 * Content, which holds a source, a finished text or both. Readers check the kind first, then
 * prefer text already fetched and otherwise ask the source. Copies share their Content, so a text
 * fetched through one copy is there for the others; nothing here locks it.
 */
#include "shell/script_value.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace lm::shell {
namespace {

// NaN and the infinities fail the finite test. Since -0 == 0, only the sign bit tells -0 apart.
bool isWhole(double n) { return std::isfinite(n) && std::trunc(n) == n && !(n == 0 && std::signbit(n)); }

// UTF-16 code units of a UTF-8 text: one per sequence, two for a four-byte sequence.
double utf16Length(const std::string& utf8) {
  double n = 0;
  for (unsigned char c : utf8) {
    // Continuation bytes (10xxxxxx) are skipped. The two bytes C3 A9 count as 1, and the four
    // bytes F0 9F 98 80 count as 2, a surrogate pair.
    if ((c & 0xC0) != 0x80) ++n;
    if (c >= 0xF0) ++n;
  }
  return n;
}

// Elements held in C++ (ofArray).
class ArraySource final : public ScriptValue::Source {
 public:
  explicit ArraySource(std::vector<ScriptValue> items) : items_(std::move(items)) {}
  double length() const override { return static_cast<double>(items_.size()); }
  void readBytes(std::size_t count, unsigned char* out) const override {
    // The cast keeps the low 8 bits: 256 gives 0, -1 gives 255, and 1.5 gives 0 because
    // uintValue() refuses it.
    for (std::size_t i = 0; i < count && i < items_.size(); ++i) out[i] = static_cast<unsigned char>(items_[i].uintValue());
  }

 private:
  std::vector<ScriptValue> items_;
};

// Occurrences of an ASCII character in a UTF-8 text (it never occurs inside a longer
// sequence), up to limit.
std::size_t countIn(const std::string& utf8, char ascii, std::size_t limit) {
  std::size_t n = 0;
  for (std::size_t at = utf8.find(ascii); at != std::string::npos && n < limit; at = utf8.find(ascii, at + 1)) ++n;
  return n;
}

}  // namespace

struct ScriptValue::Content {
  std::shared_ptr<const Source> source;
  std::optional<std::string> text;  // strings: filled on first read
};

ScriptValue ScriptValue::null() {
  ScriptValue v;
  v.kind_ = Kind::Null;
  return v;
}
ScriptValue ScriptValue::ofBool(bool b) {
  ScriptValue v;
  v.kind_ = Kind::Boolean;
  v.boolean_ = b;
  return v;
}
ScriptValue ScriptValue::ofNumber(double n) {
  ScriptValue v;
  v.kind_ = Kind::Number;
  v.number_ = n;
  return v;
}
ScriptValue ScriptValue::ofString(std::string utf8) {
  ScriptValue v;
  v.kind_ = Kind::String;
  v.content_ = std::make_shared<Content>();
  v.content_->text = std::move(utf8);
  return v;
}
ScriptValue ScriptValue::ofArray(std::vector<ScriptValue> items) {
  return ofSource(Kind::Object, std::make_shared<ArraySource>(std::move(items)));
}
ScriptValue ScriptValue::ofSource(Kind kind, std::shared_ptr<const Source> source) {
  ScriptValue v;
  v.kind_ = kind;
  v.content_ = std::make_shared<Content>();
  v.content_->source = std::move(source);
  return v;
}

bool ScriptValue::isInt() const {
  return kind_ == Kind::Number && isWhole(number_) && number_ >= -2147483648.0 && number_ <= 2147483647.0;
}

bool ScriptValue::isUInt() const {
  return kind_ == Kind::Number && isWhole(number_) && number_ >= 0 && number_ <= 4294967295.0;
}

// The signed range is tried first; 4294967295 fails it, passes the unsigned one and comes back as
// -1.
int32_t ScriptValue::intValue() const {
  if (isInt()) return static_cast<int32_t>(number_);
  if (isUInt()) return static_cast<int32_t>(static_cast<uint32_t>(number_));
  return 0;
}

// The mirror case: -1 comes back as 4294967295.
uint32_t ScriptValue::uintValue() const {
  if (isUInt()) return static_cast<uint32_t>(number_);
  if (isInt()) return static_cast<uint32_t>(static_cast<int32_t>(number_));
  return 0;
}

// The reference points into the shared Content, so it holds only while some copy of this value
// lives.
const std::string& ScriptValue::text() const {
  static const std::string empty;
  if (kind_ != Kind::String || !content_) return empty;
  if (!content_->text) content_->text = content_->source ? content_->source->text() : std::string();
  return *content_->text;
}

double ScriptValue::length() const {
  if (!content_) return 0;
  // Text already at hand is counted here; an unread string falls through to its source's own
  // length, which avoids the conversion.
  if (kind_ == Kind::String && (content_->text || !content_->source)) return utf16Length(text());
  if ((kind_ != Kind::Object && kind_ != Kind::String) || !content_->source) return 0;
  double n = content_->source->length();
  // The source may report any double: NaN, infinite and negative lengths become 0, and 2.7 becomes
  // 2.
  return std::isfinite(n) && n > 0 ? std::trunc(n) : 0;
}

// Fallback for sources that don't override it; this one does fetch the whole text.
std::size_t ScriptValue::Source::countOf(char ascii, std::size_t limit) const {
  return countIn(text(), ascii, limit);
}

std::size_t ScriptValue::countOf(char ascii, std::size_t limit) const {
  if (kind_ != Kind::String || !content_) return 0;
  if (content_->text || !content_->source) return countIn(text(), ascii, limit);
  return content_->source->countOf(ascii, limit);
}

std::vector<unsigned char> ScriptValue::bytes(std::size_t count) const {
  std::vector<unsigned char> out;
  if (kind_ != Kind::Object) return out;
  out.assign(count, 0);
  if (!content_ || !content_->source) return out;
  const double available = length();
  // Compared as doubles, because casting a length too large for size_t would be undefined. With
  // count 4 and length 2, n is 2 and the last two bytes stay 0.
  const std::size_t n = available < static_cast<double>(count) ? static_cast<std::size_t>(available) : count;
  if (n) content_->source->readBytes(n, out.data());
  return out;
}

bool ScriptValue::operator==(const ScriptValue& o) const {
  if (kind_ != o.kind_) return false;
  switch (kind_) {
    case Kind::Undefined:
    case Kind::Null:
      return true;
    case Kind::Boolean:
      return boolean_ == o.boolean_;
    case Kind::Number:
      // NaN differs from itself here, and 0 equals -0.
      return number_ == o.number_;
    case Kind::String:
      // May fetch both texts from their sources.
      return text() == o.text();
    case Kind::Object:
      // Objects compare by identity: a copy equals its original, but two arrays built separately
      // from equal items differ.
      return content_ == o.content_;
  }
  return false;
}

}  // namespace lm::shell
