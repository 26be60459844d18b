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

// An address without its fragment, as a request carries it.
inline std::string withoutFragment(const std::string& uri) { return uri.substr(0, uri.find('#')); }

// What a web process knows when one of its pages asks for a file:// address.
struct FileLoadState {
  bool redirect = false;      // the address ends a redirect
  bool processMixed = false;  // a document that is not local has lived in the process
  bool filesRefused = false;  // the content rules are not in place: no local file loads at all
  bool reloadInPlace = false; // the browser lets the page load its own document once in a mixed process
};

// Why a page whose main document is documentUri may not load a file address; null when
// it may. A process in which a document that is not local has lived loads no local file again,
// not even its page's own document (every document of it could run that document's script),
// unless the browser reloads that page in place: its document then loads, and nothing else.
inline const char* fileLoadRefusal(const char* documentUri, const std::string& localPrefix, const FileLoadState& s) {
  if (s.filesRefused) return "local files refused";
  if (s.redirect) return "redirect";
  if (s.processMixed && !s.reloadInPlace) return "a document that is not local has lived in this web process";
  if (!isFileDocument(documentUri, localPrefix)) return "document not local";
  return nullptr;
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
