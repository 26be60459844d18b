/*
 * Builds the profile that the browser shell runs the back office with. The host read from the
 * settings file becomes the default start address, and an empty host leaves that address empty.
 * The page explaining the missing setting is put into the profile in either case.
 */
#include "backoffice/desk_profile.h"

#include "backoffice/desk_build_settings.h"
#include "common/ini_profile.h"
#include "common/program_folder.h"
#include "common/suite_files.h"

namespace lm::desk {

std::string startUrlForHost(const std::string& host) { return host.empty() ? std::string() : "https://" + host + "/"; }

std::string webServiceHost() {
  return lm::readProfileString(lm::programFolder() + lm::suite::kSettingsFile, "Desk", "Host", kDefaultHost);
}

// The section and key named in the text must stay the ones webServiceHost reads.
std::string noWebServiceHtml() {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>岚木零售PC端</title></head>"
         "<body style=\"font-family:sans-serif;margin:4em;color:#333\">"
         "<h1>未配置网络服务</h1>"
         "<p>没有设置后台服务的地址，无法打开门店管理页面。</p>"
         "<p>请在程序目录的 setting.ini 中设置 [Desk] 节的 Host（例如 Host=shop.example.com），然后重新启动本程序。</p>"
         "<p lang=\"en\">No web service is configured: set Host in section [Desk] of setting.ini.</p>"
         "</body></html>";
}

lm::shell::ProgramProfile deskProfile() {
  lm::shell::ProgramProfile p;
  p.programName = "lmdesk";
  p.instanceName = "lmStoredesk";
  p.windowTitle = "岚木零售PC端";
  p.windowClass = "岚木零售PC端";
  p.crashDumpFile = lm::suite::kDeskDump;
  p.cacheFolder = lm::suite::kDeskDataFolder;
  p.defaultStartUrl = startUrlForHost(webServiceHost());
  p.iconResourcePath = "/lm/backoffice/icons";
  p.iconSizes = {128, 64, 48, 32, 16};
  p.window = lm::shell::WindowKind::Plain;
  p.contextMenu = lm::shell::ContextMenuKind::Reload;
  p.debugTestMenu = false;
  p.startUrlFromArguments = false;  // only the switch "url" or the host setting
  p.saveDownloads = true;
  p.desktopSchemePrefixes = {"tencent://message/"};
  p.narrowScreenWidth = 1280;
  p.narrowScreenZoomLevel = -1.5;
  p.noStartAddressHtml = noWebServiceHtml();
  return p;
}

}  // namespace lm::desk
