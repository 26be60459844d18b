/*
 * Computes MD5 digests and Base64, and builds the keyed codec text from them. Encoding picks a
 * salt, derives a chain digest from salt and key, appends part of that digest to the data as a
 * check, scrambles both and codes the result in Base64. Decoding derives the same values from the
 * salt at the front of the text, undoes the steps and compares the check. The scrambler is its own
 * inverse for data without zero bytes, so both directions call the same function.
 */
#include "codec.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace lm {

// MD5 comes from OpenSSL's libcrypto (assembly-optimised).
struct MD5::State {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(ctx); }
  void reset() {
    if (ctx) EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
  }
};

MD5::MD5() : state_(std::make_unique<State>()) { state_->reset(); }
// Defined here because State is incomplete in the header, and unique_ptr needs the full type to
// delete it.
MD5::~MD5() = default;

void MD5::update(const void* data, std::size_t size) {
  if (state_->ctx && size) EVP_DigestUpdate(state_->ctx, data, size);
}

std::string MD5::hexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // A missing context or a failed final step ends in an empty string, not in a digest of zeros.
  if (!state_->ctx || EVP_DigestFinal_ex(state_->ctx, digest, &size) != 1) size = 0;
  // A finished context accepts no more data until it is initialised again.
  state_->reset();
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

std::string md5Hex(std::string_view bytes) {
  MD5 md5;
  md5.update(bytes);
  return md5.hexDigest();
}

std::string md5File(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  // md5Fd leaves its descriptor open, so the one opened here is closed here.
  std::string digest = md5Fd(fd);
  ::close(fd);
  return digest;
}

std::string md5Fd(int fd) {
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  MD5 md5;
  std::vector<char> buf(1 << 18);
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    // A read interrupted by a signal is repeated and does not count as an error.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    md5.update(buf.data(), static_cast<size_t>(n));
  }
  // A read error part way gives an empty text, never the digest of the part already read.
  return ok ? md5.hexDigest() : std::string();
}

// Base64 is written by hand: decoding has its own stop rules (first "=" or any
// character outside the alphabet ends the text) that library decoders do not follow.
namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// In C++ the remainder takes the sign of the dividend: -5 % 256 is -5, which becomes 251 here.
int positiveMod(int value, int modulus) {
  int r = value % modulus;
  return r < 0 ? r + modulus : r;
}

constexpr std::size_t kCheckLength = 16;
constexpr std::size_t kSaltLength = 6;

struct Derived {
  std::string chain;  // chain digest, the scramble key
  std::string check;  // its last 16 characters
};

Derived derive(std::string_view salt, std::string_view key) {
  Derived d;
  // The key's digest enters as its 32 hex characters, not as 16 raw bytes.
  d.chain = md5Hex(std::string(salt) + md5Hex(key));
  d.check = d.chain.substr(d.chain.size() - kCheckLength);
  return d;
}

std::string_view upToZero(std::string_view s) { return s.substr(0, s.find('\0')); }

}  // namespace

bool isBase64Char(char c) { return base64Value(c) >= 0; }

std::string encodeBase64(const void* bytes, std::size_t count) {
  const auto* in = static_cast<const unsigned char*>(bytes);
  std::string out;
  out.reserve((count + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= count; i += 3) {
    unsigned v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += kBase64Alphabet[(v >> 6) & 63];
    out += kBase64Alphabet[v & 63];
  }
  // One byte left over fills two characters: "M" becomes "TQ==".
  if (count - i == 1) {
    unsigned v = in[i] << 16;
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += "==";
  } else if (count - i == 2) {
    unsigned v = (in[i] << 16) | (in[i + 1] << 8);
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += kBase64Alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string decodeBase64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  unsigned group = 0;
  int filled = 0;
  for (char c : text) {
    int v = base64Value(c);
    if (v < 0) break;  // "=", line breaks, blanks and anything else end the text
    group = (group << 6) | static_cast<unsigned>(v);
    if (++filled == 4) {
      out += static_cast<char>((group >> 16) & 255);
      out += static_cast<char>((group >> 8) & 255);
      out += static_cast<char>(group & 255);
      group = 0;
      filled = 0;
    }
  }
  // Two characters hold 12 bits, so the low 4 are dropped: "TQ" is 19 and 16, making 1232, and
  // 1232 >> 4 is 77, "M". Three characters hold 18 bits and drop 2.
  if (filled == 2) {
    out += static_cast<char>((group >> 4) & 255);
  } else if (filled == 3) {
    out += static_cast<char>((group >> 10) & 255);
    out += static_cast<char>((group >> 2) & 255);
  }
  return out;
}

std::string randomBytes(std::size_t count) {
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  std::string out(count, '\0');
  for (char& c : out) c = static_cast<char>(std::rand() % 256);
  return out;
}

std::string scrambleBytes(const void* bytes, std::size_t count, std::string_view scrambleKey) {
  constexpr int M = kScrambleModulus;
  constexpr std::size_t kKeyCycle = 32;
  int table[256];
  // Starts as 0..255 in order and is only ever swapped, so it stays a permutation and its values
  // fit in a byte.
  for (int i = 0; i < 256; ++i) table[i] = i;
  int j = 0;
  for (int i = 0; i < 256; ++i) {
    std::size_t at = static_cast<std::size_t>(i) % kKeyCycle;
    // Key bytes from 0x80 up count as negative, and positions past the end of the key count as 0.
    // Only the first 32 key bytes are used, the length of a hex digest.
    int k = at < scrambleKey.size() ? static_cast<signed char>(scrambleKey[at]) : 0;
    // k can be negative, and j must stay within 0..255 to index the table.
    j = positiveMod(k + table[i] + j, M);
    std::swap(table[i], table[j]);
  }
  const auto* in = static_cast<const unsigned char*>(bytes);
  std::string out(count, '\0');
  for (std::size_t k = 0; k < count; ++k) {
    unsigned char x = static_cast<unsigned char>(in[k] ^ table[k % M]);
    // A byte equal to its table entry would become zero, so it is kept as it is: 0x41 against 0x41
    // stays 0x41, and a second pass keeps it again.
    out[k] = static_cast<char>(x ? x : in[k]);
  }
  return out;
}

std::string encodeWithKey(std::string_view data, std::string_view key) {
  data = upToZero(data);
  key = upToZero(key);
  // Taken from a hex digest, the salt is plain text and can stand in front of the Base64 uncoded.
  std::string salt = md5Hex(randomBytes(kSaltLength)).substr(0, kSaltLength);
  Derived d = derive(salt, key);
  std::string plain;
  plain.reserve(data.size() + kCheckLength);
  plain.append(data).append(d.check);
  std::string scrambled = scrambleBytes(plain.data(), plain.size(), d.chain);
  return salt + encodeBase64(scrambled);
}

std::string decodeWithKey(std::string_view text, std::string_view key) {
  text = upToZero(text);
  key = upToZero(key);
  if (text.size() < kSaltLength) return {};
  Derived d = derive(text.substr(0, kSaltLength), key);
  std::string body = decodeBase64(text.substr(kSaltLength));
  std::string plain = scrambleBytes(body.data(), body.size(), d.chain);
  plain.resize(upToZero(plain).size());
  // Also keeps the subtraction below from wrapping around; a text holding only the check has empty
  // data, so it gives the same answer.
  if (plain.size() <= kCheckLength) return {};
  // Another key derives another check, so the comparison fails and the scrambled remains are not
  // returned.
  if (plain.compare(plain.size() - kCheckLength, kCheckLength, d.check) != 0) return {};
  plain.resize(plain.size() - kCheckLength);
  return plain;
}

}  // namespace lm
