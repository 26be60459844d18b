// The customer display's command line: up to four arguments, one a line. The numbers
// must read as strtoll reads them, clamped to 32 bits.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "display/display_arguments.h"
#include "fuzz_input.h"

namespace {
int reference(const std::string& text) {
  errno = 0;
  long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lm::fuzz::Input in(data, size);
  std::vector<std::string> args = {"Vitrine"};
  while (!in.empty() && args.size() < 5) args.emplace_back(in.line());
  lm::display::DisplayArguments a = lm::display::readDisplayArguments(args);
  LM_FUZZ_CHECK(a.debugMode == (args.size() > 1 && args[1] == "-debug"));
  if (args.size() > 2) {
    const std::string& w = args[2];
    // strtoll stops at a zero byte; the reader must give the same for the text before it.
    LM_FUZZ_CHECK(lm::display::decimalNumber(w.substr(0, w.find('\0'))) == reference(w));
  }
  return 0;
}
