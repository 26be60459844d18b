// The cashier's byte lists from pages (writeFile's "27,64,…" with its length): the
// pieces and each piece read as a decimal byte, against a plain split. Input: the list
// text as it stands.
#include <cctype>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "shell/shared_script_functions.h"

namespace {

// strtol's reading of one piece with the 32-bit clamp, low 8 bits kept.
unsigned char expectedByte(const std::string& piece) {
  std::size_t i = 0;
  while (i < piece.size() && std::isspace(static_cast<unsigned char>(piece[i]))) ++i;
  bool negative = false;
  if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) negative = piece[i++] == '-';
  long long v = 0;
  bool big = false;
  for (; i < piece.size() && std::isdigit(static_cast<unsigned char>(piece[i])); ++i) {
    if (!big) v = v * 10 + (piece[i] - '0');
    if (v > INT_MAX) big = true;
  }
  if (big) return negative ? 0x00 : 0xFF;  // INT_MIN and INT_MAX
  return static_cast<unsigned char>(static_cast<unsigned int>(negative ? -v : v) & 0xFF);
}

// Pieces between "," separators; a separator at the end adds none.
std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> pieces;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lm::fuzz::Input in(data, size);
  const std::string text(in.rest());
  const auto pieces = split(text);
  std::string joined;
  std::vector<unsigned char> expected;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) joined += ',';
    joined += pieces[i];
    expected.push_back(expectedByte(pieces[i]));
    LM_FUZZ_CHECK(lm::shell::byteFromDecimal(pieces[i]) == expected.back());
  }
  // Nothing is lost but one trailing separator.
  std::string whole = text;
  if (!whole.empty() && whole.back() == ',') whole.pop_back();
  LM_FUZZ_CHECK(joined == whole);
  // The byte list has exactly one byte per piece, and no other count is accepted.
  LM_FUZZ_CHECK(lm::shell::byteList(text, pieces.size()) == expected);
  LM_FUZZ_CHECK(!lm::shell::byteList(text, pieces.size() + 1));
  LM_FUZZ_CHECK(pieces.empty() || !lm::shell::byteList(text, pieces.size() - 1));
  return 0;
}
