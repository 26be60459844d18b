// The updater's command line: arguments separated by zero bytes, after a channel word
// and a configured base address.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "update/command_line.h"
#include "update/update_utils.h"
#include "update/version_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lm::fuzz::Input in(data, size);
  const std::string channel(in.piece());
  const std::string defaultBase(in.piece());
  std::vector<std::string> args;
  const std::string rest(in.rest());
  // Each zero byte ends one argument, so "a", 0, 0, "b" gives "a", "" and "b", while a zero at the
  // very end adds no empty argument. Without a further zero, end becomes the text's size and start
  // passes it, which ends the loop.
  for (size_t start = 0; start < rest.size();) {
    size_t end = rest.find('\0', start);
    if (end == std::string::npos) end = rest.size();
    args.push_back(rest.substr(start, end - start));
    start = end + 1;
  }
  lm::update::StartOptions o = lm::update::parseCommandLine(args, channel, defaultBase);
  // Only the first argument selects check mode; the emptiness test must come first, as args[0]
  // does not exist in an empty list.
  LM_FUZZ_CHECK(o.checkMode == (!args.empty() && lm::update::equalsIgnoreCase(args[0], "-check")));
  LM_FUZZ_CHECK(o.versionAddress == lm::update::versionAddress(o.baseAddress));
  bool named = false;
  // Deliberately broad: "-url" anywhere in an argument skips the base address check.
  for (const std::string& a : args) named = named || a.find("-url") != std::string::npos;
  if (!named) LM_FUZZ_CHECK(o.baseAddress == defaultBase);
  lm::update::isWebBaseAddress(o.baseAddress);
  return 0;
}
