/*
 * Decodes a minidump held in memory into a Dump that tests can compare field by field. parseDump
 * checks the signature, turns the stream directory into a table from type to size and position,
 * then decodes the streams it knows; one that is absent leaves its fields at their defaults. Reads
 * of the file's contents go through Reader, which answers zero or an empty string for a range
 * outside the bytes and sets a flag that stays set. That flag becomes the error text only at the
 * end, so a Dump with an error may still be partly filled.
 */
#include "minidump_reader.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include "common/minidump_writer.h"

namespace lm::test {
namespace {

// Keeps a reference, so the bytes must outlive the reader. Nothing resets bad: one failed read
// marks the whole parse.
struct Reader {
  const std::string& b;
  bool bad = false;

  template <class T>
  T at(uint64_t off) {
    T v{};
    // Offsets are 64-bit, so a 32-bit position plus a small record offset cannot wrap around and
    // pass this check.
    if (off + sizeof v > b.size()) {
      bad = true;
      return v;
    }
    // Copied rather than cast, because a record in the file need not be aligned for T.
    std::memcpy(&v, b.data() + off, sizeof v);
    return v;
  }
  std::string bytes(uint64_t off, uint64_t n) {
    if (off + n > b.size()) {
      bad = true;
      return {};
    }
    return b.substr(off, n);
  }
  std::string string(uint32_t rva) {  // MINIDUMP_STRING -> UTF-8
    uint32_t len = at<uint32_t>(rva);
    // The length counts bytes without the terminator, so two more are fetched to check it. The ull
    // suffix keeps a length near 0xffffffff from wrapping.
    std::string raw = bytes(rva + 4ull, len + 2ull);
    // bad comes first: after a failed read raw is empty and raw[len] must not be touched.
    if (bad || len % 2 || raw[len] != 0 || raw[len + 1] != 0) {
      bad = true;
      return {};
    }
    std::string out;
    for (uint32_t i = 0; i < len; i += 2) {
      uint32_t cp = static_cast<uint8_t>(raw[i]) | static_cast<uint8_t>(raw[i + 1]) << 8;
      // A high surrogate with a unit after it joins that unit. D83D DE00 gives 0x10000 + (0x3d <<
      // 10) + 0x200 = 0x1F600, which is then written as four UTF-8 bytes.
      if (cp >= 0xd800 && cp < 0xdc00 && i + 2 < len) {
        uint32_t lo = static_cast<uint8_t>(raw[i + 2]) | static_cast<uint8_t>(raw[i + 3]) << 8;
        cp = 0x10000 + ((cp - 0xd800) << 10) + (lo - 0xdc00);
        i += 2;
      }
      if (cp < 0x80) out += static_cast<char>(cp);
      else if (cp < 0x800) out += static_cast<char>(0xc0 | cp >> 6), out += static_cast<char>(0x80 | (cp & 0x3f));
      else if (cp < 0x10000)
        out += static_cast<char>(0xe0 | cp >> 12), out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f)),
            out += static_cast<char>(0x80 | (cp & 0x3f));
      else
        out += static_cast<char>(0xf0 | cp >> 18), out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f)),
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f)), out += static_cast<char>(0x80 | (cp & 0x3f));
    }
    return out;
  }
};

constexpr uint32_t kContextSize = 1232;

}  // namespace

bool Dump::hasModule(const std::string& path) const {
  for (const auto& m : modules)
    if (m.name == path) return true;
  return false;
}

std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

Dump parseDumpFile(const std::string& path) {
  // Opened here first because readWholeFile returns an empty string for a missing file and an
  // empty one alike.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    Dump d;
    d.error = "cannot read " + path;
    return d;
  }
  return parseDump(readWholeFile(path));
}

Dump parseDump(const std::string& bytes) {
  Dump d;
  Reader r{bytes};
  if (r.at<uint32_t>(0) != minidump::kSignature) {
    d.error = "no MDMP signature";
    return d;
  }
  d.version = r.at<uint32_t>(4) & 0xffff;
  uint32_t count = r.at<uint32_t>(8), dirRva = r.at<uint32_t>(12);
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> where;  // type -> size, rva
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t e = dirRva + 12ull * i;
    uint32_t type = r.at<uint32_t>(e), size = r.at<uint32_t>(e + 4), rva = r.at<uint32_t>(e + 8);
    // Type 0 entries are skipped and may repeat. An entry outside the file also reads as type 0,
    // but bad is then set and the parse still ends in an error.
    if (type == 0) continue;
    if (where.count(type) || uint64_t{rva} + size > bytes.size()) {
      d.error = "bad stream directory entry " + std::to_string(type);
      return d;
    }
    where[type] = {size, rva};
    d.streamSizes[type] = size;
  }
  auto context = [&](uint32_t size, uint32_t rva, uint64_t& rip, uint64_t& rsp, uint32_t& flags) {
    // A wrong size marks the dump malformed, yet the three registers are still read, each with its
    // own range check.
    if (size != kContextSize) r.bad = true;
    flags = r.at<uint32_t>(rva + 0x30ull);
    rsp = r.at<uint64_t>(rva + 0x98ull);
    rip = r.at<uint64_t>(rva + 0xf8ull);
  };
  if (where.count(minidump::kSystemInfoStream)) {
    uint32_t rva = where[minidump::kSystemInfoStream].second;
    d.architecture = r.at<uint16_t>(rva);
    d.platform = r.at<uint32_t>(rva + 20ull);
    d.systemDescription = r.string(r.at<uint32_t>(rva + 24ull));
  }
  if (where.count(minidump::kExceptionStream)) {
    uint32_t rva = where[minidump::kExceptionStream].second;
    d.exceptionThread = r.at<uint32_t>(rva);
    d.exceptionCode = r.at<uint32_t>(rva + 8ull);
    d.exceptionFlags = r.at<uint32_t>(rva + 12ull);
    d.exceptionAddress = r.at<uint64_t>(rva + 24ull);
    d.exceptionParameterCount = r.at<uint32_t>(rva + 32ull);
    d.exceptionParameters[0] = r.at<uint64_t>(rva + 40ull);
    d.exceptionParameters[1] = r.at<uint64_t>(rva + 48ull);
    uint64_t rsp;
    uint32_t flags;
    context(r.at<uint32_t>(rva + 160ull), r.at<uint32_t>(rva + 164ull), d.exceptionRip, rsp, flags);
  }
  if (where.count(minidump::kThreadListStream)) {
    uint32_t rva = where[minidump::kThreadListStream].second;
    uint32_t n = r.at<uint32_t>(rva);
    // Stopping on bad keeps a damaged count from filling the vector with empty threads.
    for (uint32_t i = 0; i < n && !r.bad; ++i) {
      uint64_t t = rva + 4ull + 48ull * i;
      DumpThread th;
      th.id = r.at<uint32_t>(t);
      th.stackStart = r.at<uint64_t>(t + 24);
      th.stack = r.bytes(r.at<uint32_t>(t + 36), r.at<uint32_t>(t + 32));
      context(r.at<uint32_t>(t + 40), r.at<uint32_t>(t + 44), th.rip, th.rsp, th.contextFlags);
      d.threads.push_back(th);
    }
  }
  if (where.count(minidump::kModuleListStream)) {
    auto [size, rva] = where[minidump::kModuleListStream];
    uint32_t n = r.at<uint32_t>(rva);
    // The count must account for the stream's size exactly: 3 modules need 4 + 3 * 108 = 328
    // bytes.
    if (4ull + 108ull * n != size) r.bad = true;
    for (uint32_t i = 0; i < n && !r.bad; ++i) {
      uint64_t m = rva + 4ull + 108ull * i;
      DumpModule mod;
      mod.base = r.at<uint64_t>(m);
      mod.size = r.at<uint32_t>(m + 8);
      mod.name = r.string(r.at<uint32_t>(m + 20));
      d.modules.push_back(mod);
    }
  }
  if (where.count(minidump::kMiscInfoStream)) d.processId = r.at<uint32_t>(where[minidump::kMiscInfoStream].second + 8ull);
  if (where.count(minidump::kLinuxMapsStream)) {
    auto [size, rva] = where[minidump::kLinuxMapsStream];
    d.maps = r.bytes(rva, size);
  }
  if (r.bad) d.error = "a location points outside the file or a record is malformed";
  return d;
}

}  // namespace lm::test
