#include "update/version_check.h"

#include <gtest/gtest.h>

#include "update/command_line.h"

using namespace lm::update;

TEST(VersionRequest, JsonEscaping) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"a\"b", "a\\\"b"},
      {"back\\slash", "back\\\\slash"},
      {"\n\r\t\b\f", "\\n\\r\\t\\b\\f"},
      {std::string("\x01\x1f", 2), "\\u0001\\u001f"},
      {"店铺/令牌", "店铺/令牌"},
  };
  for (const Case& c : cases) EXPECT_EQ(jsonEscape(c.in), c.out);
}

TEST(VersionRequest, CompactObjectInOrder) {
  EXPECT_EQ(versionRequestText("t\"k", "", "17"), "{\"token\":\"t\\\"k\",\"pos_version\":\"\",\"pos_id\":17}");
  EXPECT_EQ(versionAddress("https://h/"), "https://h/server/shop/web/pos/v1/version/index");
}

TEST(CommandLine, ModeBaseAndChannel) {
  const std::string def = "https://default/";
  const std::string path = "server/shop/web/pos/v1/version/index";
  struct Case {
    std::vector<std::string> args;
    std::string channel;
    bool check;
    std::string base;
    std::string report;
  } cases[] = {
      {{}, "", false, def, "---------- release version report\r\n"},
      {{"-CHECK"}, "test", true, def, "---------- test version report\r\n"},
      {{"x", "-check"}, "testns", false, def, "---------- test version report\r\n"},
      {{"-check", "-url=https://h/"}, "beta", true, "https://h/", "---------- beta version report\r\n"},
      {{"ab-url=https://h/"}, "TEST", false, "l=https://h/", ""},
      {{"-url=https://one/", "-url=https://two/"}, "test ", false, "https://one/", ""},
      {{"-url"}, "rc", false, "", "---------- release version report\r\n"},
  };
  for (const Case& c : cases) {
    StartOptions o = parseCommandLine(c.args, c.channel, def);
    EXPECT_EQ(o.checkMode, c.check);
    EXPECT_EQ(o.baseAddress, c.base);
    EXPECT_EQ(o.versionAddress, c.base + path);
    EXPECT_EQ(o.channelReport, c.report);
  }
}
