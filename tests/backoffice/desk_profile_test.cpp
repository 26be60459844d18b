/*
 * Pins the fixed settings the back office program starts with and the rule that turns a configured
 * host into its https start address, without opening a window.
 */
#include "backoffice/desk_profile.h"

#include <gtest/gtest.h>

namespace {

TEST(DeskProfile, StartAddressFromTheHost) {
  EXPECT_EQ(lm::desk::startUrlForHost("shop.example.com"), "https://shop.example.com/");
  EXPECT_EQ(lm::desk::startUrlForHost("127.0.0.1:8443"), "https://127.0.0.1:8443/");
  EXPECT_EQ(lm::desk::startUrlForHost(""), "");
}

TEST(DeskProfile, ValuesOfTheProgram) {
  const auto p = lm::desk::deskProfile();
  EXPECT_EQ(p.windowTitle, "岚木零售PC端");
  EXPECT_EQ(p.windowClass, "岚木零售PC端");
  EXPECT_EQ(p.instanceName, "lmStoredesk");
  EXPECT_EQ(p.crashDumpFile, "storedeskCrashDumpFile.dmp");
  EXPECT_EQ(p.cacheFolder, "pctmp");
  EXPECT_TRUE(p.localPrefix.empty());
  EXPECT_EQ(p.desktopSchemePrefixes, std::vector<std::string>{"tencent://message/"});
  EXPECT_NE(p.noStartAddressHtml.find("未配置网络服务"), std::string::npos);
}

}  // namespace
