#include "update/manifest.h"

#include <cstdio>
#include <sys/stat.h>
#include <tinyxml.h>

#include "common/program_folder.h"
#include "update/update_utils.h"

namespace lm::update {
namespace {

std::string attribute(const TiXmlElement* e, const char* name) {
  if (e == nullptr) return {};
  const char* v = e->Attribute(name);
  return v ? v : "";
}

// First child node's text when that node is text (CDATA included), else empty.
std::string elementText(const TiXmlElement* e) {
  if (e == nullptr) return {};
  const TiXmlNode* first = e->FirstChild();
  if (first == nullptr || first->ToText() == nullptr) return {};
  const char* v = first->Value();
  return v ? v : "";
}

void readNamedEntry(const TiXmlElement* e, UpdateItem& item) {
  item.name = attribute(e, "name");
  item.path = attribute(e, "path");
}

}  // namespace

void parseUpdateXml(const TiXmlDocument& doc, UpdateInfo& info) {
  const TiXmlElement* root = doc.RootElement();
  if (root == nullptr) return;
  info.version = attribute(root, "version");
  info.type = toInt32(attribute(root, "type").c_str());
  info.url = elementText(root->FirstChildElement("url"));
  readNamedEntry(root->FirstChildElement("mainexe"), info.mainexe);
  readNamedEntry(root->FirstChildElement("updateexe"), info.updateexe);
  info.updateReassons = elementText(root->FirstChildElement("updateReassons"));
  info.updateFunctions = elementText(root->FirstChildElement("updateFunctions"));
  info.solveProblems = elementText(root->FirstChildElement("solveProblems"));
  const TiXmlElement* list = root->FirstChildElement("updatelist");
  if (list == nullptr) return;
  for (const TiXmlElement* e = list->FirstChildElement("item"); e != nullptr; e = e->NextSiblingElement()) {
    UpdateItem item;
    item.path = attribute(e, "path");
    item.name = attribute(e, "name");
    item.md5 = attribute(e, "md5");
    item.size = toInt32(attribute(e, "size").c_str());
    info.totalSize += static_cast<double>(static_cast<uint32_t>(item.size));
    info.items.push_back(std::move(item));
  }
}

bool readManifestFile(UpdateInfo& info, const std::string& path) {
  info.clear();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  TiXmlDocument doc;
  if (!doc.LoadFile(path.c_str())) return false;
  parseUpdateXml(doc, info);
  return true;
}

bool parseManifestText(UpdateInfo& info, const std::string& text) {
  info.clear();
  TiXmlDocument doc;
  doc.Parse(text.c_str());
  if (doc.Error()) return false;
  parseUpdateXml(doc, info);
  return true;
}

bool getLocalInfo(UpdateInfo& info, const std::string& fileName) {
  return readManifestFile(info, lm::programFolder() + fileName);
}

bool writeTextFile(const std::string& content, const std::string& fileName) {
  std::FILE* f = std::fopen((lm::programFolder() + fileName).c_str(), "wb");
  if (f == nullptr) return false;
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
  return true;
}

void overWriteUpdateXml() {
  debugLog("overWriteUpdateXml\r\n");
  std::string fresh = lm::programFolder() + "update_new.xml";
  std::string installed = lm::programFolder() + "update.xml";
  struct stat st {};
  if (::stat(fresh.c_str(), &st) != 0) return;
  // rename() replaces the old manifest in one step, so no moment without one exists.
  std::rename(fresh.c_str(), installed.c_str());
}

}  // namespace lm::update
