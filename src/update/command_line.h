// The updater's command line: "-check" as the first argument (any case) selects check
// mode; the first argument that contains "-url" gives the base address from its sixth
// character on ("-url=https://host/"). Every other argument is ignored.
#pragma once
#include <string>
#include <vector>

namespace lm::update {

struct StartOptions {
  bool checkMode = false;
  std::string baseAddress;      // ends with "/"
  std::string versionAddress;   // base + "server/shop/web/pos/v1/version/index"
  std::string channelReport;    // the line the channel word selects, or empty
};

// args are the arguments after the program name. channel is [LocalInfo] "env";
// defaultBase the configured base address, used when no "-url" argument is given.
StartOptions parseCommandLine(const std::vector<std::string>& args, std::string channel,
                              const std::string& defaultBase);

}  // namespace lm::update
