/*
 * Converts text by decoding it to code points and encoding those in the target form. The GBK
 * conversions build a full list of code points and cut the result at its first zero, while the
 * direct UTF-8 and UTF-16 ones write their output as they read and keep zeros. The only state held
 * between calls is a pair of iconv descriptors per thread. The length and buffer functions for GBK
 * share one conversion path, so the size the first reports is the size the second needs.
 */
#include "code_page.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <vector>

// UTF-8 and UTF-16 are decoded by hand (a few lines, with the exact replacement rule we
// want); GBK goes through iconv, one descriptor per direction and thread.
namespace lm {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr const char* kAnsiCodeset = "GBK";

class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    // A failed iconv_open gives (iconv_t)-1, which must not be passed to iconv_close.
    if (ok()) iconv_close(cd_);
  }
  // A copy would close the same descriptor a second time.
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// Calls f with each code point of s. Malformed input is replaced as the WHATWG decoder
// (and so every browser) does: each maximal ill-formed subsequence gives one U+FFFD.
template <typename F>
void forEachUtf8CodePoint(std::string_view s, F&& f) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      f(static_cast<char32_t>(c));
      ++i;
      continue;
    }
    // The lead byte sets the number of bytes to follow, its own payload bits and the range allowed
    // for the second byte. E4 BD A0, for example, starts with cp 4, grows to 0x13D and ends as
    // U+4F60.
    int need = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    char32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      cp = c & 0x0F;
      if (c == 0xE0) lower = 0xA0;  // no overlong forms
      if (c == 0xED) upper = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      cp = c & 0x07;
      if (c == 0xF0) lower = 0x90;  // no overlong forms
      if (c == 0xF4) upper = 0x8F;  // nothing above U+10FFFF
    } else {
      // Reached by 80..C1 and F5..FF, which cannot start a sequence; each such byte gives its own
      // replacement.
      f(kReplacement);
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < need; ++k, ++j) {
      const unsigned char lo = k == 0 ? lower : 0x80, hi = k == 0 ? upper : 0xBF;
      // Running out of input counts as a broken sequence too. E4 BD 41 gives one U+FFFD, and 41 is
      // then read afresh as "A".
      if (j >= n || p[j] < lo || p[j] > hi) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (p[j] & 0x3F);
    }
    f(ok ? cp : kReplacement);
    i = j;  // a failed sequence ends before the byte that broke it
  }
}

std::u32string decodeUtf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  forEachUtf8CodePoint(s, [&out](char32_t cp) { out.push_back(cp); });
  return out;
}

// Does no range check: it relies on callers having replaced surrogates and kept values within
// U+10FFFF.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    // U+1F600, for example, is written as F0 9F 98 80.
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::u32string decodeUtf16(std::u16string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // The bounds test must come before s[i + 1] is read; a high surrogate in last place falls
    // through to the replacement branch.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600; the extra step of i skips the low
      // half.
      out.push_back(0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // Only this one unit is used up, so the unit after it is still decoded on its own.
      out.push_back(kReplacement);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::u16string encodeUtf16(const std::u32string& s) {
  std::u16string out;
  out.reserve(s.size());
  for (char32_t cp : s) {
    if (cp >= 0x10000) {
      // The subtraction leaves 20 bits, of which each surrogate carries 10.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// Code points -> GBK; unmappable ones become '?'.
std::string toAnsi(const std::u32string& cps) {
  // A descriptor carries conversion state, so threads cannot share one; keeping it per thread also
  // avoids opening it on every call. Naming the byte order keeps byte order marks out of the
  // exchange.
  thread_local Iconv cd(kAnsiCodeset, "UTF-32LE");
  if (!cd.ok()) return {};
  std::string out;
  out.reserve(cps.size() * 2);
  for (char32_t cp : cps) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
      continue;
    }
    // Laid out by shifts, lowest byte first, to match UTF-32LE whatever the byte order of the
    // host.
    unsigned char in[4] = {static_cast<unsigned char>(cp), static_cast<unsigned char>(cp >> 8),
                           static_cast<unsigned char>(cp >> 16), static_cast<unsigned char>(cp >> 24)};
    char buf[8];
    char* inp = reinterpret_cast<char*>(in);
    size_t inLeft = 4;
    char* outp = buf;
    size_t outLeft = sizeof buf;
    // Resets the descriptor, so nothing from a failed character carries over to the next.
    iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
    // Characters are converted one at a time so that a failure costs one "?" and leaves its
    // neighbours intact.
    if (iconv(cd.get(), &inp, &inLeft, &outp, &outLeft) == static_cast<size_t>(-1))
      out.push_back('?');
    else
      out.append(buf, static_cast<size_t>(outp - buf));
  }
  return out;
}

// GBK -> code points; invalid or truncated sequences become U+FFFD.
std::u32string fromAnsi(std::string_view s) {
  thread_local Iconv cd("UTF-32LE", kAnsiCodeset);
  std::u32string out;
  if (!cd.ok()) return out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    // Offers iconv a two-byte character; the last byte of the text can only be offered alone.
    size_t len = (i + 1 < s.size()) ? 2 : 1;
    char* inp = const_cast<char*>(s.data() + i);
    size_t inLeft = len;
    unsigned char buf[8];
    char* outp = reinterpret_cast<char*>(buf);
    size_t outLeft = sizeof buf;
    iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
    size_t r = iconv(cd.get(), &inp, &inLeft, &outp, &outLeft);
    size_t consumed = len - inLeft;
    // An error with one byte consumed means the first byte converted and the second did not: buf
    // already holds its result, so no retry is needed.
    if (r == static_cast<size_t>(-1) && consumed == 0) {
      // Try the byte alone (GBK single-byte 0x80), else replace it.
      inp = const_cast<char*>(s.data() + i);
      inLeft = 1;
      outp = reinterpret_cast<char*>(buf);
      outLeft = sizeof buf;
      iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
      if (iconv(cd.get(), &inp, &inLeft, &outp, &outLeft) == static_cast<size_t>(-1) || inLeft) {
        out.push_back(kReplacement);
        // Steps over one byte only, so the second byte gets its own chance: FF 41 gives U+FFFD and
        // then "A".
        ++i;
        continue;
      }
      consumed = 1;
    }
    // outp marks the end of what iconv wrote. Two bytes may be two single-byte characters, so buf
    // has room for two code points of four bytes each.
    for (unsigned char* q = buf; q + 4 <= reinterpret_cast<unsigned char*>(outp); q += 4)
      out.push_back(static_cast<char32_t>(q[0] | (q[1] << 8) | (q[2] << 16) | (static_cast<char32_t>(q[3]) << 24)));
    // Moving on by at least one byte guarantees that the loop ends.
    i += consumed ? consumed : 1;
  }
  return out;
}

// Works for byte and UTF-16 strings alike and runs after the conversion, so the search is for a
// whole zero unit, not for a zero byte inside a wide one.
template <typename S>
S cutAtZero(S s) {
  auto z = s.find(typename S::value_type(0));
  if (z != S::npos) s.resize(z);
  return s;
}

std::string encodeUtf8(const std::u32string& cps) {
  std::string out;
  out.reserve(cps.size());
  for (char32_t cp : cps) appendUtf8(out, cp);
  return out;
}

}  // namespace

std::string ansiToUtf8(std::string_view ansi) { return cutAtZero(encodeUtf8(fromAnsi(ansi))); }
std::string utf8ToAnsi(std::string_view utf8) { return cutAtZero(toAnsi(decodeUtf8(utf8))); }
std::u16string ansiToWide(std::string_view ansi) { return cutAtZero(encodeUtf16(fromAnsi(ansi))); }
std::string wideToAnsi(std::u16string_view wide) { return cutAtZero(toAnsi(decodeUtf16(wide))); }
std::u16string utf8ToWide(std::string_view utf8) {
  // One pass, no intermediate code points: texts from pages and libraries can be large.
  std::u16string out;
  // Enough for any input: a four-byte sequence gives two units, and shorter or malformed ones give
  // one unit for at least one byte.
  out.reserve(utf8.size());
  forEachUtf8CodePoint(utf8, [&out](char32_t cp) {
    if (cp < 0x10000) {
      out.push_back(static_cast<char16_t>(cp));
    } else {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    }
  });
  return out;
}

std::string wideToUtf8(std::u16string_view wide) {
  std::string out;
  // A starting guess of 1.5 bytes per unit; text made up of three-byte characters makes the string
  // grow.
  out.reserve(wide.size() + wide.size() / 2);
  for (size_t i = 0; i < wide.size(); ++i) {
    char32_t c = wide[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      appendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00));
      ++i;
    } else {
      appendUtf8(out, c >= 0xD800 && c <= 0xDFFF ? kReplacement : c);
    }
  }
  return out;
}

std::string repairUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Well-formed input comes out unchanged. The result can be longer than the input, since one bad
  // byte becomes the three bytes EF BF BD.
  forEachUtf8CodePoint(bytes, [&out](char32_t cp) { appendUtf8(out, cp); });
  return out;
}

std::size_t wideToAnsiLength(const char16_t* text) {
  // Null gives 0, whereas an empty text gives 1 for its terminator.
  if (!text) return 0;
  return toAnsi(decodeUtf16(std::u16string_view(text))).size() + 1;
}

std::size_t wideToAnsiBuffer(const char16_t* text, char* buffer, std::size_t size) {
  if (!text || !buffer) return 0;
  std::string a = toAnsi(decodeUtf16(std::u16string_view(text)));
  // Tested before anything is written, so a buffer that is too small is left untouched rather than
  // filled in part.
  if (a.size() + 1 > size) return 0;
  std::memcpy(buffer, a.c_str(), a.size() + 1);
  return a.size() + 1;
}

}  // namespace lm
