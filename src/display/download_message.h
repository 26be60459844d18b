// The download result message: how the customer display's downloader reports one
// finished address to the page (through the copy-data channel to the window "ad",
// which hands it to window.HandleMessage). Four layers:
//  1. {"msg_type":3,"data":{"url":"<url>","path":"<path>","status":"<1|0>"}} with url
//     and path as JSON string values (quote and backslash escaped, bytes below 0x20 as
//     \u00XX, everything else unchanged) and the path's backslashes turned into slashes;
//  2. UTF-8 (the texts already are);
//  3. percent-encoding of every byte except ASCII letters, digits and - _ . ~ ! ' ( )
//     (lower-case hex), which decodeURIComponent undoes;
//  4. an encoded text longer than 511 bytes is replaced by the encoded fallback with
//     status 2 (99 bytes), which names no address.
#pragma once
#include <string>
#include <string_view>

namespace lm::display {

inline constexpr const char* kDownloadFallback = R"({"msg_type":3,"data":{"url":,"path":,"status":"2"}})";

// JSON string value (without the enclosing quotes).
std::string jsonEscape(std::string_view text);
// Layer 3.
std::string percentEncode(std::string_view bytes);
// Layer 1 for a finished attempt.
std::string downloadResultText(std::string_view url, std::string_view localPath, bool ok);
// Layers 1 to 4: the text that goes into the copy-data buffer (at most 511 bytes).
std::string downloadResultMessage(std::string_view url, std::string_view localPath, bool ok);

}  // namespace lm::display
