// Command line of the browser programs: the program's own positional arguments
// ("-debug", "-url=<address>") and the "--name[=value]" switches, parsed apart.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lm::shell {

class CommandLine {
 public:
  CommandLine() = default;
  CommandLine(int argc, const char* const* argv);

  // Arguments that are not switches; [0] is the program.
  const std::vector<std::string>& positional() const { return positional_; }
  bool hasSwitch(const std::string& name) const { return switches_.count(name) != 0; }
  // Value of "--name=value" ("" for a bare "--name"); nullopt when absent.
  std::optional<std::string> switchValue(const std::string& name) const;

 private:
  std::vector<std::string> positional_;
  std::map<std::string, std::string> switches_;
};

// What the program's own arguments say.
struct ProgramArguments {
  bool debugMode = false;  // first argument exactly "-debug"
  std::string startUrl;    // second argument containing "-url": its text after 5 bytes
};
ProgramArguments readProgramArguments(const CommandLine& line);

// Settings the browser process fills from the command line. Some fields have no
// counterpart in WebKit; they are kept so the start-up reads the same switches.
struct ShellSettings {
  bool noSandbox = true;
  bool multiThreadedMessageLoop = false;    // switch "multi-threaded-message-loop"
  bool windowlessRenderingEnabled = false;  // switch "off-screen-rendering-enabled"
  std::string cachePath;                    // always <program folder>/<cache folder>
  std::string locale = "zh-CN";
  int logSeverity = 99;                     // logging off
};
ShellSettings fillShellSettings(const CommandLine& line, const std::string& cachePath);

// Start address the client handler hands out: switch "url" when non-empty, else the default.
std::string clientStartUrl(const CommandLine& line, const std::string& defaultUrl);

}  // namespace lm::shell
