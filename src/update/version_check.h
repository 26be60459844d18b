// Version check: asks the web service for the manifest of this till's release and
// stores it as "update_new.xml".
#pragma once
#include <functional>
#include <string>

#include "update/manifest.h"

namespace lm::update {

// Text escaped as the content of a JSON string (RFC 8259).
std::string jsonEscape(const std::string& text);
// {"token":"..","pos_version":"..","pos_id":<posid as a JSON number>}
std::string versionRequestText(const std::string& token, const std::string& version, const std::string& posId);
// A decimal integer ("-"? digits) in its JSON form (leading zeros dropped: "007" is 7);
// empty when the text is no such integer.
std::string jsonInteger(const std::string& text);
// True for an "http://" or "https://" address (scheme in any case) that names a host.
// The check is refused for anything else: libcurl would guess a scheme and a host
// ("server") and send the shop's token there.
bool isWebBaseAddress(const std::string& base);

// Base address + "server/shop/web/pos/v1/version/index".
std::string versionAddress(const std::string& base);

// Posts the request to versionAddress(base), fetches the manifest whose address is the
// answer and, when it reads as a manifest, stores it as "update_new.xml". localVersion
// is the installed release's version. A manifest that cannot be read is never stored,
// nor one that mayStore (when given) turns down.
bool requestUpdateXml(const std::string& base, const std::string& localVersion,
                      const std::function<bool(const UpdateInfo&)>& mayStore = {});

}  // namespace lm::update
