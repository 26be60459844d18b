// Which documents may load file:// addresses. Web security is off (pages reach any http
// origin), but only a document that is itself a local file loads local files: a file://
// document, and, in a program whose local pseudo-host is a file address (the customer
// display's "file:///local/"), its pages served from the archive's private scheme. Both the
// browser process (navigations, popups) and the web process extension (every request) ask.
#pragma once
#include <strings.h>

#include <string>

#include "shell/shell_messages.h"

namespace lm::shell {

inline bool isFileAddress(const char* uri) { return uri && strncasecmp(uri, "file:", 5) == 0; }

// documentUri: the address of the page's main document (empty or null: none yet).
inline bool isFileDocument(const char* documentUri, const std::string& localPrefix) {
  if (isFileAddress(documentUri)) return true;
  const std::string scheme = std::string(messages::kLocalScheme) + ":";
  return documentUri && isFileAddress(localPrefix.c_str()) &&
         strncasecmp(documentUri, scheme.c_str(), scheme.size()) == 0;
}

}  // namespace lm::shell
