// Writes ZIP archives with minizip: entries stored or deflated, optionally
// encrypted with the traditional PKWARE encryption, optionally with ZIP64 records.
// Used by the archive packer and by the tests that build archives.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace lm::zipwriter {

struct EntryOptions {
  bool deflate = true;      // else stored
  std::string password;     // bytes; empty: not encrypted
  bool zip64 = false;       // ZIP64 extra field for this entry
  std::time_t mtime = 0;    // 0: 1980-01-01 00:00
  // Uncompressed size written into the headers when set (tests of archives that lie
  // about an entry's size); the real size otherwise.
  std::optional<std::uint64_t> declaredSize;
};

class ZipWriter {
 public:
  // Creates (truncates) the file; ok() tells whether that worked.
  explicit ZipWriter(const std::string& path);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  bool ok() const { return zip_ != nullptr && !failed_; }
  // Adds an entry (a name ending in "/" is a folder entry). False on error.
  bool add(const std::string& name, const std::string& bytes, const EntryOptions& options = {});
  // Writes the central directory and closes the file. False on error. An archive of
  // 65,535 entries or more gets ZIP64 end records (minizip writes them only for
  // archives past 4 GiB), so a reader sees every entry.
  bool close();

 private:
  std::string path_;
  void* zip_ = nullptr;
  bool failed_ = false;
  std::uint64_t entries_ = 0;
};

}  // namespace lm::zipwriter
