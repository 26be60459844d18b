/*
 * Asks the web service where the release manifest lies, fetches it and keeps it for later starts.
 * requestUpdateXml runs the whole exchange; the other functions build or vet the text it sends.
 * The base address and both settings are checked before anything goes out, and the manifest has to
 * parse and pass the caller's test before the file is written. Each failed step ends the check
 * with false.
 */
#include "update/version_check.h"

#include <cstring>

#include "common/codec.h"
#include "common/suite_files.h"
#include "update/http_transfer.h"
#include "update/manifest.h"
#include "update/update_settings.h"
#include "update/update_utils.h"

namespace lm::update {

std::string jsonEscape(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 8);
  // Unsigned, so that UTF-8 bytes from 0x80 up don't turn negative, pass for control characters
  // below and get escaped; they go out unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

// Works on the text alone, so no length overflows. "-007" has i = 1 and first = 3, which gives
// "-7"; "-0" gives "0", and a lone "-" gives empty.
std::string jsonInteger(const std::string& text) {
  size_t i = (!text.empty() && text[0] == '-') ? 1 : 0;
  if (i >= text.size()) return {};
  for (size_t k = i; k < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') return {};
  }
  size_t first = text.find_first_not_of('0', i);
  if (first == std::string::npos) return "0";
  return text.substr(0, i) + text.substr(first);
}

// A posId that is no integer would leave "pos_id" without a value and the JSON broken, so callers
// check it first.
std::string versionRequestText(const std::string& token, const std::string& version, const std::string& posId) {
  return "{\"token\":\"" + jsonEscape(token) + "\",\"pos_version\":\"" + jsonEscape(version) +
         "\",\"pos_id\":" + jsonInteger(posId) + "}";
}

bool isWebBaseAddress(const std::string& base) {
  size_t hostAt = 0;
  for (const char* scheme : {"http://", "https://"}) {
    size_t n = std::strlen(scheme);
    if (base.size() >= n && equalsIgnoreCase(base.substr(0, n), scheme)) hostAt = n;
  }
  // Zero can only mean that no scheme matched, as a match sets 7 or 8.
  if (hostAt == 0) return false;
  size_t hostEnd = base.find_first_of("/?#", hostAt);
  return (hostEnd == std::string::npos ? base.size() : hostEnd) > hostAt;
}

// No slash is added between the parts: base has to end in one.
std::string versionAddress(const std::string& base) { return base + "server/shop/web/pos/v1/version/index"; }

bool requestUpdateXml(const std::string& base, const std::string& localVersion,
                      const std::function<bool(const UpdateInfo&)>& mayStore) {
  if (!isWebBaseAddress(base)) {
    debugLog("no http or https base address, version check refused...\r\n");
    return false;
  }
  std::string token = readSetting("token");
  std::string posId = readSetting("posid");
  if (token.empty() || posId.empty()) {
    debugLog("no token or posid...\r\n");
    return false;
  }
  // A terminal id goes into the JSON text unquoted, so only an integer is sent.
  if (jsonInteger(posId).empty()) {
    debugLog("posid is not a number...\r\n");
    return false;
  }
  std::string body = "data=" + lm::encodeWithKey(versionRequestText(token, localVersion, posId), requestKey());
  std::string manifestAddress;
  httpPost(versionAddress(base), body, manifestAddress, kMaxManifestBytes);
  if (manifestAddress.empty()) {
    debugLog("get download url failed...\r\n");
    return false;
  }
  debugLog("download url: %s\r\n", manifestAddress.c_str());
  std::string manifest;
  httpGet(manifestAddress, manifest, kMaxManifestBytes);
  if (manifest.empty()) {
    debugLog("get update xml failed...\r\n");
    return false;
  }
  // Only a manifest that reads is stored: every later start reads "update_new.xml".
  UpdateInfo check;
  if (!parseManifestText(check, manifest)) {
    debugLog("update xml unreadable, not stored...\r\n");
    return false;
  }
  // An empty mayStore accepts every manifest; a refusal leaves the stored file as it was.
  if (mayStore && !mayStore(check)) return false;
  // The manifest arrives in UTF-8, the encoding of stored texts here: stored as is. A
  // manifest the disk may not keep is no base for a swap: the check fails.
  bool notFlushed = false;
  writeTextFile(manifest, lm::suite::kFetchedManifest, &notFlushed);
  return !notFlushed;
}

}  // namespace lm::update
