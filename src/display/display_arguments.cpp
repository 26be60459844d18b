/*
 * Reads the display's size and debug switch from its argument list. Missing arguments keep the
 * defaults of DisplayArguments, while text without leading digits reads as 0.
 */
#include "display/display_arguments.h"

#include <climits>

namespace lm::display {

int decimalNumber(std::string_view text) {
  size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  while (i < text.size() && space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + (text[i] - '0');
    // Held one above INT_MAX so that long input cannot overflow and "-2147483648" still comes out
    // exactly; without the minus sign that value ends as 2147483647.
    if (v > static_cast<long long>(INT_MAX) + 1) v = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) v = -v;
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  return static_cast<int>(v);
}

DisplayArguments readDisplayArguments(const std::vector<std::string>& args) {
  DisplayArguments out;
  if (args.size() <= 1) return out;
  if (args.size() >= 3) out.width = decimalNumber(args[2]);
  if (args.size() >= 4) out.height = decimalNumber(args[3]);
  out.debugMode = args[1] == "-debug";
  return out;
}

}  // namespace lm::display
