/*
 * Turns the updater's arguments and configured channel into start options, settling the base
 * address before the version address is derived from it.
 */
#include "update/command_line.h"

#include "update/update_utils.h"
#include "update/version_check.h"

namespace lm::update {

StartOptions parseCommandLine(const std::vector<std::string>& args, std::string channel,
                              const std::string& defaultBase) {
  StartOptions options;
  options.checkMode = !args.empty() && equalsIgnoreCase(args[0], "-check");
  bool named = false;
  if (args.empty()) {
    // Without arguments the configured channel is overridden, so the release report is chosen even
    // for "beta".
    channel = "rc";
  } else {
    for (const std::string& arg : args) {
      if (arg.find("-url") == std::string::npos) continue;
      // A bare "-url=" is five characters long: the base becomes empty, and named still keeps the
      // default out.
      options.baseAddress = arg.size() > 5 ? arg.substr(5) : std::string();
      named = true;
      break;
    }
  }
  // Without a "-url" argument the configured address serves, whatever else was given.
  if (!named) options.baseAddress = defaultBase;
  options.versionAddress = versionAddress(options.baseAddress);
  // The match is case-sensitive; an unlisted word leaves the report empty.
  if (channel == "test" || channel == "testns") {
    options.channelReport = "---------- test version report\r\n";
  } else if (channel == "beta") {
    options.channelReport = "---------- beta version report\r\n";
  } else if (channel == "rc") {
    options.channelReport = "---------- release version report\r\n";
  }
  return options;
}

}  // namespace lm::update
