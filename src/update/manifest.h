// Release manifest ("update.xml" installed, "update_new.xml" fetched) and its record.
//
// <anyroot version="1.0.1.0" type="2">
//   <url>https://host/files/</url>
//   <mainexe path="" name="lmtill"/> <updateexe path="" name="update"/>
//   <updateReassons>..</updateReassons> <updateFunctions>..</updateFunctions>
//   <solveProblems>..</solveProblems>
//   <updatelist><item path="sub/" name="a.so" md5="..." size="123"/>...</updatelist>
// </anyroot>
// A missing node reads as an empty text or 0; nothing in the file can make the reader
// fail once the XML is well formed. Manifests come from the network: a text longer than
// kMaxManifestBytes is refused unread, and the parser (pugixml) neither recurses on
// nesting nor does any step quadratic in the number of nodes or attributes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pugi {
class xml_document;
}

namespace lm::update {

// Largest manifest read or stored; a release of a few thousand files needs well under 1 MiB.
inline constexpr size_t kMaxManifestBytes = 4u << 20;

struct UpdateItem {
  std::string path;  // folder relative to the program folder, "" or ending with a separator
  std::string name;
  std::string md5;
  int32_t size = 0;
};

struct UpdateInfo {
  int32_t type = 0;
  std::string version;
  std::string url;
  UpdateItem mainexe;
  UpdateItem updateexe;
  std::string updateReassons;
  std::string updateFunctions;
  std::string solveProblems;
  std::vector<UpdateItem> items;
  double totalSize = 0;  // sum of the items' sizes, each taken as unsigned 32-bit

  void clear() { *this = UpdateInfo{}; }
};

// Fills info from the manifest fileName (relative to the program folder). Clears info
// first; false when the file is missing, larger than kMaxManifestBytes or not
// well-formed XML.
bool getLocalInfo(UpdateInfo& info, const std::string& fileName);
// The same for any path (used by getLocalInfo and tests).
bool readManifestFile(UpdateInfo& info, const std::string& path);
// Fills info from a manifest text; false when it is too large or not well-formed XML.
bool parseManifestText(UpdateInfo& info, const std::string& text);
// Copies the manifest nodes of a loaded document into info.
void parseUpdateXml(const pugi::xml_document& doc, UpdateInfo& info);

// Writes content as the whole file fileName in the program folder, through a temporary
// file renamed over it, so a reader never sees half a file; false when it cannot be
// written. notFlushed as for writeFileReplacing.
bool writeTextFile(const std::string& content, const std::string& fileName, bool* notFlushed = nullptr);

enum class CommitResult {
  Committed,   // "update.xml" is the new manifest, on disk
  NotFlushed,  // "update.xml" is the new manifest, but the folder's flush failed
  NotRenamed,  // no "update_new.xml", or its rename failed (logged): "update.xml" unchanged
};
// Makes "update_new.xml" the installed "update.xml", in one rename, and flushes the
// program folder.
CommitResult overWriteUpdateXml();

}  // namespace lm::update
