// The traditional PKWARE ZIP encryption (a stream cipher keyed by the password
// bytes; each encrypted entry starts with a 12-byte header whose last byte is the
// high byte of the content's CRC-32).
//
// Written here because Debian's libminizip (1.1) cannot be used for it: its
// unzip.c is built with NOUNCRYPT, so it decrypts nothing, and its zip.c keys the
// cipher with a CRC table of the wrong width, so what it encrypts no other ZIP
// reader opens. minizip still parses the archives (entries are read and written
// raw) and zlib still compresses and checks them.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lm::zipcipher {

inline constexpr std::size_t kHeaderSize = 12;

class ZipCipher {
 public:
  explicit ZipCipher(std::string_view password) {
    for (unsigned char c : password) update(c);
  }

  // Decrypts in place.
  void decrypt(unsigned char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      unsigned char plain = static_cast<unsigned char>(data[i] ^ streamByte());
      update(plain);
      data[i] = plain;
    }
  }

  // Encrypts in place.
  void encrypt(unsigned char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      unsigned char plain = data[i];
      data[i] = static_cast<unsigned char>(plain ^ streamByte());
      update(plain);
    }
  }

 private:
  static std::uint32_t crcByte(std::uint32_t crc, unsigned char b) {
    static const z_crc_t* table = get_crc_table();
    return static_cast<std::uint32_t>(table[(crc ^ b) & 0xff]) ^ (crc >> 8);
  }
  unsigned char streamByte() const {
    std::uint32_t t = (keys_[2] & 0xffff) | 2;
    return static_cast<unsigned char>(((t * (t ^ 1)) >> 8) & 0xff);
  }
  void update(unsigned char c) {
    keys_[0] = crcByte(keys_[0], c);
    keys_[1] = (keys_[1] + (keys_[0] & 0xff)) * 134775813u + 1;
    keys_[2] = crcByte(keys_[2], static_cast<unsigned char>(keys_[1] >> 24));
  }

  std::uint32_t keys_[3] = {305419896u, 591751049u, 878082192u};
};

}  // namespace lm::zipcipher
