#include "update/manifest.h"

#include <cstring>
#include <cstdio>
#include <pugixml.hpp>
#include <sys/stat.h>

#include "common/file_replace.h"
#include "common/program_folder.h"
#include "common/suite_files.h"
#include "update/update_utils.h"

// pugixml (1.13, as Debian ships it) parses with an explicit cursor, not by recursion:
// a document nested two million deep loads in a 128 KiB stack, and releasing it frees
// its pages without walking the tree. The reader below visits only the root's children
// and the entries of "updatelist", so no depth bound is needed here.

namespace lm::update {
namespace {

// Comments and processing instructions are kept as nodes: an element whose first child
// is one of them has no text, whatever follows.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_comments | pugi::parse_pi;

// The first child of that name that is an element.
pugi::xml_node childElement(pugi::xml_node parent, const char* name) {
  for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element && std::strcmp(n.name(), name) == 0) return n;
  }
  return {};
}

pugi::xml_node nextElement(pugi::xml_node n) {
  for (n = n.next_sibling(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element) return n;
  }
  return {};
}

std::string attribute(pugi::xml_node e, const char* name) { return e.attribute(name).value(); }

// First child node's text when that node is text (CDATA included), else empty.
std::string elementText(pugi::xml_node e) {
  pugi::xml_node first = e.first_child();
  if (first.type() != pugi::node_pcdata && first.type() != pugi::node_cdata) return {};
  return first.value();
}

void readNamedEntry(pugi::xml_node e, UpdateItem& item) {
  item.name = attribute(e, "name");
  item.path = attribute(e, "path");
}

bool parseBuffer(UpdateInfo& info, const void* data, size_t size) {
  info.clear();
  if (size > kMaxManifestBytes) return false;
  pugi::xml_document doc;
  if (!doc.load_buffer(data, size, kParseOptions)) return false;
  parseUpdateXml(doc, info);
  return true;
}

}  // namespace

void parseUpdateXml(const pugi::xml_document& doc, UpdateInfo& info) {
  pugi::xml_node root = doc.document_element();
  if (!root) return;
  info.version = attribute(root, "version");
  info.type = toInt32(root.attribute("type").value());
  info.url = elementText(childElement(root, "url"));
  readNamedEntry(childElement(root, "mainexe"), info.mainexe);
  readNamedEntry(childElement(root, "updateexe"), info.updateexe);
  info.updateReassons = elementText(childElement(root, "updateReassons"));
  info.updateFunctions = elementText(childElement(root, "updateFunctions"));
  info.solveProblems = elementText(childElement(root, "solveProblems"));
  pugi::xml_node list = childElement(root, "updatelist");
  for (pugi::xml_node e = childElement(list, "item"); e; e = nextElement(e)) {
    UpdateItem item;
    item.path = attribute(e, "path");
    item.name = attribute(e, "name");
    item.md5 = attribute(e, "md5");
    item.size = toInt32(e.attribute("size").value());
    info.totalSize += static_cast<double>(static_cast<uint32_t>(item.size));
    info.items.push_back(std::move(item));
  }
}

bool readManifestFile(UpdateInfo& info, const std::string& path) {
  info.clear();
  std::string text;
  return readFileBounded(path, text, kMaxManifestBytes) && parseBuffer(info, text.data(), text.size());
}

bool parseManifestText(UpdateInfo& info, const std::string& text) {
  return parseBuffer(info, text.data(), text.size());
}

bool getLocalInfo(UpdateInfo& info, const std::string& fileName) {
  return readManifestFile(info, lm::programFolder() + fileName);
}

bool writeTextFile(const std::string& content, const std::string& fileName, bool* notFlushed) {
  return writeFileReplacing(lm::programFolder() + fileName, content, notFlushed);
}

CommitResult overWriteUpdateXml() {
  debugLog("overWriteUpdateXml\r\n");
  std::string fresh = lm::programFolder() + lm::suite::kFetchedManifest;
  std::string installed = lm::programFolder() + lm::suite::kInstalledManifest;
  struct stat st {};
  if (::lstat(fresh.c_str(), &st) != 0) {
    debugLog("no %s to install\r\n", fresh.c_str());
    return CommitResult::NotRenamed;
  }
  // rename() replaces the old manifest in one step, so no moment without one exists;
  // the flushed folder keeps the commit through a power cut.
  if (std::rename(fresh.c_str(), installed.c_str()) != 0) {
    debugLog("rename file %s error: %d...\r\n", fresh.c_str(), -1);
    return CommitResult::NotRenamed;
  }
  if (!lm::syncFolder(lm::programFolder())) {
    reportFlushFailure(lm::programFolder());
    return CommitResult::NotFlushed;
  }
  return CommitResult::Committed;
}

}  // namespace lm::update
