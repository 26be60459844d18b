/*
 * Checks the conversions between script values, comma-separated text and raw bytes, using tables
 * of inputs beside their expected results. For values read on demand, the test shares a counting
 * source with the value, so its counters show how many elements or texts were really fetched. The
 * order of statements matters there, since a zero count proves something only before the first
 * read.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>

#include "shell/script_object.h"
#include "shell/shared_script_functions.h"
#include "counting_source.h"

using lm::shell::ScriptValue;
using lm::test::CountingSource;

namespace {

TEST(ScriptValue, ArgumentTests) {
  struct Case {
    ScriptValue v;
    bool isInt, isUInt, isString, isObject;
  } cases[] = {
      {ScriptValue::ofNumber(5), true, true, false, false},
      {ScriptValue::ofNumber(-1), true, false, false, false},
      {ScriptValue::ofNumber(2147483647.0), true, true, false, false},
      {ScriptValue::ofNumber(2147483648.0), false, true, false, false},
      {ScriptValue::ofNumber(4294967296.0), false, false, false, false},
      {ScriptValue::ofNumber(-2147483648.0), true, false, false, false},
      {ScriptValue::ofNumber(1.5), false, false, false, false},
      {ScriptValue::ofNumber(-0.0), false, false, false, false},
      {ScriptValue::ofNumber(NAN), false, false, false, false},
      {ScriptValue::ofString("5"), false, false, true, false},
      {ScriptValue::ofBool(true), false, false, false, false},
      {ScriptValue::ofArray({}), false, false, false, true},
      {ScriptValue::undefined(), false, false, false, false},
      {ScriptValue::null(), false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v.number());
    EXPECT_EQ(c.v.isInt(), c.isInt);
    EXPECT_EQ(c.v.isUInt(), c.isUInt);
    EXPECT_EQ(c.v.isString(), c.isString);
    EXPECT_EQ(c.v.isObject(), c.isObject);
  }
  // Reading through the other signedness keeps the 32-bit pattern, so -1 becomes 0xFFFFFFFF and
  // 4294967295 becomes -1. A fraction gives 0 and is not truncated: 2.5 does not become 2.
  EXPECT_EQ(ScriptValue::ofNumber(-1).uintValue(), 0xFFFFFFFFu);
  EXPECT_EQ(ScriptValue::ofNumber(4294967295.0).intValue(), -1);
  EXPECT_EQ(ScriptValue::ofNumber(2.5).uintValue(), 0u);
  EXPECT_TRUE(ScriptValue::ofBool(true).boolValue());
  EXPECT_FALSE(ScriptValue::ofNumber(1).boolValue());
}

// Byte lists: one byte per piece between separators, and only for the right count.
TEST(ByteList, Pieces) {
  struct Case {
    std::string text;
    std::vector<unsigned char> bytes;
  } cases[] = {
      {"", {}},
      {"1,2,3", {1, 2, 3}},
      {"1,,3", {1, 0, 3}},
      {",1", {0, 1}},
      {"1,2,", {1, 2}},
      {",", {0}},
      {"27", {27}},
      {"27,64", {0x1B, 0x40}},
  };
  for (const auto& c : cases) {
    // The count must match exactly. A final separator opens no further piece, so "1,2," has two
    // pieces and "," has one, while an empty piece before a separator counts as 0.
    EXPECT_EQ(lm::shell::byteList(c.text, c.bytes.size()), c.bytes) << c.text;
    EXPECT_EQ(lm::shell::byteList(c.text, c.bytes.size() + 1), std::nullopt) << c.text;
    // size() is unsigned, so subtracting 1 for the empty list would wrap round to a huge count.
    if (!c.bytes.empty()) {
      EXPECT_EQ(lm::shell::byteList(c.text, c.bytes.size() - 1), std::nullopt) << c.text;
    }
  }
}

TEST(ScriptValue, ArgumentsAreReadOnDemand) {
  auto huge = std::make_shared<CountingSource>(4294967295.0);
  ScriptValue object = ScriptValue::ofSource(ScriptValue::Kind::Object, huge);
  EXPECT_TRUE(object.isObject());
  EXPECT_EQ(huge->elementReads, 0u);
  EXPECT_EQ(object.bytes(3), (std::vector<unsigned char>{1, 2, 3}));
  EXPECT_EQ(huge->elementReads, 3u);
  // Only as many elements as the object has; the rest are 0.
  auto small = std::make_shared<CountingSource>(2);
  EXPECT_EQ(ScriptValue::ofSource(ScriptValue::Kind::Object, small).bytes(4), (std::vector<unsigned char>{1, 2, 0, 0}));
  EXPECT_EQ(small->elementReads, 2u);
  // A length that is negative, NaN or infinite counts as 0: the result is all padding and no
  // element is read.
  for (double bad : {-5.0, double(NAN), double(INFINITY)}) {
    auto odd = std::make_shared<CountingSource>(bad);
    EXPECT_EQ(ScriptValue::ofSource(ScriptValue::Kind::Object, odd).bytes(2), (std::vector<unsigned char>{0, 0}));
    EXPECT_EQ(odd->elementReads, 0u);
  }
  // A string's length is known without converting it (UTF-16 code units).
  auto unread = std::make_shared<CountingSource>(536870912);
  EXPECT_EQ(ScriptValue::ofSource(ScriptValue::Kind::String, unread).length(), 536870912);
  EXPECT_EQ(unread->textReads, 0u);
  EXPECT_EQ(ScriptValue::ofString("a\xE4\xB8\xAD\xF0\x9F\x98\x80").length(), 4);  // a, 中, one astral
  // A string is converted once, when first read.
  auto text = std::make_shared<CountingSource>(0);
  ScriptValue str = ScriptValue::ofSource(ScriptValue::Kind::String, text);
  EXPECT_TRUE(str.isString());
  EXPECT_EQ(text->textReads, 0u);
  // Copied before the first read, so the single conversion counted below shows that both copies
  // share its result.
  ScriptValue copy = str;
  // The literal is split because B is a hex digit and would otherwise be taken into the \xBD
  // escape.
  EXPECT_EQ(copy.text(), "A\xEF\xBF\xBD" "B");
  EXPECT_EQ(str.text(), "A\xEF\xBF\xBD" "B");
  EXPECT_EQ(text->textReads, 1u);
  // Arrays made in C++: elements read as unsigned, low 8 bits.
  ScriptValue array = ScriptValue::ofArray({ScriptValue::ofNumber(27), ScriptValue::ofNumber(-1), ScriptValue::ofNumber(256),
                                            ScriptValue::ofNumber(1.5), ScriptValue::ofString("9")});
  EXPECT_EQ(array.length(), 5);
  // -1 keeps its low byte 0xFF and 256 keeps 0x00; 1.5 and the string "9" give 0, and the sixth
  // byte is padding.
  EXPECT_EQ(array.bytes(6), (std::vector<unsigned char>{27, 0xFF, 0, 0, 0, 0}));
  EXPECT_TRUE(ScriptValue::ofString("x").bytes(2).empty());
}

TEST(ByteList, DecimalPieces) {
  struct Case {
    std::string piece;
    unsigned char byte;
  } cases[] = {
      {"27", 0x1B}, {"64", 0x40}, {"256", 0x00}, {"-1", 0xFF}, {"0x1B", 0x00}, {"", 0x00},
      {"  12abc", 12}, {"+7", 7}, {"abc", 0}, {"99999999999", 0xFF}, {"-99999999999", 0x00}, {"255", 0xFF},
  };
  // Out-of-range numbers clamp before the low byte is taken: -99999999999 modulo 256 would be 1,
  // but a clamped minimum ends in 0x00. Parsing stops at the first non-digit, so "0x1B" gives 0.
  for (const auto& c : cases) EXPECT_EQ(lm::shell::byteFromDecimal(c.piece), c.byte) << c.piece;
}

}  // namespace
