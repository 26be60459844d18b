// The customer display's own command line: "-debug" as the first argument, the window
// width and height as the second and third (read whatever the first is). Switches
// ("--name[=value]") are kept apart by the shell's CommandLine and never count here.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace lm::display {

struct DisplayArguments {
  bool debugMode = false;  // first argument exactly "-debug"
  int width = 1024;        // second argument, when there is one
  int height = 768;        // third argument, when there is one
};

// positional[0] is the program.
DisplayArguments readDisplayArguments(const std::vector<std::string>& positional);

// A decimal number as the C library's atoi reads it: optional leading white space and
// sign, then digits; anything else ends it, no digits give 0. Values beyond the 32-bit
// range are clamped.
int decimalNumber(std::string_view text);

}  // namespace lm::display
