// Which documents may load file:// addresses. Web security is off (pages reach any http
// origin), but only a document that is itself a local file loads local files: a file://
// document, and, in a program whose local pseudo-host is a file address (the customer
// display's "file:///local/"), its pages served from the archive's private scheme. Both the
// browser process (navigations, popups) and the web process extension (every request) ask.
#pragma once
#include <string.h>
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

// A frame's document that cannot hand a local file to anyone: a local file document, or one
// its parent wrote itself (about:, data:, blob:). With web security off every other
// document can run script in its page's other documents.
inline bool isLocalOrWrittenDocument(const char* frameUri, const std::string& localPrefix) {
  if (!frameUri || !*frameUri || isFileDocument(frameUri, localPrefix)) return true;
  for (const char* scheme : {"about:", "data:", "blob:"})
    if (strncasecmp(frameUri, scheme, strlen(scheme)) == 0) return true;
  return false;
}

// Content rules (the engine's JSON format) that block every file:// load whose top document
// is not a local file: they reach loads that the extension never sees (workers').
inline std::string fileLoadRules(const std::string& localPrefix) {
  std::string unless = "\"^file:\"";
  if (isFileAddress(localPrefix.c_str())) unless += std::string(",\"^") + messages::kLocalScheme + ":\"";
  return "[{\"trigger\":{\"url-filter\":\"^file:\",\"unless-top-url\":[" + unless +
         "]},\"action\":{\"type\":\"block\"}}]";
}

}  // namespace lm::shell
