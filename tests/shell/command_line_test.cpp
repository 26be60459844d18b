#include "shell/command_line.h"

#include <gtest/gtest.h>

using lm::shell::CommandLine;

namespace {

struct ArgsCase {
  std::vector<const char*> argv;
  bool debug;
  std::string startUrl;
};

TEST(ProgramArguments, DebugFlagAndStartAddress) {
  const ArgsCase cases[] = {
      {{"lmtill"}, false, ""},
      {{"lmtill", "-debug", "-url=http://local/index.html"}, true, "http://local/index.html"},
      {{"lmtill", "x", "-url=http://local/index.html"}, false, "http://local/index.html"},
      {{"lmtill", "x", "-debug"}, false, ""},
      {{"lmtill", "-Debug"}, false, ""},
      {{"lmtill", "x", "-URL=http://a/"}, false, ""},
      {{"lmtill", "x", "-url"}, false, ""},
      {{"lmtill", "x", "a-url=b"}, false, "=b"},  // always the first five bytes dropped
      {{"lmtill", "-url=http://a/"}, false, ""},
      // Switches stand apart from the positional arguments.
      {{"lmtill", "--url=http://s/", "-debug", "--cache-path=/x", "-url=http://p/"}, true, "http://p/"},
  };
  for (const auto& c : cases) {
    CommandLine line(static_cast<int>(c.argv.size()), c.argv.data());
    auto args = lm::shell::readProgramArguments(line);
    EXPECT_EQ(args.debugMode, c.debug) << c.argv.size();
    EXPECT_EQ(args.startUrl, c.startUrl) << c.argv.size();
  }
}

TEST(CommandLine, SwitchesAndSettings) {
  const char* argv[] = {"lmtill", "--url=http://shop/", "--multi-threaded-message-loop", "--cache-path=/elsewhere",
                        "--off-screen-rendering-enabled"};
  CommandLine line(5, argv);
  EXPECT_EQ(line.switchValue("url").value_or("?"), "http://shop/");
  EXPECT_EQ(line.switchValue("multi-threaded-message-loop").value_or("?"), "");
  EXPECT_FALSE(line.switchValue("nothing").has_value());
  auto s = lm::shell::fillShellSettings(line, "/opt/pos/tmp");
  EXPECT_TRUE(s.multiThreadedMessageLoop);
  EXPECT_TRUE(s.windowlessRenderingEnabled);
  EXPECT_EQ(s.cachePath, "/opt/pos/tmp");  // the cache-path switch does not move it
  EXPECT_EQ(s.locale, "zh-CN");
  EXPECT_TRUE(s.noSandbox);
  EXPECT_EQ(s.logSeverity, 99);

  const char* none[] = {"lmtill"};
  auto d = lm::shell::fillShellSettings(CommandLine(1, none), "/p/tmp");
  EXPECT_FALSE(d.multiThreadedMessageLoop);
  EXPECT_FALSE(d.windowlessRenderingEnabled);
}

TEST(CommandLine, ClientStartAddress) {
  const std::string def = "http://local/" "/index.html";
  const char* a[] = {"lmtill"};
  const char* b[] = {"lmtill", "--url=http://shop/till"};
  const char* c[] = {"lmtill", "--url="};
  EXPECT_EQ(lm::shell::clientStartUrl(CommandLine(1, a), def), "http://local//index.html");
  EXPECT_EQ(lm::shell::clientStartUrl(CommandLine(2, b), def), "http://shop/till");
  EXPECT_EQ(lm::shell::clientStartUrl(CommandLine(2, c), def), def);
}

}  // namespace
