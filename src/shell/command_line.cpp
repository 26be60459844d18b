/*
 * Splits argv once into positional arguments and a switch map, from which the functions below
 * derive the program arguments, the shell settings and the start address. Switches never enter the
 * positional list, so indexes 1 and 2 hold however many switches stand in between.
 */
#include "shell/command_line.h"

namespace lm::shell {

CommandLine::CommandLine(int argc, const char* const* argv) {
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i] ? argv[i] : "";
    // A lone "--" stays positional. "--url=a=b" splits at the first "=", giving "url" and "a=b"; a
    // repeated switch keeps its last value.
    if (i > 0 && arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      auto eq = arg.find('=');
      if (eq == std::string::npos)
        switches_[arg.substr(2)] = "";
      else
        switches_[arg.substr(2, eq - 2)] = arg.substr(eq + 1);
      continue;
    }
    positional_.push_back(arg);
  }
}

std::optional<std::string> CommandLine::switchValue(const std::string& name) const {
  auto it = switches_.find(name);
  if (it == switches_.end()) return std::nullopt;
  return it->second;
}

ProgramArguments readProgramArguments(const CommandLine& line) {
  ProgramArguments out;
  const auto& args = line.positional();
  if (args.size() > 1 && args[1] == "-debug") out.debugMode = true;
  // "-url=x" has 6 bytes and yields "x"; "-url=" yields an empty address.
  if (args.size() > 2 && args[2].find("-url") != std::string::npos)
    out.startUrl = args[2].size() > 5 ? args[2].substr(5) : std::string();
  return out;
}

ShellSettings fillShellSettings(const CommandLine& line, const std::string& cachePath) {
  ShellSettings s;
  s.multiThreadedMessageLoop = line.hasSwitch("multi-threaded-message-loop");
  s.windowlessRenderingEnabled = line.hasSwitch("off-screen-rendering-enabled");
  s.cachePath = cachePath;  // a "cache-path" switch does not move the cache
  return s;
}

std::string clientStartUrl(const CommandLine& line, const std::string& defaultUrl) {
  auto url = line.switchValue("url");
  return url && !url->empty() ? *url : defaultUrl;
}

}  // namespace lm::shell
