/*
 * Serves a window skin from a ZIP archive held in memory and turns its XML and attribute text into
 * plain values. A SkinArchive hands minizip a table of callbacks that all work on one Memory, and
 * read() unpacks a named entry whole. parseSkin copies the parsed document into SkinNode objects,
 * which no longer depend on the parser once it returns; parseColour and parseNumbers decode
 * attribute strings. An archive, entry, skin or colour that cannot be read gives an empty
 * optional.
 */
#include "update/skin.h"

#include <algorithm>
#include <cstring>
#include <pugixml.hpp>
#include <unzip.h>

namespace lm::update {

// minizip reads through these callbacks straight from the linked bytes, so the archive
// never touches the disk.
struct SkinArchive::Memory {
  const unsigned char* bytes;
  size_t size;
  size_t pos = 0;
};

namespace {
// Every open rewinds and returns the archive's single Memory, so one archive can serve one stream
// at a time.
voidpf memOpen(voidpf opaque, const void*, int) {
  auto* m = static_cast<SkinArchive::Memory*>(opaque);
  m->pos = 0;
  return m;
}
uLong memRead(voidpf, voidpf stream, void* buf, uLong size) {
  auto* m = static_cast<SkinArchive::Memory*>(stream);
  // memSeek keeps pos at or below size, so the subtraction cannot wrap. With 100 bytes and pos 90,
  // a request for 50 copies 10.
  uLong n = static_cast<uLong>(std::min<size_t>(size, m->size - m->pos));
  std::memcpy(buf, m->bytes + m->pos, n);
  m->pos += n;
  return n;
}
uLong memWrite(voidpf, voidpf, const void*, uLong) { return 0; }
ZPOS64_T memTell(voidpf, voidpf stream) { return static_cast<SkinArchive::Memory*>(stream)->pos; }
long memSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* m = static_cast<SkinArchive::Memory*>(stream);
  ZPOS64_T base = origin == ZLIB_FILEFUNC_SEEK_SET ? 0 : origin == ZLIB_FILEFUNC_SEEK_CUR ? m->pos : m->size;
  // A target equal to size is allowed, since finding the archive's length means seeking to its
  // end; one past it fails and leaves pos unchanged.
  if (base + offset > m->size) return -1;
  m->pos = static_cast<size_t>(base + offset);
  return 0;
}
// Frees nothing, as the Memory belongs to memory_ of the SkinArchive.
int memClose(voidpf, voidpf) { return 0; }
int memError(voidpf, voidpf) { return 0; }
}  // namespace

SkinArchive::SkinArchive(const unsigned char* bytes, size_t size) : memory_(new Memory{bytes, size}) {
  if (bytes == nullptr || size == 0) return;
  zlib_filefunc64_def funcs{};
  funcs.zopen64_file = memOpen;
  funcs.zread_file = memRead;
  funcs.zwrite_file = memWrite;
  funcs.ztell64_file = memTell;
  funcs.zseek64_file = memSeek;
  funcs.zclose_file = memClose;
  funcs.zerror_file = memError;
  funcs.opaque = memory_.get();
  zip_ = unzOpen2_64("skin", &funcs);
}

SkinArchive::~SkinArchive() {
  // Members are destroyed after this body, so the Memory still exists while minizip closes its
  // stream.
  if (zip_ != nullptr) unzClose(zip_);
}

std::optional<std::string> SkinArchive::read(const std::string& name) {
  if (zip_ == nullptr) return std::nullopt;
  std::string wanted = name;
  std::replace(wanted.begin(), wanted.end(), '\\', '/');
  if (unzLocateFile(zip_, wanted.c_str(), 2 /* case-insensitive */) != UNZ_OK) return std::nullopt;
  unz_file_info64 info{};
  if (unzGetCurrentFileInfo64(zip_, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return std::nullopt;
  if (unzOpenCurrentFile(zip_) != UNZ_OK) return std::nullopt;
  std::string out;
  char buffer[16384];
  int n = 0;
  while ((n = unzReadCurrentFile(zip_, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  // unzCloseCurrentFile checks the entry's CRC once all of it was read.
  bool ok = n == 0 && unzCloseCurrentFile(zip_) == UNZ_OK && out.size() == info.uncompressed_size;
  // A damaged or short entry is dropped whole; no partial content reaches the caller.
  if (!ok) return std::nullopt;
  return out;
}

std::string SkinNode::get(const std::string& key, const std::string& fallback) const {
  auto it = attributes.find(key);
  return it == attributes.end() ? fallback : it->second;
}

int SkinNode::getInt(const std::string& key, int fallback) const {
  auto it = attributes.find(key);
  // The fallback covers a missing attribute only: "12px" gives 12 and "abc" gives 0.
  return it == attributes.end() ? fallback : std::atoi(it->second.c_str());
}

bool SkinNode::getBool(const std::string& key) const { return get(key) == "true"; }

namespace {
// The skin is linked into the program, so its depth is known (four levels); the bound
// only keeps this recursion finite should a deeper skin ever be built in.
constexpr int kMaxSkinDepth = 32;

SkinNode toNode(pugi::xml_node e, int depth) {
  SkinNode node;
  node.tag = e.name();
  for (pugi::xml_attribute a = e.first_attribute(); a; a = a.next_attribute()) node.attributes[a.name()] = a.value();
  // The root has depth 0; an element at depth 32 keeps its tag and attributes but loses its
  // children.
  if (depth >= kMaxSkinDepth) return node;
  for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element) node.children.push_back(toNode(c, depth + 1));
  }
  return node;
}
}  // namespace

std::optional<SkinNode> parseSkin(const std::string& text) {
  pugi::xml_document doc;
  if (!doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8)) return std::nullopt;
  pugi::xml_node root = doc.document_element();
  if (!root || std::strcmp(root.name(), "Window") != 0) return std::nullopt;
  return toNode(root, 0);
}

std::optional<SkinColour> parseColour(const std::string& text) {
  if (text.size() != 7 && text.size() != 9) return std::nullopt;
  if (text[0] != '#') return std::nullopt;
  // strtoul alone would accept a sign or blanks and stop quietly at a bad digit, so each character
  // is checked first.
  for (size_t i = 1; i < text.size(); ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
  }
  unsigned long v = std::strtoul(text.c_str() + 1, nullptr, 16);
  SkinColour c;
  c.r = static_cast<int>((v >> 16) & 255);
  c.g = static_cast<int>((v >> 8) & 255);
  c.b = static_cast<int>(v & 255);
  // "#80FF0000" gives alpha 128/255, about 0.5, with red 255; a six-digit text leaves alpha at
  // 1.0.
  if (text.size() == 9) c.a = static_cast<double>((v >> 24) & 255) / 255.0;
  return c;
}

std::vector<int> parseNumbers(const std::string& text) {
  std::vector<int> out;
  size_t start = 0;
  // "<=" lets a trailing comma yield a last 0: "4," gives 4 and 0, and empty text gives a single
  // 0. The result is not padded, so its size depends on the text.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    out.push_back(std::atoi(part.c_str()));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace lm::update
