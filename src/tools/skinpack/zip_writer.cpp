#include "zip_writer.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>

#include "shell/zip_cipher.h"

namespace lm::zipwriter {

ZipWriter::ZipWriter(const std::string& path) : path_(path) { zip_ = zipOpen64(path.c_str(), APPEND_STATUS_CREATE); }

ZipWriter::~ZipWriter() {
  if (zip_) zipClose(static_cast<zipFile>(zip_), nullptr);
}

bool ZipWriter::add(const std::string& name, const std::string& bytes, const EntryOptions& options) {
  if (!ok()) return false;
  zip_fileinfo info{};
  if (options.mtime != 0) {
    std::tm t{};
    localtime_r(&options.mtime, &t);
    info.tmz_date.tm_sec = static_cast<uInt>(t.tm_sec);
    info.tmz_date.tm_min = static_cast<uInt>(t.tm_min);
    info.tmz_date.tm_hour = static_cast<uInt>(t.tm_hour);
    info.tmz_date.tm_mday = static_cast<uInt>(t.tm_mday);
    info.tmz_date.tm_mon = static_cast<uInt>(t.tm_mon);
    info.tmz_date.tm_year = static_cast<uInt>(t.tm_year + 1900);
  } else {
    info.tmz_date.tm_mday = 1;
    info.tmz_date.tm_year = 1980;
  }
  // Entries are written raw: compressed here with zlib and, with a password,
  // encrypted here (see shell/zip_cipher.h for why not by minizip).
  const uLong crc = crc32_z(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
  std::string body;
  if (options.deflate) {
    z_stream zs{};
    if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK) {
      failed_ = true;
      return false;
    }
    body.resize(deflateBound(&zs, static_cast<uLong>(bytes.size())));
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    zs.avail_in = static_cast<uInt>(bytes.size());
    zs.next_out = reinterpret_cast<Bytef*>(body.data());
    zs.avail_out = static_cast<uInt>(body.size());
    int rc = deflate(&zs, Z_FINISH);
    body.resize(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) {
      failed_ = true;
      return false;
    }
  } else {
    body = bytes;
  }
  int flags = 0;
  if (!options.password.empty()) {
    std::string header(lm::zipcipher::kHeaderSize, '\0');
    std::random_device random;
    for (std::size_t i = 0; i + 1 < header.size(); ++i) header[i] = static_cast<char>(random());
    header.back() = static_cast<char>((crc >> 24) & 0xff);  // the check byte
    body.insert(0, header);
    lm::zipcipher::ZipCipher cipher(options.password);
    cipher.encrypt(reinterpret_cast<unsigned char*>(body.data()), body.size());
    flags = 1;  // encrypted
  }
  auto zf = static_cast<zipFile>(zip_);
  int rc = zipOpenNewFileInZip4_64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                   options.deflate ? Z_DEFLATED : 0, options.deflate ? Z_BEST_COMPRESSION : 0,
                                   1 /* raw */, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                   0 /* made by */, flags, options.zip64 ? 1 : 0);
  if (rc != ZIP_OK) {
    failed_ = true;
    return false;
  }
  std::size_t done = 0;
  while (done < body.size()) {
    unsigned n = static_cast<unsigned>(std::min<std::size_t>(body.size() - done, 1u << 20));
    if (zipWriteInFileInZip(zf, body.data() + done, n) != ZIP_OK) {
      failed_ = true;
      break;
    }
    done += n;
  }
  if (zipCloseFileInZipRaw64(zf, options.declaredSize.value_or(bytes.size()), crc) != ZIP_OK) failed_ = true;
  if (!failed_) ++entries_;
  return !failed_;
}

namespace {

std::uint64_t readLe(const unsigned char* p, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void putLe(std::string& out, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Puts a ZIP64 end of central directory record and its locator before the classic end
// record (the last 22 bytes: minizip writes no comment here), which then says "see the
// ZIP64 record" in its count fields. Nothing changes when minizip wrote them itself.
bool addZip64EndRecords(const std::string& path, std::uint64_t entries) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "r+b"), std::fclose);
  if (!f || std::fseek(f.get(), 0, SEEK_END) != 0) return false;
  const long size = std::ftell(f.get());
  if (size < 22 + 20) return false;
  unsigned char tail[42];
  if (std::fseek(f.get(), size - 42, SEEK_SET) != 0 || std::fread(tail, 1, sizeof tail, f.get()) != sizeof tail)
    return false;
  const unsigned char* locator = tail;
  const unsigned char* eocd = tail + 20;
  if (readLe(eocd, 4) != 0x06054b50) return false;
  if (readLe(locator, 4) == 0x07064b50) return true;  // already there
  const std::uint64_t cdSize = readLe(eocd + 12, 4), cdOffset = readLe(eocd + 16, 4);
  const std::uint64_t record = static_cast<std::uint64_t>(size) - 22;
  std::string out;
  putLe(out, 0x06064b50, 4);  // ZIP64 end of central directory record
  putLe(out, 44, 8);          // size of the rest of the record
  putLe(out, 45, 2);          // made by: 4.5
  putLe(out, 45, 2);          // needed: 4.5
  putLe(out, 0, 4);           // this disk
  putLe(out, 0, 4);           // disk of the central directory
  putLe(out, entries, 8);     // entries on this disk
  putLe(out, entries, 8);     // entries in all
  putLe(out, cdSize, 8);
  putLe(out, cdOffset, 8);
  putLe(out, 0x07064b50, 4);  // its locator
  putLe(out, 0, 4);           // disk of the record
  putLe(out, record, 8);      // offset of the record
  putLe(out, 1, 4);           // disks in all
  putLe(out, 0x06054b50, 4);  // classic end record: counts in the ZIP64 record
  putLe(out, 0, 2);
  putLe(out, 0, 2);
  putLe(out, 0xffff, 2);
  putLe(out, 0xffff, 2);
  putLe(out, cdSize, 4);
  putLe(out, cdOffset, 4);
  putLe(out, 0, 2);  // no comment
  return std::fseek(f.get(), static_cast<long>(record), SEEK_SET) == 0 &&
         std::fwrite(out.data(), 1, out.size(), f.get()) == out.size() && std::fclose(f.release()) == 0;
}

}  // namespace

bool ZipWriter::close() {
  if (!zip_) return false;
  int rc = zipClose(static_cast<zipFile>(zip_), nullptr);
  zip_ = nullptr;
  if (rc != ZIP_OK || failed_) return false;
  return entries_ < 0xffff || addZip64EndRecords(path_, entries_);
}

}  // namespace lm::zipwriter
