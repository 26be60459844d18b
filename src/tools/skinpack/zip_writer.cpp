#include "zip_writer.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <random>

#include "shell/zip_cipher.h"

namespace lm::zipwriter {

ZipWriter::ZipWriter(const std::string& path) { zip_ = zipOpen64(path.c_str(), APPEND_STATUS_CREATE); }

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
  return !failed_;
}

bool ZipWriter::close() {
  if (!zip_) return false;
  int rc = zipClose(static_cast<zipFile>(zip_), nullptr);
  zip_ = nullptr;
  return rc == ZIP_OK && !failed_;
}

}  // namespace lm::zipwriter
