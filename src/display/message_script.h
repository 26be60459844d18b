// Message entry of the customer display: every text another program (or the display's
// own downloader) sends the window titled "ad" becomes one call of the page's
// window.HandleMessage with the text as its one string argument.
#pragma once
#include <string>
#include <string_view>

namespace lm::display {

// The text as a JavaScript string literal in double quotes: backslash and double quote
// get a backslash, line feed and carriage return become \n and \r, U+2028 and U+2029
// become \u2028 and \u2029, every other character below U+0020 becomes \u00XX; all
// other characters stand as they are. The text is UTF-8 (bytes are copied through).
std::string javaScriptStringLiteral(std::string_view utf8);

// "window.HandleMessage(" + the literal + ")".
std::string handleMessageScript(std::string_view utf8);

}  // namespace lm::display
