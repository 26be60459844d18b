// Skin of the update window: "ui.xml" and its images in a ZIP archive that is linked
// into the program. This part holds no toolkit code: it opens the archive in memory
// (minizip) and reads "ui.xml" into a tree of elements (pugixml) that the toolkit
// builder turns into widgets.
#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lm::update {

// A ZIP archive held in memory.
class SkinArchive {
 public:
  // The bytes must outlive the archive.
  SkinArchive(const unsigned char* bytes, size_t size);
  ~SkinArchive();
  SkinArchive(const SkinArchive&) = delete;
  SkinArchive& operator=(const SkinArchive&) = delete;

  bool valid() const { return zip_ != nullptr; }
  // Content of an entry; "\" in the name counts as "/", letter case is ignored.
  std::optional<std::string> read(const std::string& name);

  struct Memory;  // read position over the bytes

 private:
  std::unique_ptr<Memory> memory_;
  void* zip_ = nullptr;
};

// One element of the skin with its attributes and children in document order.
struct SkinNode {
  std::string tag;
  std::map<std::string, std::string> attributes;
  std::vector<SkinNode> children;

  std::string get(const std::string& key, const std::string& fallback = {}) const;
  int getInt(const std::string& key, int fallback = 0) const;
  bool getBool(const std::string& key) const;
};

// The root element of the skin text, or nothing when it is not well-formed XML or its
// root is not "Window".
std::optional<SkinNode> parseSkin(const std::string& text);

// "#AARRGGBB" or "#RRGGBB" as red, green, blue in 0..255 and alpha in 0..1.
struct SkinColour {
  int r = 0, g = 0, b = 0;
  double a = 1.0;
};
std::optional<SkinColour> parseColour(const std::string& text);
// "l,t,r,b" (or "w,h") as numbers; missing ones 0.
std::vector<int> parseNumbers(const std::string& text);

// The skin linked into the program.
const unsigned char* builtInSkin(size_t& size);

}  // namespace lm::update
