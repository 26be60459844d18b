#include "update/version_check.h"

#include "common/codec.h"
#include "update/http_transfer.h"
#include "update/manifest.h"
#include "update/update_settings.h"
#include "update/update_utils.h"

namespace lm::update {

std::string jsonEscape(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 8);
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

std::string versionRequestText(const std::string& token, const std::string& version, const std::string& posId) {
  return "{\"token\":\"" + jsonEscape(token) + "\",\"pos_version\":\"" + jsonEscape(version) +
         "\",\"pos_id\":" + posId + "}";
}

std::string versionAddress(const std::string& base) { return base + "server/shop/web/pos/v1/version/index"; }

namespace {
// A terminal id goes into the JSON text unquoted, so only a JSON integer is sent.
bool isDecimalNumber(const std::string& text) {
  size_t i = (!text.empty() && text[0] == '-') ? 1 : 0;
  if (i >= text.size()) return false;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}
}  // namespace

bool requestUpdateXml(const std::string& versionAddr, const std::string& localVersion) {
  std::string token = readSetting("token");
  std::string posId = readSetting("posid");
  if (token.empty() || posId.empty()) {
    debugLog("no token or posid...\r\n");
    return false;
  }
  if (!isDecimalNumber(posId)) {
    debugLog("posid is not a number...\r\n");
    return false;
  }
  std::string body = "data=" + lm::encodeWithKey(versionRequestText(token, localVersion, posId), requestKey());
  std::string manifestAddress;
  httpPost(versionAddr, body, manifestAddress);
  if (manifestAddress.empty()) {
    debugLog("get download url failed...\r\n");
    return false;
  }
  debugLog("download url: %s\r\n", manifestAddress.c_str());
  std::string manifest;
  httpGet(manifestAddress, manifest);
  if (manifest.empty()) {
    debugLog("get update xml failed...\r\n");
    return false;
  }
  // The manifest arrives in UTF-8, the encoding of stored texts here: stored as is.
  writeTextFile(manifest, "update_new.xml");
  return true;
}

}  // namespace lm::update
