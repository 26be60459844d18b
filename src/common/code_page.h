// Conversions between UTF-8, UTF-16 and the "ANSI" code page of the shop's devices.
// The ANSI code page is GBK (code page 936): receipt printers and label scales expect
// it, so these are called only where text goes to or comes from hardware. File names,
// ini values, logs and window texts stay UTF-8.
// No function reports an error: a failed conversion gives an empty text, and every
// result ends at the first zero byte (or unit) the conversion produced.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace lm {

// GBK bytes -> UTF-8. Bytes that are not valid GBK come out as U+FFFD.
std::string ansiToUtf8(std::string_view ansi);

// UTF-8 -> GBK. Malformed UTF-8 becomes U+FFFD first; characters GBK lacks become '?'.
std::string utf8ToAnsi(std::string_view utf8);

// UTF-16 <-> GBK.
std::u16string ansiToWide(std::string_view ansi);
std::string wideToAnsi(std::u16string_view wide);

// Bytes wideToAnsiBuffer needs for the zero-terminated text, terminator included.
std::size_t wideToAnsiLength(const char16_t* text);
// Writes the zero-terminated UTF-16 text and its terminator into buffer in GBK.
// Returns the bytes written (terminator included); 0 when it does not fit.
std::size_t wideToAnsiBuffer(const char16_t* text, char* buffer, std::size_t size);

// UTF-8 <-> UTF-16, as a browser engine converts: nothing is cut off. Each malformed
// UTF-8 sequence and each lone surrogate becomes U+FFFD, the rest is kept (zero units
// included). These are the conversions of every text between pages, the shell and the
// device library.
std::u16string utf8ToWide(std::string_view utf8);
std::string wideToUtf8(std::u16string_view wide);
// Bytes as valid UTF-8: malformed sequences become U+FFFD, the rest is kept.
std::string repairUtf8(std::string_view bytes);

}  // namespace lm
