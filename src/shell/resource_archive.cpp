#include "shell/resource_archive.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "common/code_page.h"
#include "common/program_folder.h"
#include "common/unique_fd.h"
#include "shell/zip_cipher.h"

namespace lm::archive {
namespace {

constexpr std::size_t kNameBuffer = 256;  // longer entry names are cut to this
constexpr unsigned kChunk = 8192;

// --- minizip file functions: the archive opened read-only, existing files only,
// close-on-exec (so no program started meanwhile inherits it). Reads go through a window
// of the file kept in memory: minizip seeks before every header it reads, and walking
// the central directory of a large archive would otherwise cost system calls per entry.
struct ArchiveFile {
  static constexpr std::size_t kWindow = 64 * 1024;
  int fd = -1;
  std::uint64_t pos = 0;          // minizip's position
  std::uint64_t windowStart = 0;  // file offset of window[0]
  std::size_t windowLength = 0;
  bool failed = false;
  unsigned char window[kWindow];
  ~ArchiveFile() {
    if (fd >= 0) ::close(fd);
  }
};

voidpf openFile(voidpf, const void* filename, int mode) {
  if (!filename || (mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
  const int fd = ::open(static_cast<const char*>(filename), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  auto* file = new ArchiveFile;
  file->fd = fd;
  return file;
}
uLong readFile(voidpf, voidpf stream, void* buf, uLong size) {
  auto* f = static_cast<ArchiveFile*>(stream);
  auto* out = static_cast<unsigned char*>(buf);
  uLong done = 0;
  while (done < size) {
    if (f->pos >= f->windowStart && f->pos < f->windowStart + f->windowLength) {
      const std::size_t at = static_cast<std::size_t>(f->pos - f->windowStart);
      const std::size_t n = std::min<std::size_t>(f->windowLength - at, size - done);
      std::memcpy(out + done, f->window + at, n);
      done += static_cast<uLong>(n);
      f->pos += n;
      continue;
    }
    ssize_t n;
    if (size - done >= ArchiveFile::kWindow) {  // large reads bypass the window
      do n = ::pread(f->fd, out + done, size - done, static_cast<off_t>(f->pos));
      while (n < 0 && errno == EINTR);
      if (n <= 0) break;
      done += static_cast<uLong>(n);
      f->pos += static_cast<std::uint64_t>(n);
      continue;
    }
    do n = ::pread(f->fd, f->window, ArchiveFile::kWindow, static_cast<off_t>(f->pos));
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
      f->failed = n < 0;
      break;
    }
    f->windowStart = f->pos;
    f->windowLength = static_cast<std::size_t>(n);
  }
  return done;
}
uLong writeFile(voidpf, voidpf, const void*, uLong) { return 0; }
ZPOS64_T tellFile(voidpf, voidpf stream) { return static_cast<ArchiveFile*>(stream)->pos; }
long seekFile(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* f = static_cast<ArchiveFile*>(stream);
  std::uint64_t base = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: break;
    case ZLIB_FILEFUNC_SEEK_CUR: base = f->pos; break;
    case ZLIB_FILEFUNC_SEEK_END: {
      struct stat st {};
      if (::fstat(f->fd, &st) != 0) return -1;
      base = static_cast<std::uint64_t>(st.st_size);
      break;
    }
    default: return -1;
  }
  if (offset > INT64_MAX - base) return -1;
  f->pos = base + offset;
  return 0;
}
int closeFile(voidpf, voidpf stream) {
  delete static_cast<ArchiveFile*>(stream);
  return 0;
}
int errorFile(voidpf, voidpf stream) { return static_cast<ArchiveFile*>(stream)->failed ? 1 : 0; }

zlib_filefunc64_def fileFunctions() {
  zlib_filefunc64_def f{};
  f.zopen64_file = openFile;
  f.zread_file = readFile;
  f.zwrite_file = writeFile;
  f.ztell64_file = tellFile;
  f.zseek64_file = seekFile;
  f.zclose_file = closeFile;
  f.zerror_file = errorFile;
  f.opaque = nullptr;
  return f;
}

// Closes the archive (and any entry still open in it) on every path.
struct ArchiveCloser {
  unzFile zf;
  ~ArchiveCloser() {
    if (zf) unzClose(zf);
  }
};

enum class FontRead { Unavailable, Read };

// Reads the whole disk font. Unavailable when it cannot be opened: missing, not a
// regular file, unreadable, or held under an exclusive lock by another process
// (the Linux form of a file opened without sharing).
FontRead readFont(const std::string& path, std::string* bytes) {
  lm::UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (f.get() < 0) return FontRead::Unavailable;
  if (::flock(f.get(), LOCK_SH | LOCK_NB) != 0) return FontRead::Unavailable;
  struct stat st {};
  if (::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode)) return FontRead::Unavailable;
  bytes->resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < bytes->size()) {
    ssize_t n = ::read(f.get(), bytes->data() + got, bytes->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FontRead::Unavailable;
    if (n == 0) break;  // the file shrank meanwhile: what is there
    got += static_cast<std::size_t>(n);
  }
  bytes->resize(got);
  return FontRead::Read;
}

// Turns an entry's raw bytes (as stored in the archive) into its content:
// decrypts them when the entry is encrypted, inflates them when deflated, and
// checks size and CRC-32. Errors are the reader's codes: a broken deflate stream
// (what a wrong password usually gives) is Z_DATA_ERROR, a content that does not
// match its CRC UNZ_CRCERROR (-105).
class EntryDecoder {
 public:
  EntryDecoder(const unz_file_info64& info, int method, const std::string& password)
      : info_(info), deflated_(method == Z_DEFLATED), encrypted_(info.flag & 1), cipher_(password) {
    out_.reserve(static_cast<std::size_t>(std::min<ZPOS64_T>(info.uncompressed_size, 64u << 20)));
    if (deflated_) inflating_ = inflateInit2(&zs_, -MAX_WBITS) == Z_OK;
  }
  ~EntryDecoder() {
    if (inflating_) inflateEnd(&zs_);
  }
  EntryDecoder(const EntryDecoder&) = delete;
  EntryDecoder& operator=(const EntryDecoder&) = delete;

  // Bytes produced so far (inflated or stored).
  std::uint64_t produced() const { return out_.size(); }

  // Feeds raw bytes. Content beyond the entry's declared size stops the entry at once
  // (UNZ_BADZIPFILE): a header that lies about the size never makes more than that.
  int feed(unsigned char* data, std::size_t size) {
    if (encrypted_) {
      cipher_.decrypt(data, size);
      std::size_t skip = std::min(size, lm::zipcipher::kHeaderSize - headerSeen_);
      headerSeen_ += skip;
      data += skip;
      size -= skip;
    }
    if (!deflated_) {
      if (out_.size() + size > info_.uncompressed_size) return UNZ_BADZIPFILE;
      out_.append(reinterpret_cast<const char*>(data), size);
      return UNZ_OK;
    }
    if (!inflating_) return Z_MEM_ERROR;
    if (ended_) return size == 0 ? UNZ_OK : Z_DATA_ERROR;
    zs_.next_in = data;
    zs_.avail_in = static_cast<uInt>(size);
    unsigned char buf[kChunk];
    while (zs_.avail_in > 0 && !ended_) {
      zs_.next_out = buf;
      zs_.avail_out = sizeof buf;
      int rc = inflate(&zs_, Z_NO_FLUSH);
      if (!append(buf, sizeof buf - zs_.avail_out)) return UNZ_BADZIPFILE;
      if (rc == Z_STREAM_END) ended_ = true;
      else if (rc == Z_NEED_DICT) return Z_DATA_ERROR;
      else if (rc != Z_OK && rc != Z_BUF_ERROR) return rc;
    }
    // Output may still be pending when the input is used up.
    while (!ended_) {
      zs_.next_out = buf;
      zs_.avail_out = sizeof buf;
      int rc = inflate(&zs_, Z_NO_FLUSH);
      std::size_t produced = sizeof buf - zs_.avail_out;
      if (!append(buf, produced)) return UNZ_BADZIPFILE;
      if (rc == Z_STREAM_END) ended_ = true;
      else if (rc == Z_BUF_ERROR || produced == 0) break;  // needs more input
      else if (rc == Z_NEED_DICT) return Z_DATA_ERROR;
      else if (rc != Z_OK) return rc;
    }
    return UNZ_OK;
  }

  bool append(const unsigned char* data, std::size_t size) {
    if (out_.size() + size > info_.uncompressed_size) return false;
    out_.append(reinterpret_cast<const char*>(data), size);
    return true;
  }

  int finish(std::string* content) {
    if (encrypted_ && headerSeen_ < lm::zipcipher::kHeaderSize) return UNZ_BADZIPFILE;
    if (deflated_ && !ended_) return Z_DATA_ERROR;
    if (out_.size() != info_.uncompressed_size) return UNZ_BADZIPFILE;
    uLong crc = crc32_z(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(out_.data()), out_.size());
    if (crc != info_.crc) return UNZ_CRCERROR;
    *content = std::move(out_);
    return UNZ_OK;
  }

 private:
  const unz_file_info64& info_;
  const bool deflated_;
  const bool encrypted_;
  lm::zipcipher::ZipCipher cipher_;
  std::size_t headerSeen_ = 0;
  z_stream zs_{};
  bool inflating_ = false;
  bool ended_ = false;
  std::string out_;
};

ParsedName nameFromText(std::string text) {
  ParsedName p;
  auto dot = text.rfind('.');
  if (dot == std::string::npos) {
    p.mimeType = "text/html";
    text += ".html";
  } else {
    p.mimeType = mimeTypeFor(text);
  }
  p.name = text.substr(2);
  p.ok = true;
  return p;
}

}  // namespace

ArchiveConfig cashierConfig(std::string password) {
  ArchiveConfig c;
  c.archivePath = lm::programFolder() + "skin";
  c.password = std::move(password);
  c.localPrefix = kCashierPrefix;
  c.nameRule = NameRule::UrlPath;
  return c;
}

ArchiveConfig displayConfig(std::string password) {
  ArchiveConfig c;
  c.archivePath = lm::programFolder() + "adskin";
  c.password = std::move(password);
  c.localPrefix = kDisplayPrefix;
  c.nameRule = NameRule::AddressTail;
  return c;
}

std::string passwordFromSetting(std::string_view utf8) { return lm::utf8ToAnsi(utf8); }

std::string mimeTypeFor(std::string_view path) {
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return "text/html";
  std::string_view ext = path.substr(dot + 1);
  if (ext == "html") return "text/html";
  if (ext == "png") return "image/png";
  if (ext == "css") return "text/css";
  return "*/*";
}

ParsedName parseLocalUrl(std::string_view url) {
  // Path of a hierarchical address: after "scheme:" and an optional "//authority",
  // up to the query or fragment. Taken as it is: no percent-decoding.
  std::size_t start = 0;
  auto colon = url.find(':');
  auto delim = url.find_first_of("/?#");
  if (colon != std::string_view::npos && (delim == std::string_view::npos || colon < delim)) start = colon + 1;
  if (url.substr(start, 2) == "//") {
    auto end = url.find_first_of("/?#", start + 2);
    start = end == std::string_view::npos ? url.size() : end;
  }
  auto stop = url.find_first_of("?#", start);
  std::string path(url.substr(start, stop == std::string_view::npos ? std::string_view::npos : stop - start));
  if (path.size() < 2) return {};
  return nameFromText(std::move(path));
}

ParsedName parseDisplayUrl(std::string_view url) {
  if (url.size() <= 13) return {};
  std::string_view tail = url.substr(13);
  // A tail of one character gets ".html" unless it is a "."; that one is too short to
  // lose its first two characters and names nothing.
  if (tail == ".") return {};
  return nameFromText(std::string(tail));
}

// --- SkinStore ---

SkinStore::SkinStore(std::string archivePath, std::string password)
    : path_(std::move(archivePath)), password_(std::move(password)) {}

std::shared_ptr<const std::string> SkinStore::cached(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = g_skin_cache.find(name);
  return it == g_skin_cache.end() ? nullptr : it->second;
}

std::shared_ptr<const std::string> SkinStore::get(const std::string& name) {
  if (auto hit = cached(name)) return hit;
  loadSkinArchive(name);
  return cached(name);
}

std::optional<std::int64_t> SkinStore::indexed(const std::string& entryName) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = g_skin_index.find(entryName);
  if (it == g_skin_index.end()) return std::nullopt;
  return it->second.position;
}

Stats SkinStore::stats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stats_;
}

void SkinStore::store(const std::string& name, std::string bytes) {
  auto content = std::make_shared<const std::string>(std::move(bytes));
  std::lock_guard<std::mutex> lock(mutex_);
  g_skin_cache[name] = std::move(content);
}

int SkinStore::readArchiveEntry(void* archive, const std::string& wanted, bool* matched) {
  unzFile zf = archive;
  *matched = false;
  unz_file_info64 info{};
  char nameBuf[kNameBuffer + 1] = {};
  int rc = unzGetCurrentFileInfo64(zf, &info, nameBuf, kNameBuffer, nullptr, 0, nullptr, 0);
  if (rc != UNZ_OK) return rc;
  std::string entry(nameBuf, std::min<std::size_t>(info.size_filename, kNameBuffer));
  if (entry != wanted || entry.back() == '/') return 0;  // not this one, or a folder

  // Opened raw: decrypted and inflated by EntryDecoder (see zip_cipher.h).
  int method = 0;
  rc = unzOpenCurrentFile2(zf, &method, nullptr, 1);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++stats_.entryOpens;
  }
  if (rc != UNZ_OK) return rc;
  *matched = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++stats_.entryReads;
  }
  if (method != 0 && method != Z_DEFLATED) return UNZ_BADZIPFILE;  // only stored or deflated
  EntryDecoder decoder(info, method, password_);
  unsigned char chunk[kChunk];
  auto countProduced = [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    stats_.bytesProduced += decoder.produced();
  };
  for (;;) {
    int n = unzReadCurrentFile(zf, chunk, kChunk);
    if (n < 0) return countProduced(), n;  // read error: nothing stored; the entry closes with the archive
    if (n == 0) break;
    rc = decoder.feed(chunk, static_cast<std::size_t>(n));
    if (rc != UNZ_OK) return countProduced(), rc;
  }
  countProduced();
  unzCloseCurrentFile(zf);
  // A content that fails the CRC check (a wrong password, a damaged archive) is
  // never cached, so it is never served.
  std::string bytes;
  rc = decoder.finish(&bytes);
  if (rc == UNZ_OK) store(entry, std::move(bytes));
  return rc;
}

void SkinStore::buildIndex(void* archive) {
  unzFile zf = archive;
  std::unordered_map<std::string, IndexRecord> index;
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(zf, &global) == UNZ_OK && global.number_entry > 0) {
    index.reserve(static_cast<std::size_t>(std::min<ZPOS64_T>(global.number_entry, 1u << 17)));
    std::int64_t position = 0;
    for (int rc = unzGoToFirstFile(zf); rc == UNZ_OK; rc = unzGoToNextFile(zf), ++position) {
      unz_file_info64 info{};
      char nameBuf[kNameBuffer + 1] = {};
      if (unzGetCurrentFileInfo64(zf, &info, nameBuf, kNameBuffer, nullptr, 0, nullptr, 0) != UNZ_OK) break;
      std::string name(nameBuf, std::min<std::size_t>(info.size_filename, kNameBuffer));
      if (name.empty() || name.back() == '/') continue;  // folders are never served
      unz64_file_pos place{};
      if (unzGetFilePos64(zf, &place) != UNZ_OK) break;
      index.emplace(std::move(name), IndexRecord{position, place.pos_in_zip_directory, place.num_of_file});  // the first entry of a name is the one served
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  g_skin_index = std::move(index);
}

void SkinStore::loadSkinArchive(const std::string& wanted) {
  std::lock_guard<std::mutex> walkLock(loadMutex_);
  if (cached(wanted)) return;  // another thread read it meanwhile

  // The index describes the archive file as it was when indexed; a replaced file is
  // indexed again. A name the current index lacks is answered without opening it.
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) return;
  const FileIdentity identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  const bool current = indexedFile_ && *indexedFile_ == identity;
  if (current && !indexed(wanted)) return;

  zlib_filefunc64_def funcs = fileFunctions();
  ArchiveCloser archive{unzOpen2_64(path_.c_str(), &funcs)};
  if (!archive.zf) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++stats_.archiveOpens;
  }
  if (!current) {
    buildIndex(archive.zf);
    indexedFile_ = identity;
  }
  std::optional<unz64_file_pos> filePos;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = g_skin_index.find(wanted);
    if (it != g_skin_index.end()) filePos = unz64_file_pos{it->second.directoryOffset, it->second.fileNumber};
  }
  if (!filePos) return;
  bool matched = false;
  if (unzGoToFilePos64(archive.zf, &*filePos) == UNZ_OK) readArchiveEntry(archive.zf, wanted, &matched);
  // Not there after all: the file changed between the look and the open. The next
  // lookup indexes it again.
  if (!matched) indexedFile_.reset();
}

SkinStore& storeFor(const std::string& archivePath, const std::string& password) {
  static std::mutex registryMutex;
  // Kept until the process ends (never destroyed, so no request can outlive it).
  static auto* registry = new std::map<std::pair<std::string, std::string>, std::unique_ptr<SkinStore>>();
  std::lock_guard<std::mutex> lock(registryMutex);
  auto& slot = (*registry)[{archivePath, password}];
  if (!slot) slot = std::make_unique<SkinStore>(archivePath, password);
  return *slot;
}

std::optional<Resource> lookup(const std::string& url, const ArchiveConfig& config) {
  if (url.compare(0, config.localPrefix.size(), config.localPrefix) != 0) return std::nullopt;
  ParsedName parsed = config.nameRule == NameRule::AddressTail ? parseDisplayUrl(url) : parseLocalUrl(url);

  if (parsed.name.find(kFontName) != std::string::npos) {
    std::string font;
    const std::string fontPath = config.fontPath.empty() ? lm::programFolder() + kFontName : config.fontPath;
    if (readFont(fontPath, &font) == FontRead::Read) {
      if (font.empty()) return std::nullopt;
      return Resource{parsed.mimeType, std::make_shared<const std::string>(std::move(font))};
    }
  }

  auto data = storeFor(config.archivePath, config.password).get(parsed.name);
  if (!data || data->empty()) return std::nullopt;
  return Resource{parsed.mimeType, std::move(data)};
}

}  // namespace lm::archive
