// Local resource archive: serves the web application's files from a
// password-protected ZIP archive in the program folder ("skin" for the cashier,
// "adskin" for the customer display), from memory, never unpacked to disk.
//
// A local address (one that starts with the program's local prefix) names a
// resource; the resource is answered from, in this order:
//   1. the disk font program folder + "MSYH.TTF", when the name contains "MSYH.TTF"
//      (read on every request, never cached; missing or exclusively locked: go on);
//   2. the skin cache (every entry read from the archive stays there);
//   3. the archive: opened for this request only and entered at the wanted entry's
//      place, which the skin index holds; the entry read into the cache.
// An entry whose content is empty is cached but gives no resource.
//
// Choices of this build:
// - Entries are read raw through minizip and decrypted (traditional PKWARE
//   encryption, zip_cipher.h), inflated and CRC-checked here, because Debian's
//   minizip decrypts nothing. A wrong password so gives a broken deflate stream
//   or a CRC failure, as it would inside minizip.
// - A content that fails its CRC check is not cached and not served.
// - Entries are inflated as a stream bounded by their declared size: the moment the
//   content grows past it the entry is refused, so a header that lies about the size
//   costs no more than that size.
// - The skin index holds every entry name (folders excepted) with its place in the
//   archive: it is made once from the central directory when the archive is first
//   opened, without opening any entry, and made again when the archive file changes
//   (device, inode, size or modification time). So a lookup of a name the archive
//   lacks costs a stat of the file, not a walk of every entry, and a found entry is
//   reached directly. Of two entries with one name the first is served.
// - The disk font counts as locked by another process while someone holds an
//   exclusive flock on it (Linux has no share modes).
// - The caches are guarded by a mutex, so the scheme handler may run on any thread.
//
// Plain C++ with no toolkit: the shell's URI scheme handler turns a Resource into
// its response (status 200, the MIME type, the bytes).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <sys/types.h>

namespace lm::archive {

// How a program derives the resource name and MIME type from a local address.
enum class NameRule {
  // Cashier: the address's path (no query, no fragment) without its first two
  // characters; a path shorter than two characters names nothing.
  UrlPath,
  // Customer display: the address text from its 14th character on (query and
  // fragment included) without its first two characters; an address of 13
  // characters or fewer names nothing.
  AddressTail,
};

struct ArchiveConfig {
  std::string archivePath;  // full path of the ZIP archive
  std::string password;     // bytes (GBK), passed for every entry that is opened
  std::string localPrefix;  // exact, case-sensitive
  NameRule nameRule = NameRule::UrlPath;
  std::string fontPath;     // the disk font; empty: program folder + "MSYH.TTF"
};

inline constexpr const char* kCashierPrefix = "http://local/";
inline constexpr const char* kDisplayPrefix = "file:///local/";
inline constexpr const char* kFontName = "MSYH.TTF";

// The cashier's values: program folder + "skin", prefix "http://local/".
ArchiveConfig cashierConfig(std::string password);
// The customer display's values: program folder + "adskin", prefix "file:///local/".
ArchiveConfig displayConfig(std::string password);

// The archive password as the archive holds it (GBK bytes) from a setting's UTF-8
// text. ASCII passwords are unchanged.
std::string passwordFromSetting(std::string_view utf8);

// MIME type of a path by the text after its last ".": "html" -> "text/html",
// "png" -> "image/png", "css" -> "text/css", anything else "*/*" (case-sensitive;
// a "/" after the last dot also gives "*/*"). A path with no "." is "text/html".
std::string mimeTypeFor(std::string_view path);

struct ParsedName {
  bool ok = false;       // false: the address names nothing (name and type empty)
  std::string name;      // resource name, byte for byte (no percent-decoding)
  std::string mimeType;
};
// The cashier's parseLocalUrl: name and MIME type from the path of the address.
ParsedName parseLocalUrl(std::string_view url);
// The customer display's derivation from the address text.
ParsedName parseDisplayUrl(std::string_view url);

struct Resource {
  std::string mimeType;
  std::shared_ptr<const std::string> data;  // never null, never empty
};

// Counters of the archive work a store has done (tests, benchmarks).
struct Stats {
  std::uint64_t archiveOpens = 0;  // archive files opened
  std::uint64_t entryOpens = 0;    // entries opened (local and encryption header read)
  std::uint64_t entryReads = 0;    // entries whose content was read
  std::uint64_t bytesProduced = 0; // content bytes made (inflated or stored) by those reads
};

// The skin cache and skin index of one archive. Thread-safe: lookups of cached
// entries run concurrently with an archive walk; archive walks are serialised.
class SkinStore {
 public:
  SkinStore(std::string archivePath, std::string password);
  SkinStore(const SkinStore&) = delete;
  SkinStore& operator=(const SkinStore&) = delete;

  // Cached content of the name; null on a miss.
  std::shared_ptr<const std::string> cached(const std::string& name) const;
  // Cached content, else reads it from the archive into the cache; null when the
  // archive holds no cleanly readable entry of that name.
  std::shared_ptr<const std::string> get(const std::string& name);

  // Position (0-based, central directory order) the index holds for an entry name.
  std::optional<std::int64_t> indexed(const std::string& entryName) const;
  Stats stats() const;

  // Reads the wanted entry into the cache when the archive holds it: the archive is
  // opened (and indexed when it is new or has changed) only when the index of the
  // current file has the name, and closed again.
  void loadSkinArchive(const std::string& wanted);

 private:
  struct FileIdentity {
    dev_t dev;
    ino_t ino;
    off_t size;
    time_t mtimeSec;
    long mtimeNsec;
    bool operator==(const FileIdentity& o) const {
      return dev == o.dev && ino == o.ino && size == o.size && mtimeSec == o.mtimeSec && mtimeNsec == o.mtimeNsec;
    }
  };
  struct IndexRecord {
    std::int64_t position;
    std::uint64_t directoryOffset;  // where minizip finds the entry (unz64_file_pos)
    std::uint64_t fileNumber;
  };

  // Reads the open archive's current entry into the cache when it is the wanted one;
  // 0 or the reader's negative error. *matched tells whether it was the wanted entry.
  int readArchiveEntry(void* archive, const std::string& wanted, bool* matched);
  // The index of every entry of the open archive, from its central directory.
  void buildIndex(void* archive);
  void store(const std::string& name, std::string bytes);

  const std::string path_;
  const std::string password_;
  mutable std::mutex mutex_;  // guards the two maps and the counters
  std::mutex loadMutex_;      // one archive walk at a time
  // Process-wide through storeFor (one archive per program), hence the names.
  // Resource name -> content; nothing is ever removed.
  std::map<std::string, std::shared_ptr<const std::string>> g_skin_cache;
  // Entry name -> its place, for every entry of the archive file indexedFile_.
  std::unordered_map<std::string, IndexRecord> g_skin_index;
  std::optional<FileIdentity> indexedFile_;  // guarded by loadMutex_
  Stats stats_;
};

// The process-wide store of an archive (created empty on first use, kept until
// the process ends). Each program has one archive, so this is its skin cache.
SkinStore& storeFor(const std::string& archivePath, const std::string& password);

// GetResourceHandler: the resource a local address names, or nothing (the
// address is then not a local one, or nothing local answers it).
std::optional<Resource> lookup(const std::string& url, const ArchiveConfig& config);

}  // namespace lm::archive
