// Request-data codec shared by libnative.so and the updater, with the MD5 digest and
// the Base64 coding it uses.
//
// Codec text = salt (6 lower-case hex characters) + standard Base64 of
//   scrambleBytes(data + check, chain digest)
// where, for a key:
//   key digest   = md5Hex(key)
//   chain digest = md5Hex(salt + key digest)   (also the scramble key)
//   check        = the last 16 characters of the chain digest.
// The web service encodes and decodes the same way; kScrambleModulus must match it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace lm {

// Modulus of the scrambler's key schedule and output step, shared with the web service.
inline constexpr int kScrambleModulus = 256;

// MD5 digest (RFC 1321), fed in pieces.
class MD5 {
 public:
  MD5();
  ~MD5();
  MD5(const MD5&) = delete;
  MD5& operator=(const MD5&) = delete;

  void update(const void* data, std::size_t size);
  void update(std::string_view data) { update(data.data(), data.size()); }
  // The digest as 32 lower-case hex characters; the object then starts afresh.
  std::string hexDigest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// MD5 of the bytes as 32 lower-case hex characters.
std::string md5Hex(std::string_view bytes);
// MD5 of a file's content as 32 lower-case hex characters; empty when it cannot be read.
std::string md5File(const std::string& path);
// The same for a file open for reading, read from its current offset.
std::string md5Fd(int fd);

// Standard Base64 (RFC 4648) with "=" padding and no line breaks.
std::string encodeBase64(const void* bytes, std::size_t count);
inline std::string encodeBase64(std::string_view bytes) { return encodeBase64(bytes.data(), bytes.size()); }
// Reads up to the first "=" or the first character isBase64Char rejects; 4 characters
// give 3 bytes, a final 2 or 3 give 1 or 2, a single leftover character gives nothing.
std::string decodeBase64(std::string_view text);
// ASCII letter, digit, "+" or "/".
bool isBase64Char(char c);

// count pseudo-random bytes from srand/rand reseeded with the time in seconds on every
// call: two calls within one second give the same bytes.
std::string randomBytes(std::size_t count);

// The system's byte scrambler: as many bytes out as in; a non-zero byte never becomes
// zero, and scrambling twice with the same key restores any input without zero bytes.
std::string scrambleBytes(const void* bytes, std::size_t count, std::string_view scrambleKey);

// Codec text of data (read up to its first zero byte) under key (likewise).
std::string encodeWithKey(std::string_view data, std::string_view key);
// The data of a codec text, or empty when the text is empty, damaged or made with
// another key.
std::string decodeWithKey(std::string_view text, std::string_view key);

}  // namespace lm
