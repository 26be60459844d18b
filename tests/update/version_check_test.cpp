/*
 * Checks how the version request is put together, mostly with tables of inputs and expected
 * outputs. Command line and channel give the base address and the report line, and the version
 * address is the base with a fixed path appended. The request body is built from an escaped token,
 * a version and a terminal id turned into a JSON number. An address without a web scheme and host
 * stops the request before anything is sent.
 */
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

// JSON forbids leading zeros, so they are dropped, but one digit stays: "000" becomes "0".
// Anything other than an optional minus and digits gives an empty string.
TEST(VersionRequest, TerminalIdAsAJsonNumber) {
  struct Case {
    std::string in, out;
  } cases[] = {{"1024", "1024"}, {"007", "7"}, {"000", "0"}, {"-0012", "-12"}, {"-", ""}, {"", ""},
               {"12a", ""}, {"1e3", ""}, {" 7", ""}, {"+7", ""}};
  for (const Case& c : cases) EXPECT_EQ(jsonInteger(c.in), c.out) << c.in;
  EXPECT_EQ(versionRequestText("t", "1", "007"), "{\"token\":\"t\",\"pos_version\":\"1\",\"pos_id\":7}");
}

TEST(VersionRequest, OnlyWebBaseAddresses) {
  struct Case {
    std::string base;
    bool ok;
  } cases[] = {{"https://h/", true}, {"http://127.0.0.1:8080/", true}, {"HTTPS://H/", true}, {"http://h", true},
               {"", false}, {"h/", false}, {"127.0.0.1:8080/", false}, {"ftp://h/", false}, {"file:///tmp/", false},
               {"http:///", false}, {"http://", false}, {"https:/h/", false}, {"httpx://h/", false}};
  for (const Case& c : cases) EXPECT_EQ(isWebBaseAddress(c.base), c.ok) << c.base;
  // Nothing is sent without one (no token needed to get that far).
  testing::internal::CaptureStderr();
  EXPECT_FALSE(requestUpdateXml("", "1.0"));
  // A false result could have other causes, so the message on stderr shows that the address check
  // was what stopped it.
  EXPECT_NE(testing::internal::GetCapturedStderr().find("version check refused"), std::string::npos);
}
